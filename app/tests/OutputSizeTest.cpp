#include "app/OutputSize.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputSize, Caption) {
  EXPECT_EQ(ConstrainCaption(true, 1920.0 / 1080), "  Constrain Proportion  1.78 : 1");
  EXPECT_EQ(ConstrainCaption(true, 0.5625), "  Constrain Proportion  .56 : 1");
  EXPECT_EQ(ConstrainCaption(true, 1.0), "  Constrain Proportion  1 : 1");
  EXPECT_EQ(ConstrainCaption(false, 1.78), "  Constrain Proportion");
}

TOutputSizeModel Opened(int w, int h) {
  TOutputSizeModel m;
  m.ResetTo(w, h);
  m.AspectRatio = double(w) / h;
  m.CheckBoxClick(true);
  return m;
}

TEST(OutputSize, ConstrainKeepsTheRatioBothWays) {
  TOutputSizeModel m = Opened(640, 480);
  EXPECT_EQ(m.Caption(), "  Constrain Proportion  1.33 : 1");
  m.SetWidthText("320");
  EXPECT_EQ(m.HeightText(), "240");
  m.SetHeightText("100");
  EXPECT_EQ(m.WidthText(), "133");
  EXPECT_EQ(m.HeightText(), "100");  // 133 / 1.333 rounds back to 100: the pair settles
  m.SetWidthText("abc");             // not a number counts as 0
  EXPECT_EQ(m.HeightText(), "0");
}

TEST(OutputSize, UncheckedSpinsMoveAloneAndRecheckTakesTheCurrentRatio) {
  TOutputSizeModel m = Opened(640, 480);
  EXPECT_EQ(m.CheckBoxClick(false), "  Constrain Proportion");
  m.SetWidthText("100");
  m.SetHeightText("400");
  EXPECT_EQ(m.WidthText(), "100");
  EXPECT_EQ(m.CheckBoxClick(true), "  Constrain Proportion  .25 : 1");
  m.SetHeightText("800");
  EXPECT_EQ(m.WidthText(), "200");
  // With height 0 the ratio and the unchecked caption stay as they were.
  m.CheckBoxClick(false);
  m.SetHeightText("0");
  m.CheckBoxClick(true);
  EXPECT_TRUE(m.ConstrainOn);
  EXPECT_DOUBLE_EQ(m.AspectRatio, 0.25);
  EXPECT_EQ(m.Caption(), "  Constrain Proportion");
}

TEST(OutputSize, ResetPutsTheVideoSizeBackWithoutConstraining) {
  TOutputSizeModel m = Opened(640, 480);
  m.SetWidthText("320");
  m.ResetTo(640, 480);
  EXPECT_FALSE(m.ConstrainOn);
  EXPECT_EQ(m.WidthText(), "640");
  EXPECT_EQ(m.HeightText(), "480");
}

TEST(OutputSize, FiltersAndTheSizeOfThePicture) {
  EXPECT_EQ(ResizeFilterOf(0), pic::TResampleFilter::rfBSpline);
  EXPECT_EQ(ResizeFilterOf(1), pic::TResampleFilter::rfLanczos3);
  EXPECT_EQ(ResizeFilterOf(2), pic::TResampleFilter::rfNone);
  EXPECT_EQ(kDefaultResizeFilterIndex, 1);
  const TOutputSize s = OutputSizeOf(0, 0);
  EXPECT_EQ(s.Width, 1);
  EXPECT_EQ(s.Height, 1);
  const TOutputSize t = OutputSizeOf(320.5, 239.5);
  EXPECT_EQ(t.Width, 320);
  EXPECT_EQ(t.Height, 240);
}

}  // namespace

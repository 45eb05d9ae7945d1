/*
 * Checks the output-size helpers: the constrain caption with its aspect ratio, the width and
 * height that keep a proportion, the resize filter picked by list index, and fractional sizes
 * turned into whole pixels of at least one.
 */
#include "app/run/OutputSize.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputSize, Caption) {
  EXPECT_EQ(ConstrainCaption(true, 1920.0 / 1080), "  Constrain Proportion  1.78 : 1");
  // The leading zero is dropped, so 0.5625 shows as .56.
  EXPECT_EQ(ConstrainCaption(true, 0.5625), "  Constrain Proportion  .56 : 1");
  // A whole ratio shows without decimals.
  EXPECT_EQ(ConstrainCaption(true, 1.0), "  Constrain Proportion  1 : 1");
  EXPECT_EQ(ConstrainCaption(false, 1.78), "  Constrain Proportion");
}

TEST(OutputSize, KeptProportionSettles) {
  const double ratio = 640.0 / 480;
  EXPECT_EQ(HeightForWidth(320, ratio), 240);
  EXPECT_EQ(WidthForHeight(240, ratio), 320);
  EXPECT_EQ(WidthForHeight(100, ratio), 133);
  EXPECT_EQ(HeightForWidth(133, ratio), 100);  // back to the typed value: the pair settles
  // Ties round to even: 101 / 2 = 50.5 gives 50, while 103 / 2 = 51.5 gives 52.
  EXPECT_EQ(HeightForWidth(101, 2.0), 50);     // 50.5 rounds to even
  EXPECT_EQ(HeightForWidth(103, 2.0), 52);
}

TEST(OutputSize, FiltersAndTheSizeOfThePicture) {
  EXPECT_EQ(ResizeFilterOf(0), pic::TResampleFilter::rfBSpline);
  EXPECT_EQ(ResizeFilterOf(1), pic::TResampleFilter::rfLanczos3);
  EXPECT_EQ(ResizeFilterOf(2), pic::TResampleFilter::rfNone);
  EXPECT_EQ(kDefaultResizeFilterIndex, 1);
  // Sizes below one pixel are raised to 1 in both directions.
  const TOutputSize s = OutputSizeOf(0, -3);
  EXPECT_EQ(s.Width, 1);
  EXPECT_EQ(s.Height, 1);
  const TOutputSize t = OutputSizeOf(320.5, 239.5);
  EXPECT_EQ(t.Width, 320);
  EXPECT_EQ(t.Height, 240);
}

}  // namespace

/*
 * Checks the player's pure arithmetic: letterboxing a video rect into the display, conversions
 * between timeline pixels, frame indexes and microsecond times, and the time, aspect and total
 * texts.
 */
#include "app/PlayerMath.h"

#include <gtest/gtest.h>

namespace {

TEST(PlayerMathTest, FitRectLetterboxesOnTheDisplay) {
  const vcl::TRect display{0, 0, 478, 318};
  // 640x480 scales to 424 by 318 with 27 pixels on each side; 1280x720 scales to 478 by 268 with
  // 25 rows above.
  struct Case {
    int w, h;
    vcl::TRect fit;
  } cases[] = {
      {640, 480, {27, 0, 451, 318}}, {720, 576, {40, 0, 438, 318}}, {1280, 720, {0, 25, 478, 293}},
      {320, 240, {27, 0, 451, 318}}, {478, 318, {0, 0, 478, 318}},
  };
  for (const auto& c : cases) EXPECT_EQ(FitRect({0, 0, c.w, c.h}, display), c.fit) << c.w;
}

TEST(PlayerMathTest, FrameAndPixelArithmetic) {
  EXPECT_EQ(PixelToFrameIndex(103, 250), 124);  // 103 / 0.828 = 124.4
  // 124 frames at 25 fps is 4.96 s, given in microseconds.
  EXPECT_EQ(FrameIndexToTime(124, 25), 4'960'000);
  // The last of 250 frames lands on pixel 207, so the timeline spans 207 pixels.
  EXPECT_EQ(FrameIndexToPixel(250, 250), 207);
  EXPECT_EQ(FrameIndexToPixel(0, 250), 0);
  EXPECT_EQ(TimeToFrameIndex(4'200'000, 25), 105);
  EXPECT_EQ(TimeToFrameIndex(20'000, 25), 0);  // 0.5 rounds to the even 0
  EXPECT_EQ(TimeToFrameIndex(60'000, 25), 2);  // 1.5 rounds to the even 2
}

TEST(PlayerMathTest, Texts) {
  EXPECT_EQ(LabelTimeText(10'000'000), "00:00:10:000");
  // Times round to the nearest millisecond: 4960.499 ms shows 960, while 86399999.6 ms below
  // carries into 24:00:00:000.
  EXPECT_EQ(LabelTimeText(4'960'499), "00:00:04:960");
  EXPECT_EQ(FieldTimeText(4'960'000), "00:00:04");
  EXPECT_EQ(FieldTimeText(3'661'000'000), "01:01:01");
  // From a day on the hours go on: a header stating 25 hours is not shown as one.
  EXPECT_EQ(LabelTimeText(90'000'000'000), "25:00:00:000");
  EXPECT_EQ(FieldTimeText(90'000'000'000), "25:00:00");
  EXPECT_EQ(LabelTimeText(86'400'000'000), "24:00:00:000");
  EXPECT_EQ(LabelTimeText(86'399'999'600), "24:00:00:000");
  EXPECT_EQ(LabelTimeText(86'399'999'000), "23:59:59:999");
  // 363723.456789 s is 101 h 2 min 3.457 s after rounding.
  EXPECT_EQ(LabelTimeText(363'723'456'789), "101:02:03:457");
  EXPECT_EQ(AspectText(640, 480), "1.33 : 1");
  EXPECT_EQ(AspectText(200, 200), "1 : 1");
  EXPECT_EQ(AspectText(1080, 1920), ".56 : 1");
  EXPECT_EQ(TotalText(10), "Total:10 Frames.");
  EXPECT_EQ(FieldsTime("00", "01", "05"), 65'000'000);
  // Fields that are not numbers count as 0, leaving only the 5 seconds.
  EXPECT_EQ(FieldsTime("ab", "0x", "05"), 5'000'000);
}

}  // namespace

/*
 * Checks rounding to even, and the number and time formats built on it, with cases taken from
 * aspect ratios and elapsed times.
 */
#include "platform/vcl/SysUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(SysUtilsTest, RoundEvenTiesToEven) {
  EXPECT_EQ(vcl::RoundEven(0.5), 0);
  EXPECT_EQ(vcl::RoundEven(1.5), 2);
  EXPECT_EQ(vcl::RoundEven(2.5), 2);
  EXPECT_EQ(vcl::RoundEven(-2.5), -2);
  // 8.25 and 124.3961 are not halves, so they round to the nearest integer.
  EXPECT_EQ(vcl::RoundEven(8.25), 8);
  EXPECT_EQ(vcl::RoundEven(124.3961), 124);
}

TEST(SysUtilsTest, FormatFloatPatterns) {
  struct Case {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"#.##", 640.0 / 480.0, "1.33"},
      {"#.##", 1.0, "1"},
      {"#.##", 0.5625, ".56"},
      {"#.##", 1920.0 / 1080.0, "1.78"},
      {"#.##", 1.125, "1.12"},
      {"#.##", 1.375, "1.38"},
      {"#.##", 1.5, "1.5"},
      {"0.00", 2.0, "2.00"},
      {"0.0", 0.25, "0.2"},
      {"#.##", -1.2, "-1.2"},
      {"0", 2.5, "2"},
      {"#.## : 1", 1.5, "1.5 : 1"},
  };
  // 1.125 and 1.375 are exact in binary, so 112.5 and 137.5 are true ties and round to 112 and
  // 138.
  for (const auto& c : cases)
    EXPECT_EQ(vcl::FormatFloat(c.pattern, c.value), c.text) << c.pattern << " " << c.value;
}

TEST(SysUtilsTest, FormatDateTimeWrapsAndRoundsToMilliseconds) {
  auto day = [](double ms) { return ms / 86'400'000.0; };
  EXPECT_EQ(vcl::FormatDateTime("hh:mm:ss:zzz", day(10'000)), "00:00:10:000");
  // 4960 ms shows as 04 seconds: the fields truncate, and only the milliseconds are rounded.
  EXPECT_EQ(vcl::FormatDateTime("hh:mm:ss", day(4'960)), "00:00:04");
  EXPECT_EQ(vcl::FormatDateTime("hh:nn:ss", day(3'723'000)), "01:02:03");
  EXPECT_EQ(vcl::FormatDateTime("hh:mm:ss:zzz", day(0.4)), "00:00:00:000");
  EXPECT_EQ(vcl::FormatDateTime("hh:mm:ss:zzz", day(1234.6)), "00:00:01:235");
  // Rounding carries into a whole day, which is then dropped.
  EXPECT_EQ(vcl::FormatDateTime("hh:mm:ss:zzz", day(86'399'999.6)), "00:00:00:000");
  EXPECT_EQ(vcl::FormatDateTime("hh:mm:ss", day(25 * 3'600'000.0 + 1000)), "01:00:01");
}

}  // namespace

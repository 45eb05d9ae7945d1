// Number and time formatting in the manner of the VCL's FormatFloat and FormatDateTime, with the
// rounding the program uses everywhere: to the nearest, ties to even.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

// Nearest integer, halves to the even neighbour.
std::int64_t RoundEven(double value);

// Formats a value with a picture of '#' and '0' digit places and one optional '.':
// "#.##" gives "1.33" for 4/3, "1" for 1, ".56" for 0.5625; "0.00" keeps both decimals.
// Text outside the digit places is copied as it stands. The decimal separator is '.'.
std::string FormatFloat(const std::string& pattern, double value);

// Formats a fraction of a day (1.0 = 24 hours) as a time of day. Tokens: "hh" hours (00-23),
// "nn" or "mm" minutes, "ss" seconds, "zzz" milliseconds; anything else is copied. The time is
// rounded to the nearest millisecond and whole days are dropped, so hours wrap at 24.
std::string FormatDateTime(const std::string& pattern, double dayFraction);

}  // namespace vcl

/*
 * Formats numbers from a '#'/'0' picture, and times of day from a fraction of a day, both rounding
 * through RoundEven. FormatFloat scales the value by ten to the number of decimal places, rounds
 * it to an integer and splits its digits into whole and fractional parts. FormatDateTime rounds to
 * whole milliseconds before splitting the time into fields.
 */
#include "platform/vcl/SysUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace vcl {

std::int64_t RoundEven(double value) {
  // nearbyint follows the default rounding mode, which is to nearest with ties to even.
  return static_cast<std::int64_t>(std::nearbyint(value));
}

std::string FormatFloat(const std::string& pattern, double value) {
  const auto dot = pattern.find('.');
  const std::string intPart = pattern.substr(0, dot);
  const std::string fracPart = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  // required ends as the count of fraction places up to the last '0', and those digits are kept
  // even when zero. Any '0' after the dot counts as a digit place, even inside surrounding text.
  int decimals = 0, required = 0;
  for (char c : fracPart) {
    if (c == '#' || c == '0') ++decimals;
    if (c == '0') required = decimals;
  }
  int intRequired = 0;
  for (char c : intPart)
    if (c == '0') ++intRequired;

  const bool negative = value < 0;
  const double scaled = std::fabs(value) * std::pow(10.0, decimals);
  std::string digits = std::to_string(RoundEven(scaled));
  // Pads so that one whole digit always stays. For "#.##" and 0.5625, 56 becomes "056", giving
  // whole "0" and fraction "56".
  if (static_cast<int>(digits.size()) <= decimals)
    digits.insert(0, decimals + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - decimals);
  std::string frac = digits.substr(digits.size() - decimals);
  while (static_cast<int>(frac.size()) > required && !frac.empty() && frac.back() == '0')
    frac.pop_back();
  if (whole == "0" && intRequired == 0) whole.clear();
  if (static_cast<int>(whole.size()) < intRequired)
    whole.insert(0, intRequired - whole.size(), '0');

  std::string prefix, suffix;
  for (char c : intPart)
    if (c != '#' && c != '0' && c != ',') prefix += c;
  for (char c : fracPart)
    if (c != '#' && c != '0') suffix += c;
  std::string out = prefix;
  // The sign is written only when some digit is non-zero. So -0.001 under "#.##" rounds to digits
  // "000", emits nothing, and ends as "0", not "-0".
  if (negative && digits.find_first_not_of('0') != std::string::npos) out += '-';
  out += whole;
  if (!frac.empty()) out += '.' + frac;
  if (out.empty() || out == prefix) out += '0';
  return out + suffix;
}

std::string FormatDateTime(const std::string& pattern, double dayFraction) {
  constexpr std::int64_t kDay = 86'400'000;
  // The remainder drops whole days, and a negative remainder is moved into 0 to kDay - 1: -0.25
  // gives -21'600'000, then 64'800'000 ms, which is 18:00.
  std::int64_t ms = RoundEven(dayFraction * kDay) % kDay;
  if (ms < 0) ms += kDay;
  const int hours = static_cast<int>(ms / 3'600'000);
  const int minutes = static_cast<int>(ms / 60'000 % 60);
  const int seconds = static_cast<int>(ms / 1000 % 60);
  const int millis = static_cast<int>(ms % 1000);

  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < pattern.size();) {
    auto at = [&](const char* token) { return pattern.compare(i, std::strlen(token), token) == 0; };
    // "zzz" is tried before the two-letter tokens; a lone 'h', 'm' or 's' is copied as text.
    if (at("zzz")) {
      std::snprintf(buf, sizeof buf, "%03d", millis);
      out += buf;
      i += 3;
    } else if (at("hh") || at("nn") || at("mm") || at("ss")) {
      const char c = pattern[i];
      const int v = c == 'h' ? hours : c == 's' ? seconds : minutes;
      std::snprintf(buf, sizeof buf, "%02d", v);
      out += buf;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace vcl

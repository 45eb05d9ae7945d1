/*
 * Converts between microsecond times, frame indexes and timeline pixels. It also formats times,
 * aspect ratios and totals as text, reads hour, minute and second fields into microseconds, and
 * fits one rectangle into another. Each conversion rounds once, so a time taken to a frame index
 * and back can land on a neighbouring value.
 */
#include "app/PlayerMath.h"

#include <charconv>

#include "platform/vcl/SysUtils.h"

using vcl::RoundEven;

std::int64_t TimeToFrameIndex(std::int64_t time, std::int64_t framesPerSecond) {
  // 2,500,000 µs at 25 fps gives 62.5, which rounds to the even 62.
  return RoundEven(time / 1000000.0 * framesPerSecond);
}

std::int64_t FrameIndexToTime(std::int64_t index, std::int64_t framesPerSecond) {
  return RoundEven(static_cast<double>(index) / framesPerSecond * 1000000.0);
}

int FrameIndexToPixel(std::int64_t index, std::int64_t frameCount) {
  // Frame 50 of 100 sits at 50 × 2.07 = 103.5, which rounds to 104.
  return static_cast<int>(RoundEven(index * (static_cast<double>(kTimelineLength) / frameCount)));
}

std::int64_t PixelToFrameIndex(int x, std::int64_t frameCount) {
  return RoundEven(x / (static_cast<double>(kTimelineLength) / frameCount));
}

std::string TimeText(std::int64_t time, const char* pattern) {
  constexpr double kDay = 86'400'000;
  constexpr std::int64_t kHour = 3'600'000;
  const std::int64_t milliseconds = RoundEven(time / 1000.0);
  // FormatDateTime takes a fraction of a day, so the microseconds are converted into days.
  if (milliseconds < 24 * kHour) return vcl::FormatDateTime(pattern, time / 1000.0 / kDay);
  // A day or more keeps its hours (25:00:00, not 01:00:00) ahead of the rest of the hour.
  const std::string text = vcl::FormatDateTime(pattern, (milliseconds % kHour) / kDay);
  // The two formatted hour digits are dropped and the full hour count takes their place:
  // 99,000,000 ms gives "27" followed by ":30:00".
  return std::to_string(milliseconds / kHour) + text.substr(2);
}

std::string AspectText(int width, int height) {
  return vcl::FormatFloat("#.##", static_cast<double>(width) / height) + " : 1";
}

std::string TotalText(std::int32_t count) {
  return "Total:" + std::to_string(count) + " Frames.";
}

namespace {

std::int64_t NumberOr0(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

std::int64_t FieldsTime(const std::string& hours, const std::string& minutes,
                        const std::string& seconds) {
  return (NumberOr0(hours) * 3600 + NumberOr0(minutes) * 60 + NumberOr0(seconds)) * 1000000;
}

vcl::TRect FitRect(const vcl::TRect& source, const vcl::TRect& target) {
  const double rw = static_cast<double>(source.Width()) / target.Width();
  const double rh = static_cast<double>(source.Height()) / target.Height();
  vcl::TRect fit = target;
  if (rw >= rh) {
    // For 1920 × 1080 into 478 × 318, rw ≈ 4.017 is the larger ratio. The picture is then about
    // 268.9 high, so 25 pixels go above it and 25 below.
    const int m = static_cast<int>(RoundEven((target.Height() - source.Height() / rw) / 2));
    fit.Top += m;
    fit.Bottom -= m;
  } else {
    const int m = static_cast<int>(RoundEven((target.Width() - source.Width() / rh) / 2));
    fit.Left += m;
    fit.Right -= m;
  }
  return fit;
}

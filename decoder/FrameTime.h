// Which frame is at a time. A container keeps its frames' times in its own time base, often whole
// milliseconds: frame 1 of a 30 fps video is stored at 33 ms, not 33.333. A frame whose stored
// time rounds to a time in its stream's time base is at that time, so the first frame at or after
// 33.333 ms is frame 1 there, as it is in a container that keeps exact times.
#pragma once

#include <cstdint>

// A stream's time base, seconds per tick as a fraction.
struct TTimeBase {
  std::int64_t Num = 1;
  std::int64_t Den = 1000000;
};

// Microseconds, the time base of the times the decoder hands out.
constexpr TTimeBase kMicroseconds{1, 1000000};

namespace frametime_detail {

// Wide enough for a time in microseconds times a time base's denominator.
__extension__ typedef __int128 TWide;

// a x b / c to the nearest integer, halves away from zero, as the codec library rescales.
constexpr std::int64_t Rescale(std::int64_t a, std::int64_t b, std::int64_t c) {
  const TWide product = static_cast<TWide>(a) * b;
  const TWide half = c / 2;
  return static_cast<std::int64_t>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace frametime_detail

// A time in microseconds as the stream stores it: on the nearest tick of its time base, given
// back in microseconds as the decoder gives the frames' times.
constexpr std::int64_t StoredTime(std::int64_t time, TTimeBase base) {
  if (base.Num <= 0 || base.Den <= 0) return time;
  using frametime_detail::Rescale;
  const std::int64_t ticks = Rescale(time, base.Den, base.Num * 1000000);
  return Rescale(ticks, base.Num * 1000000, base.Den);
}

// The frame whose time the decoder gives as frameTime (microseconds from the stream's start) is
// at or after time.
constexpr bool FrameReaches(std::int64_t frameTime, std::int64_t time, TTimeBase base) {
  return frameTime >= StoredTime(time, base);
}

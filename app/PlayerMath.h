// Time, frame and pixel arithmetic of the player, shared by the main window and the run.
// Every rounding is to the nearest integer, ties to even.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/Graphics.h"

// The timeline is 207 pixels long; a marker's left edge is 282 at frame 0.
constexpr int kTimelineLength = 207;
constexpr int kMarkerLeftMin = 282;
constexpr int kMarkerLeftMax = kMarkerLeftMin + kTimelineLength;

std::int64_t TimeToFrameIndex(std::int64_t time, std::int64_t framesPerSecond);
std::int64_t FrameIndexToTime(std::int64_t index, std::int64_t framesPerSecond);
int FrameIndexToPixel(std::int64_t index, std::int64_t frameCount);
std::int64_t PixelToFrameIndex(int x, std::int64_t frameCount);

// A time in microseconds as "hh:mm:ss" for the range fields, "hh:mm:ss:zzz" for the labels (the
// pattern starts with the hours). From a day on the hours go on counting: "25:00:00".
std::string TimeText(std::int64_t time, const char* pattern);
inline std::string FieldTimeText(std::int64_t time) {
  return TimeText(time, "hh:mm:ss");
}
inline std::string LabelTimeText(std::int64_t time) {
  return TimeText(time, "hh:mm:ss:zzz");
}

// "1.33 : 1" for 640 x 480.
std::string AspectText(int width, int height);
// "Total:10 Frames."
std::string TotalText(std::int32_t count);

// (hours x 3600 + minutes x 60 + seconds) x 1000000; a text that is no number counts as 0.
std::int64_t FieldsTime(const std::string& hours, const std::string& minutes,
                        const std::string& seconds);

// The rectangle of the target that shows the source centred with its proportions kept.
vcl::TRect FitRect(const vcl::TRect& source, const vcl::TRect& target);

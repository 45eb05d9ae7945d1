/*
 * Keeps the width and height texts of the output size controls in proportion. Each text setter
 * runs its change handler. While constrain is on, that handler writes the other text from
 * AspectRatio, and the write runs the other handler in turn until a write finds the text
 * unchanged. Turning constrain on takes the ratio from the current texts and builds the check box
 * caption.
 */
#include "app/OutputSize.h"

#include "platform/vcl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

std::string ConstrainCaption(bool checked, double ratio) {
  if (!checked) return "  Constrain Proportion";
  return "  Constrain Proportion  " + vcl::FormatFloat("#.##", ratio) + " : 1";
}

// Index 0 and index 2 each pick their own filter; index 1 (the default) and any other index give
// Lanczos 3.
pic::TResampleFilter ResizeFilterOf(int index) {
  switch (index) {
    case 0:
      return pic::TResampleFilter::rfBSpline;
    case 2:
      return pic::TResampleFilter::rfNone;
    default:
      return pic::TResampleFilter::rfLanczos3;
  }
}

int SpinValue(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A text with anything after the digits, such as "12px", or an empty text, yields 0.
  return ec == std::errc() && ptr == end ? value : 0;
}

void TOutputSizeModel::SetWidthText(const std::string& text) {
  if (text == widthText_) return;  // an unchanged text raises no change event
  widthText_ = text;
  WidthChanged();
}

void TOutputSizeModel::SetHeightText(const std::string& text) {
  if (text == heightText_) return;
  heightText_ = text;
  HeightChanged();
}

void TOutputSizeModel::WidthChanged() {
  if (!ConstrainOn) return;
  const int w = SpinValue(widthText_);
  // At 16:9, width 1920 writes height 1080, whose handler writes width round(1080 × 1.777…) =
  // 1920. That equals the held text, so the chain stops.
  if (AspectRatio != 0)
    SetHeightText(std::to_string(static_cast<int>(vcl::RoundEven(w / AspectRatio))));
}

void TOutputSizeModel::HeightChanged() {
  if (!ConstrainOn) return;
  const int h = SpinValue(heightText_);
  SetWidthText(std::to_string(static_cast<int>(vcl::RoundEven(h * AspectRatio))));
}

std::string TOutputSizeModel::CheckBoxClick(bool checked) {
  if (checked) {
    ConstrainOn = true;
    const int h = SpinValue(heightText_);
    if (h != 0) {
      AspectRatio = static_cast<double>(SpinValue(widthText_)) / h;
      caption_ = ConstrainCaption(true, AspectRatio);
    }
  } else {
    ConstrainOn = false;
    caption_ = ConstrainCaption(false, AspectRatio);
  }
  return caption_;
}

void TOutputSizeModel::ResetTo(int videoWidth, int videoHeight) {
  // Constrain goes off first, so neither write rewrites the other spin from the old ratio.
  ConstrainOn = false;
  SetWidthText(std::to_string(videoWidth));
  SetHeightText(std::to_string(videoHeight));
}

TOutputSize OutputSizeOf(double widthValue, double heightValue) {
  // A picture has at least one pixel each way; a spin at 0 would otherwise ask for none.
  return {std::max(1, static_cast<int>(vcl::RoundEven(widthValue))),
          std::max(1, static_cast<int>(vcl::RoundEven(heightValue)))};
}

// The output size controls' arithmetic: Constrain Proportion, its caption, the filter list and
// the size a picture is resampled to.
#pragma once

#include <string>

#include "platform/picture/PictureProc.h"

// "  Constrain Proportion  1.78 : 1" while checked, "  Constrain Proportion" while not.
std::string ConstrainCaption(bool checked, double ratio);

// The other spin's value while the proportion is kept (halves round to even).
int HeightForWidth(int width, double aspectRatio);
int WidthForHeight(int height, double aspectRatio);

// The resize filter list: "Smooth", "Sharpen" (the default), "Sawtooth".
constexpr int kDefaultResizeFilterIndex = 1;
pic::TResampleFilter ResizeFilterOf(int index);

// The size pictures are resampled to: the rounded spin values, at least 1 x 1.
struct TOutputSize {
  int Width = 1;
  int Height = 1;
};
TOutputSize OutputSizeOf(double widthValue, double heightValue);

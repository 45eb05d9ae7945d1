// The output size controls' arithmetic: Constrain Proportion, its caption, the filter list and
// the size a picture is resampled to, and the frame made the picture that is saved.
#pragma once

#include <functional>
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

// The copied frame made the picture a writer takes, the same way for Capture and the run: at 24
// bits, resampled to size with filter where resample says so (Capture always; the run only where
// the size differs from the video's), then the effect, none when empty.
void ShapeOutputPicture(vcl::TBitmap& picture, bool resample, TOutputSize size,
                        pic::TResampleFilter filter,
                        const std::function<void(vcl::TBitmap& picture)>& effect);

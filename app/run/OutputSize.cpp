/*
 * Turns the size controls' values into whole-pixel sizes, a caption and a resampling filter.
 * ShapeOutputPicture applies them to a copied frame in a fixed order: 24-bit first, then the
 * resample, then the effect.
 */
#include "app/run/OutputSize.h"

#include <algorithm>

#include "platform/vcl/SysUtils.h"

std::string ConstrainCaption(bool checked, double ratio) {
  if (!checked) return "  Constrain Proportion";
  return "  Constrain Proportion  " + vcl::FormatFloat("#.##", ratio) + " : 1";
}

int HeightForWidth(int width, double aspectRatio) {
  return static_cast<int>(vcl::RoundEven(width / aspectRatio));
}

int WidthForHeight(int height, double aspectRatio) {
  return static_cast<int>(vcl::RoundEven(height * aspectRatio));
}

pic::TResampleFilter ResizeFilterOf(int index) {
  // Index 1 ("Sharpen") and any index outside 0 to 2 fall to Lanczos3.
  switch (index) {
    case 0:
      return pic::TResampleFilter::rfBSpline;
    case 2:
      return pic::TResampleFilter::rfNone;
    default:
      return pic::TResampleFilter::rfLanczos3;
  }
}

TOutputSize OutputSizeOf(double widthValue, double heightValue) {
  // A picture has at least one pixel each way; a spin at 0 would otherwise ask for none.
  return {std::max(1, static_cast<int>(vcl::RoundEven(widthValue))),
          std::max(1, static_cast<int>(vcl::RoundEven(heightValue)))};
}

void ShapeOutputPicture(vcl::TBitmap& picture, bool resample, TOutputSize size,
                        pic::TResampleFilter filter,
                        const std::function<void(vcl::TBitmap& picture)>& effect) {
  // The conversion comes first, so both the resample and the effect always work on 24-bit pixels.
  if (picture.PixelFormat() != vcl::TPixelFormat::pf24bit)
    picture.SetPixelFormat(vcl::TPixelFormat::pf24bit);
  if (resample) pic::TPictureProc(&picture).Resample(size.Width, size.Height, filter);
  if (effect) effect(picture);
}

// The processing object of the picture view: resampling with a filter and transparent colours.
#pragma once

#include <cstdint>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Graphics.h"

namespace pic {

enum class TResampleFilter {
  rfNone,      // no filtering: the nearest pixel
  rfTriangle,  // bilinear
  rfBSpline,   // cubic B-spline
  rfLanczos3   // Lanczos window of 3
};

class TPictureProc {
 public:
  explicit TPictureProc(vcl::TBitmap* bitmap = nullptr) : bitmap_(bitmap) {}

  vcl::TBitmap* AttachedBitmap() const { return bitmap_; }
  void SetAttachedBitmap(vcl::TBitmap* bitmap) { bitmap_ = bitmap; }

  // Resizes the attached bitmap to exactly width x height (each at least 1). A 32-bit bitmap
  // keeps its format; any other becomes 24-bit. Nothing happens without a non-empty bitmap.
  void Resample(int width, int height, TResampleFilter filter);
  // Gray = (red x 21 + green x 71 + blue x 8) div 100 on all three channels. A 32-bit bitmap
  // keeps its format; any other becomes 24-bit.
  void ConvertToGray();
  // Every channel becomes 255 - v; formats as for ConvertToGray.
  void Negative();

 private:
  vcl::TBitmap* bitmap_;
};

// Pixels whose colour lies within min..max on every channel get the alpha value; the others
// keep theirs (an alpha channel is made, opaque, when the picture has none).
void SetTransparentColors(TPicBitmap& picture, TPicRGB min, TPicRGB max, std::uint8_t alpha);

// The picture as 24 bits per pixel in target (reusing its storage when the size fits); a
// 32-bit source is copied row by row, any other goes through the bitmap's own conversion.
void AssignAs24Bits(const vcl::TBitmap& source, vcl::TBitmap& target);

// The resample on its own: source into a new bitmap of width x height.
vcl::TBitmap Resampled(const vcl::TBitmap& source, int width, int height, TResampleFilter filter);

}  // namespace pic

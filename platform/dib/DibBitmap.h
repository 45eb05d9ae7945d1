// A device-independent bitmap in the manner of the DIB library: packed 24- or 32-bit pixels in
// blue-green-red order, rows top-down and padded to 4 bytes, loaded from and drawn onto VCL
// bitmaps. The preview's scaling works on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/vcl/Graphics.h"

namespace dib {

class TDibBitmap {
 public:
  TDibBitmap() = default;

  // Sizes the bitmap; bit counts other than 24 and 32 are stored as 32. Pixels become black.
  // The storage only grows, so a bitmap resized per frame allocates once per largest size.
  void Resize(int width, int height, int bitCount);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bitCount_; }
  int BytesPerPixel() const { return bitCount_ / 8; }
  std::size_t RowBytes() const { return rowBytes_; }

  std::uint8_t* ScanLine(int row) { return pixels_.data() + row * rowBytes_; }
  const std::uint8_t* ScanLine(int row) const { return pixels_.data() + row * rowBytes_; }

  // Takes size and pixels of a bitmap. The source's own format is kept when it is 24 or 32 bits;
  // other formats load as 32 bits unless the DIB was sized to 24 bits before.
  void LoadFromBitmap(const vcl::TBitmap& source);

  // Copies the pixels onto a bitmap at (x, y), clipped to the bitmap; the bitmap keeps its format.
  void DrawTo(vcl::TBitmap& target, int x, int y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  int bitCount_ = 32;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> pixels_;
};

// Bilinear scaling in 16.16 fixed point: every target pixel blends the four source pixels around
// its position (the right and bottom edges repeat the last column and row). The target keeps its
// size and must have the source's bit count.
void BilinearScale(const TDibBitmap& source, TDibBitmap& target);
// The same straight from a 24- or 32-bit bitmap's rows, which loading them into a DIB would
// only copy.
void BilinearScale(const vcl::TBitmap& source, TDibBitmap& target);

}  // namespace dib

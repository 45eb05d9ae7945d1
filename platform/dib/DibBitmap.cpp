/*
 * Keeps packed 24- or 32-bit pixels in one byte vector, with each row padded to a multiple of four
 * bytes, and moves them to and from vcl bitmaps. Resize sets the geometry every other method
 * reads. LoadFromBitmap resizes before it copies, and DrawTo clips to its target. Both
 * BilinearScale overloads fill an already sized target through one shared fixed-point routine.
 * Rows are copied whole when the byte layouts match, and pixel by pixel otherwise.
 */
#include "platform/dib/DibBitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dib {

void TDibBitmap::Resize(int width, int height, int bitCount) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bitCount_ = bitCount == 24 ? 24 : 32;
  // Bits are rounded up to whole 32-bit words: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16
  // bytes, one of them padding.
  rowBytes_ = (static_cast<std::size_t>(width_) * bitCount_ + 31) / 32 * 4;
  const std::size_t size = rowBytes_ * height_;
  if (pixels_.size() < size) pixels_.resize(size);
  // Only the current size is cleared, so bytes beyond it, left from a larger earlier size, keep
  // their old values.
  std::fill_n(pixels_.begin(), size, 0);
}

void TDibBitmap::LoadFromBitmap(const vcl::TBitmap& source) {
  const auto format = source.PixelFormat();
  // Formats other than 24 and 32 bits keep the current bit count, which is 32 on a fresh bitmap.
  int bits = bitCount_;
  if (format == vcl::TPixelFormat::pf24bit) bits = 24;
  if (format == vcl::TPixelFormat::pf32bit) bits = 32;
  Resize(source.Width(), source.Height(), bits);
  const bool direct = format == vcl::TPixelFormat::pf24bit || format == vcl::TPixelFormat::pf32bit;
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = ScanLine(y);
    if (direct) {
      // Copies only the pixel bytes, never the row padding.
      std::memcpy(row, source.ScanLine(y), static_cast<std::size_t>(width_) * BytesPerPixel());
      continue;
    }
    for (int x = 0; x < width_; ++x) {
      // The colour is split into blue, green, red order; on 32 bits the fourth byte stays 0 from
      // Resize.
      const vcl::TColor c = source.Pixel(x, y);
      std::uint8_t* p = row + x * BytesPerPixel();
      p[0] = vcl::GetBValue(c);
      p[1] = vcl::GetGValue(c);
      p[2] = vcl::GetRValue(c);
    }
  }
}

void TDibBitmap::DrawTo(vcl::TBitmap& target, int x, int y) const {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + width_, target.Width());
  const int y1 = std::min(y + height_, target.Height());
  // Only an empty column range returns here; an empty row range just skips the loop.
  if (x0 >= x1) return;
  const auto format = target.PixelFormat();
  // 0 stands for any other target format, which is written through SetPixel one pixel at a time.
  const int targetBytes = format == vcl::TPixelFormat::pf24bit   ? 3
                          : format == vcl::TPixelFormat::pf32bit ? 4
                                                                 : 0;
  for (int ty = y0; ty < y1; ++ty) {
    // ty - y maps the target row back to a DIB row, and (x0 - x) skips the columns clipped off on
    // the left.
    const std::uint8_t* row = ScanLine(ty - y) + (x0 - x) * BytesPerPixel();
    if (targetBytes == BytesPerPixel()) {
      std::memcpy(target.ScanLine(ty) + x0 * targetBytes, row,
                  static_cast<std::size_t>(x1 - x0) * targetBytes);
      continue;
    }
    for (int tx = x0; tx < x1; ++tx, row += BytesPerPixel()) {
      if (targetBytes == 0) {
        target.SetPixel(tx, ty, vcl::RGB(row[2], row[1], row[0]));
        continue;
      }
      std::uint8_t* q = target.ScanLine(ty) + tx * targetBytes;
      q[0] = row[0];
      q[1] = row[1];
      q[2] = row[2];
      // A 24-bit DIB drawn on a 32-bit target gets its fourth byte written as 0.
      if (targetBytes == 4) q[3] = 0;
    }
  }
}

namespace {

// rowOf(y) gives source row y of sw x sh pixels of bpp bytes.
template <class RowOf>
void Scale(RowOf rowOf, int sw, int sh, int bpp, TDibBitmap& target) {
  const int tw = target.Width(), th = target.Height();
  // With any side zero there is nothing to read or write, and the target is left untouched.
  if (sw == 0 || sh == 0 || tw == 0 || th == 0) return;
  // Source step per target pixel in 16.16 fixed point.
  const std::int64_t stepX = (static_cast<std::int64_t>(sw) << 16) / tw;
  // Example: 2 source columns onto 4 target columns gives stepX = (2 << 16) / 4 = 0x8000, half a
  // source pixel per target pixel.
  const std::int64_t stepY = (static_cast<std::int64_t>(sh) << 16) / th;
  // The columns' byte offsets and weights are the same on every row.
  std::vector<int> left(tw), right(tw);
  std::vector<std::uint32_t> weight(tw);
  for (int x = 0; x < tw; ++x) {
    const std::int64_t fx = x * stepX;
    const int x0 = static_cast<int>(fx >> 16);
    left[x] = x0 * bpp;
    // The right sample is clamped to the last column, so edge pixels blend with themselves: with
    // sw 2, x0 1 reads column 1 twice.
    right[x] = std::min(x0 + 1, sw - 1) * bpp;
    weight[x] = fx & 0xFFFF;
  }
  for (int y = 0; y < th; ++y) {
    const std::int64_t fy = y * stepY;
    const int y0 = static_cast<int>(fy >> 16);
    const int y1 = std::min(y0 + 1, sh - 1);
    const std::uint32_t wy = fy & 0xFFFF;
    const std::uint8_t* r0 = rowOf(y0);
    const std::uint8_t* r1 = rowOf(y1);
    std::uint8_t* out = target.ScanLine(y);
    for (int x = 0; x < tw; ++x, out += bpp) {
      const std::uint32_t wx = weight[x];
      const std::uint8_t* a = r0 + left[x];
      const std::uint8_t* b = r0 + right[x];
      const std::uint8_t* d = r1 + left[x];
      const std::uint8_t* e = r1 + right[x];
      for (int c = 0; c < bpp; ++c) {
        // Blends horizontally on both rows, then vertically, truncating at each >> 16. Weight
        // 0x8000 between 0 and 200 gives (200 * 0x8000) >> 16 = 100.
        const std::uint32_t top = (a[c] * (0x10000 - wx) + b[c] * wx) >> 16;
        const std::uint32_t bottom = (d[c] * (0x10000 - wx) + e[c] * wx) >> 16;
        out[c] = static_cast<std::uint8_t>((top * (0x10000 - wy) + bottom * wy) >> 16);
      }
    }
  }
}

}  // namespace

void BilinearScale(const TDibBitmap& source, TDibBitmap& target) {
  // Scale reads and writes with one bytes-per-pixel value, so the depths must agree.
  if (source.BitCount() != target.BitCount())
    throw std::invalid_argument("BilinearScale needs equal bit counts");
  Scale([&](int y) { return source.ScanLine(y); }, source.Width(), source.Height(),
        source.BytesPerPixel(), target);
}

void BilinearScale(const vcl::TBitmap& source, TDibBitmap& target) {
  const auto format = source.PixelFormat();
  // Any other format gives 0, which no DIB bit count equals, so it throws.
  const int bits = format == vcl::TPixelFormat::pf24bit   ? 24
                   : format == vcl::TPixelFormat::pf32bit ? 32
                                                          : 0;
  if (bits != target.BitCount())
    throw std::invalid_argument("BilinearScale needs equal bit counts");
  Scale([&](int y) { return source.ScanLine(y); }, source.Width(), source.Height(), bits / 8,
        target);
}

}  // namespace dib

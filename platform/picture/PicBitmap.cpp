/*
 * Implements the picture bitmap and mask: top-down rows padded to 4 bytes, held either in an owned
 * vector or in a wrapped VCL bitmap's bits, per-pixel reading and writing for every format, format
 * changes, and an alpha plane made on demand. Data() chooses the wrapped bits when a bitmap is
 * wrapped, so ScanLine, Pixel and SetPixel work the same on both. A format change reads each pixel
 * as a colour, writes it into a new bitmap, moves the alpha plane and its full flag over and
 * move-assigns the result back, which also ends any wrapping.
 */
#include "platform/picture/PicBitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pic {

int BitsPerPixel(TPicPixelFormat format) {
  switch (format) {
    case TPicPixelFormat::pf1Bit:
      return 1;
    case TPicPixelFormat::pf8Palette:
    case TPicPixelFormat::pf8Gray:
      return 8;
    case TPicPixelFormat::pf16Gray:
      return 16;
    case TPicPixelFormat::pf24Bgr:
      return 24;
    case TPicPixelFormat::pf48Rgb:
      return 48;
    default:
      return 0;
  }
}

// Bits per row rounded up to a multiple of 32, in bytes: width 10 at 24 bits is 240 bits, rounded
// to 256, so 32 bytes; at 1 bit 10 bits round to 32, so 4 bytes; a negative width counts as 0.
std::size_t TPicBitmap::RowLenFor(int width, TPicPixelFormat format) {
  return ((static_cast<std::size_t>(std::max(width, 0)) * BitsPerPixel(format) + 31) / 32) * 4;
}

void TPicBitmap::Allocate(int width, int height, TPicPixelFormat format) {
  // Cleared first so Data() points at the new pixels and not at a bitmap wrapped before.
  wrapped_ = nullptr;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  format_ = format;
  // Uses the clamped height_, so a negative size gives an empty picture.
  pixels_.assign(RowLenFor(width_, format_) * height_, 0);
  palette_.assign(format == TPicPixelFormat::pf8Palette ? 256 : 0, TPicRGB{});
  alpha_.reset();
  full_ = true;
}

// Pixels come through source.Data(), so copying a wrapping bitmap gives an owning copy of the
// wrapped bits; the alpha plane is copied deeply through the copy constructor.
void TPicBitmap::Assign(const TPicBitmap& source) {
  if (&source == this) return;
  width_ = source.width_;
  height_ = source.height_;
  format_ = source.format_;
  pixels_.assign(source.Data(), source.Data() + source.RowLen() * source.height_);
  palette_ = source.palette_;
  wrapped_ = nullptr;
  alpha_ = source.alpha_ ? std::make_unique<TPicBitmap>(*source.alpha_) : nullptr;
  full_ = source.full_;
}

void TPicBitmap::Wrap(vcl::TBitmap& bitmap) {
  if (bitmap.PixelFormat() != vcl::TPixelFormat::pf1bit &&
      bitmap.PixelFormat() != vcl::TPixelFormat::pf24bit)
    bitmap.SetPixelFormat(vcl::TPixelFormat::pf24bit);
  // Reading the same bitmap again keeps the alpha plane while the size holds.
  bool again = wrapped_ == &bitmap && width_ == bitmap.Width() && height_ == bitmap.Height();
  // The alpha plane is taken out before Allocate resets it and put back after; a different or
  // resized bitmap starts with no alpha and full set.
  std::unique_ptr<TPicBitmap> alpha = again ? std::move(alpha_) : nullptr;
  bool full = again ? full_ : true;
  // Releases owned pixels and palette; size and format are then set without allocating, so pixels_
  // stays empty and Data() reads the wrapped bits.
  Allocate(0, 0, TPicPixelFormat::pfNone);
  wrapped_ = &bitmap;
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  format_ = bitmap.PixelFormat() == vcl::TPixelFormat::pf1bit ? TPicPixelFormat::pf1Bit
                                                              : TPicPixelFormat::pf24Bgr;
  alpha_ = std::move(alpha);
  full_ = full;
}

// x and y must lie inside the picture; nothing here checks them.
TPicRGB TPicBitmap::Pixel(int x, int y) const {
  const std::uint8_t* row = ScanLine(y);
  switch (format_) {
    case TPicPixelFormat::pf1Bit: {
      // Byte x/8 holds pixel x, the leftmost in bit 7: x 10 reads byte 1 shifted right by 5.
      std::uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      return {v, v, v};
    }
    case TPicPixelFormat::pf8Palette:
      // An index past the palette's end reads as black.
      return row[x] < palette_.size() ? palette_[row[x]] : TPicRGB{};
    case TPicPixelFormat::pf8Gray:
      return {row[x], row[x], row[x]};
    case TPicPixelFormat::pf16Gray: {
      std::uint16_t v;
      // Samples are in native byte order; the high byte becomes the 8-bit gray.
      std::memcpy(&v, row + 2 * x, 2);
      auto g = static_cast<std::uint8_t>(v >> 8);
      return {g, g, g};
    }
    case TPicPixelFormat::pf24Bgr:
      return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    case TPicPixelFormat::pf48Rgb: {
      std::uint16_t s[3];
      std::memcpy(s, row + 6 * x, 6);
      // Stored samples are red first, so s[2] supplies blue for TPicRGB's blue-first order.
      return {static_cast<std::uint8_t>(s[2] >> 8), static_cast<std::uint8_t>(s[1] >> 8),
              static_cast<std::uint8_t>(s[0] >> 8)};
    }
    default:
      return {};
  }
}

void TPicBitmap::SetPixel(int x, int y, TPicRGB c) {
  std::uint8_t* row = ScanLine(y);
  switch (format_) {
    case TPicPixelFormat::pf1Bit: {
      std::uint8_t bit = 0x80 >> (x & 7);
      // Pixels at least as light as the middle are white.
      row[x >> 3] = GrayOf(c) >= 128 ? row[x >> 3] | bit : row[x >> 3] & ~bit;
      break;
    }
    case TPicPixelFormat::pf8Palette: {
      // Only an exact palette match is stored; any other colour becomes index 0.
      auto it = std::find(palette_.begin(), palette_.end(), c);
      row[x] = it == palette_.end() ? 0 : static_cast<std::uint8_t>(it - palette_.begin());
      break;
    }
    case TPicPixelFormat::pf8Gray:
      row[x] = static_cast<std::uint8_t>(GrayOf(c));
      break;
    case TPicPixelFormat::pf16Gray: {
      // Times 257 spreads 0..255 over 0..65535 (128 gives 32896, 255 gives 65535), so the high
      // byte read back is the same gray.
      auto v = static_cast<std::uint16_t>(GrayOf(c) * 257);
      std::memcpy(row + 2 * x, &v, 2);
      break;
    }
    case TPicPixelFormat::pf24Bgr:
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
      break;
    case TPicPixelFormat::pf48Rgb: {
      std::uint16_t s[3] = {static_cast<std::uint16_t>(c.r * 257),
                            static_cast<std::uint16_t>(c.g * 257),
                            static_cast<std::uint16_t>(c.b * 257)};
      std::memcpy(row + 6 * x, s, 6);
      break;
    }
    default:
      break;
  }
}

// The palette target is allowed only from one bit or gray because the palette filled below then
// holds each colour Pixel can return (0 and 255, or {v,v,v} for ramp entry v), so SetPixel always
// finds an exact match.
void TPicBitmap::ConvertTo(TPicPixelFormat format) {
  if (format == format_) return;
  if (format == TPicPixelFormat::pf1Bit) return ToOneBit();
  bool grayOrBit = format_ == TPicPixelFormat::pf1Bit || format_ == TPicPixelFormat::pf8Gray ||
                   format_ == TPicPixelFormat::pf16Gray;
  if (format == TPicPixelFormat::pfNone || (format == TPicPixelFormat::pf8Palette && !grayOrBit))
    throw std::invalid_argument("unsupported pixel format conversion");
  TPicBitmap target(width_, height_, format);
  if (format == TPicPixelFormat::pf8Palette) {
    if (format_ == TPicPixelFormat::pf1Bit) {
      target.palette_ = {TPicRGB{0, 0, 0}, TPicRGB{255, 255, 255}};
    } else {
      for (int i = 0; i < 256; ++i) {
        auto v = static_cast<std::uint8_t>(i);
        target.palette_[i] = {v, v, v};
      }
    }
  }
  // Every pixel passes through an 8-bit TPicRGB, so 16 and 48-bit sources lose their low bytes.
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) target.SetPixel(x, y, Pixel(x, y));
  target.alpha_ = std::move(alpha_);
  target.full_ = full_;
  *this = std::move(target);
}

// The threshold is the gray of the average colour, the average taken row by row.
void TPicBitmap::ToOneBit() {
  TPicBitmap target(width_, height_, TPicPixelFormat::pf1Bit);
  // A picture with no pixels has no average; it stays empty.
  if (width_ > 0 && height_ > 0) {
    long long sumR = 0, sumG = 0, sumB = 0;
    for (int y = 0; y < height_; ++y) {
      long long rowR = 0, rowG = 0, rowB = 0;
      for (int x = 0; x < width_; ++x) {
        TPicRGB c = Pixel(x, y);
        rowR += c.r;
        rowG += c.g;
        rowB += c.b;
      }
      // Each row average is truncated before summing and the sum is divided by the height: red row
      // averages 100 and 51 give (100 + 51) / 2 = 75.
      sumR += rowR / width_;
      sumG += rowG / width_;
      sumB += rowB / width_;
    }
    // A picture of one colour gets that colour's gray as threshold, and since the test is >= every
    // pixel turns white.
    long long threshold =
        (21 * (sumR / height_) + 71 * (sumG / height_) + 8 * (sumB / height_)) / 100;
    for (int y = 0; y < height_; ++y) {
      std::uint8_t* out = target.ScanLine(y);
      for (int x = 0; x < width_; ++x)
        if (GrayOf(Pixel(x, y)) >= threshold) out[x >> 3] |= 0x80 >> (x & 7);
    }
  }
  target.alpha_ = std::move(alpha_);
  target.full_ = full_;
  *this = std::move(target);
}

// Made with every value 255 and full_ set to match; an existing plane is returned unchanged.
TPicBitmap& TPicBitmap::AlphaChannel() {
  if (!alpha_) {
    alpha_ = std::make_unique<TPicBitmap>(width_, height_, TPicPixelFormat::pf8Gray);
    for (int y = 0; y < height_; ++y) std::memset(alpha_->ScanLine(y), 255, alpha_->RowLen());
    full_ = true;
  }
  return *alpha_;
}

void TPicMask::Allocate(int width, int height, int bits) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // Any bit count other than 1 is taken as 8.
  bits_ = bits == 1 ? 1 : 8;
  rowLen_ = ((static_cast<std::size_t>(width_) * bits_ + 31) / 32) * 4;
  data_.assign(rowLen_ * height_, 0);
}

std::uint8_t TPicMask::Value(int x, int y) const {
  const std::uint8_t* row = ScanLine(y);
  // One-bit masks are read like one-bit bitmaps, leftmost pixel in the most significant bit.
  if (bits_ == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
  return row[x];
}

}  // namespace pic

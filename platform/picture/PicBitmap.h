// The picture component's bitmap and mask. Rows are stored top-down (row 0 is the top row), each
// padded to a multiple of 4 bytes; one-bit rows hold the leftmost pixel in the most significant
// bit, 0 black and 1 white; palette entries and 24-bit pixels are blue, green, red; 48-bit pixels
// are red, green, blue 16-bit samples. A bitmap may carry an 8-bit alpha plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vcl/Graphics.h"

namespace pic {

enum class TPicPixelFormat : std::uint8_t {
  pfNone = 0,
  pf1Bit = 1,
  pf8Palette = 2,
  pf8Gray = 3,
  pf16Gray = 4,
  pf24Bgr = 5,
  pf48Rgb = 8,
};

int BitsPerPixel(TPicPixelFormat format);

// A palette entry and a pixel colour: blue, green, red.
struct TPicRGB {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  friend bool operator==(const TPicRGB&, const TPicRGB&) = default;
};

// Gray of a colour with the picture writers' weights (truncating).
inline int GrayOf(TPicRGB c) {
  return (21 * c.r + 71 * c.g + 8 * c.b) / 100;
}

class TPicBitmap {
 public:
  TPicBitmap() = default;
  TPicBitmap(int width, int height, TPicPixelFormat format) { Allocate(width, height, format); }
  TPicBitmap(const TPicBitmap& other) { Assign(other); }
  TPicBitmap& operator=(const TPicBitmap& other) {
    Assign(other);
    return *this;
  }
  TPicBitmap(TPicBitmap&&) = default;
  TPicBitmap& operator=(TPicBitmap&&) = default;

  // A zero-filled picture; the palette of an 8-bit palette picture is 256 black entries.
  void Allocate(int width, int height, TPicPixelFormat format);
  // Copies size, format, pixels, palette and alpha; a copy never wraps.
  void Assign(const TPicBitmap& source);
  void Clear() { Allocate(0, 0, TPicPixelFormat::pfNone); }

  // Uses the pixels of a VCL bitmap in place. A one-bit or 24-bit bitmap is taken as it is; any
  // other format is first changed to 24 bits in the bitmap itself. Size and format are read
  // now; call Wrap again after the bitmap changed.
  void Wrap(vcl::TBitmap& bitmap);
  vcl::TBitmap* Wrapped() const { return wrapped_; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TPicPixelFormat PixelFormat() const { return format_; }
  std::size_t RowLen() const { return RowLenFor(width_, format_); }
  static std::size_t RowLenFor(int width, TPicPixelFormat format);

  std::uint8_t* ScanLine(int y) { return Data() + static_cast<std::size_t>(y) * RowLen(); }
  const std::uint8_t* ScanLine(int y) const {
    return Data() + static_cast<std::size_t>(y) * RowLen();
  }

  // Entries of an 8-bit palette picture (up to 256).
  std::vector<TPicRGB>& Palette() { return palette_; }
  const std::vector<TPicRGB>& Palette() const { return palette_; }

  TPicRGB Pixel(int x, int y) const;
  void SetPixel(int x, int y, TPicRGB c);

  // Changes the format in place. To one bit by the threshold of the average colour; to the
  // palette format only from one bit (black, white) and the gray formats (a gray ramp).
  void ConvertTo(TPicPixelFormat format);

  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  // The alpha plane (8-bit gray, same size), made fully opaque on first use.
  TPicBitmap& AlphaChannel();
  const TPicBitmap* AlphaPlane() const { return alpha_.get(); }
  void RemoveAlphaChannel() { alpha_.reset(); }
  // Set when every alpha value is 255.
  bool Full() const { return full_; }
  void SetFull(bool full) { full_ = full; }

 private:
  std::uint8_t* Data() { return wrapped_ ? wrapped_->Bits() : pixels_.data(); }
  const std::uint8_t* Data() const { return wrapped_ ? wrapped_->Bits() : pixels_.data(); }
  void ToOneBit();

  int width_ = 0;
  int height_ = 0;
  TPicPixelFormat format_ = TPicPixelFormat::pfNone;
  std::vector<std::uint8_t> pixels_;
  std::vector<TPicRGB> palette_;
  vcl::TBitmap* wrapped_ = nullptr;
  std::unique_ptr<TPicBitmap> alpha_;
  bool full_ = true;
};

// A transparency mask of 1 or 8 bits a pixel, rows like TPicBitmap's.
class TPicMask {
 public:
  void Allocate(int width, int height, int bits);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bits_; }
  std::size_t RowLen() const { return rowLen_; }
  std::uint8_t* ScanLine(int y) { return data_.data() + static_cast<std::size_t>(y) * rowLen_; }
  const std::uint8_t* ScanLine(int y) const {
    return data_.data() + static_cast<std::size_t>(y) * rowLen_;
  }
  // Opacity at (x, y), 255 opaque; a one-bit mask gives 0 or 255.
  std::uint8_t Value(int x, int y) const;
  bool Full() const { return full_; }
  void SetFull(bool full) { full_ = full; }

 private:
  int width_ = 0;
  int height_ = 0;
  int bits_ = 8;
  std::size_t rowLen_ = 0;
  std::vector<std::uint8_t> data_;
  bool full_ = false;
};

}  // namespace pic

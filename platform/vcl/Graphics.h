// A headless bitmap in the manner of the VCL's TBitmap: a pixel format, a colour table for the
// indexed formats, rows stored top-down and padded to a multiple of 4 bytes, direct scan-line
// access and in-place format change; and the VCL's rectangle of pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace vcl {

enum class TPixelFormat : std::uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

// Bits per pixel of a pixel format; pfDevice and pfCustom store as 32 bits.
int BitsOf(TPixelFormat format);
// The pixel format for a bit count (1, 4, 8, 15, 16, 24, 32); pfCustom for any other.
TPixelFormat FormatOfBits(int bits);

// A colour-table entry, in the byte order of a device-independent bitmap.
struct TRGBQuad {
  std::uint8_t rgbBlue = 0;
  std::uint8_t rgbGreen = 0;
  std::uint8_t rgbRed = 0;
  std::uint8_t rgbReserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// A colour as the VCL passes it: red in the lowest byte, then green, then blue.
using TColor = std::uint32_t;
constexpr TColor RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor(r) | TColor(g) << 8 | TColor(b) << 16;
}
constexpr std::uint8_t GetRValue(TColor c) { return c & 0xFF; }
constexpr std::uint8_t GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t GetBValue(TColor c) { return (c >> 16) & 0xFF; }

// A rectangle of pixels as the VCL gives it: Right and Bottom lie just outside it.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
// The part both rectangles cover; an empty one (all zero) where they do not meet.
TRect IntersectRect(const TRect& a, const TRect& b);

// The VCL's graphics exceptions: a picture that cannot be used, an operation a picture cannot
// do (a scan line out of range, for one), and memory a picture could not get.
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EInvalidGraphicOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EOutOfMemory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TGraphic {
 public:
  virtual ~TGraphic() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const = 0;
  // Called after the picture changed (the VCL's OnChange).
  std::function<void()> OnChange;

 protected:
  void Changed() {
    if (OnChange) OnChange();
  }
};

class TBitmap : public TGraphic {
 public:
  TBitmap() = default;
  TBitmap(int width, int height, TPixelFormat format);

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool Empty() const override { return width_ == 0 || height_ == 0; }

  // Resizing keeps the pixels that stay inside (top-left anchored); new pixels are zero.
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, height_); }
  void SetHeight(int height) { SetSize(width_, height); }

  TPixelFormat PixelFormat() const { return format_; }
  int BitsPerPixel() const { return BitsOf(format_); }
  // Changes the format in place, converting every pixel. Direct formats take the colours as
  // they are; indexed targets take the nearest entry of the colour table (a default table is
  // set first when the bitmap has none of the target's size).
  void SetPixelFormat(TPixelFormat format);

  // Bytes of one stored row: width x bits per pixel, rounded up to a multiple of 32 bits.
  std::size_t RowBytes() const { return RowBytesFor(width_, format_); }
  static std::size_t RowBytesFor(int width, TPixelFormat format);

  // Row 0 is the top row.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  std::uint8_t* Bits() { return pixels_.data(); }
  const std::uint8_t* Bits() const { return pixels_.data(); }
  std::size_t BitsSize() const { return pixels_.size(); }

  // The colour table of the indexed formats (1, 4, 8 bits).
  const std::vector<TRGBQuad>& ColorTable() const { return palette_; }
  void SetColorTable(std::vector<TRGBQuad> entries);

  // Pixel colour as a TColor, whatever the format (indices go through the colour table).
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

  // Fills the whole bitmap with one colour (the canvas's solid-brush fill of its clip rect).
  void Fill(TColor color);

  // Size, pixel format, colour table and pixels of another bitmap.
  void Assign(const TBitmap& source);

  // Takes a whole image at once (the load of an in-memory bitmap): rows top-down, each
  // RowBytesFor(width, format) bytes. Throws std::invalid_argument when the sizes disagree.
  void LoadImage(int width, int height, TPixelFormat format, std::vector<TRGBQuad> colorTable,
                 std::vector<std::uint8_t> bits);

  void Modified() { Changed(); }

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pfDevice;
  std::vector<TRGBQuad> palette_;
  std::vector<std::uint8_t> pixels_;
};

// Nearest entry of a colour table by squared RGB distance; the first of equals wins.
int NearestEntry(const std::vector<TRGBQuad>& table, TColor color);

}  // namespace vcl

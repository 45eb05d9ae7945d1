// Colour reduction of bitmaps to 8-bit palette pictures: the fixed palettes, the colour
// lookups, row access to bitmaps and ReduceBitmapColors, which ties them to a pixel walker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gifwriter/GIFException.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Palettes.h"

// Stored in one byte; values above rdGivenPalette select nothing.
enum TReductionMethod : std::uint8_t {
  rdNone,
  rdSystem20,
  rdHalftone256,
  rdGray4,
  rdBlackWhite,
  rdGray256,
  rdWeb216,
  rdOctree,
  rdOctreeSystem,
  rdGivenPalette
};

// Stored in one byte; values above dtBurkes select nothing.
enum TDitherMethod : std::uint8_t {
  dtNearest,
  dtFloydSteinberg,
  dtStucki,
  dtSierra,
  dtJaJuNi,
  dtSteveArche,
  dtBurkes
};

// ---- Fixed palettes (each a new palette the caller owns) ----

// The 6 x 6 x 6 cube: entry r x 36 + g x 6 + b is (51 r, 51 g, 51 b), flags 0.
vcl::TLogPalette MakeWebPalette();
// 256 grays, entry i = (i, i, i).
vcl::TLogPalette MakeGrayPalette();
// Black, then white.
vcl::TLogPalette MakeBlackWhitePalette();
// The grays 0, 128, 192, 255.
vcl::TLogPalette MakeFourGrayPalette();
// The platform's halftone palette for the screen.
vcl::TLogPalette MakeHalftonePalette();

// ---- Colour lookups ----

class TColorLookup {
 public:
  // Every kind takes the palette; only TFastColorLookup reads it (nullptr: no palette).
  explicit TColorLookup(const vcl::TLogPalette* palette);
  virtual ~TColorLookup() = default;
  TColorLookup(const TColorLookup&) = delete;
  TColorLookup& operator=(const TColorLookup&) = delete;

  // The palette index for a colour; the entry's colour goes into r, g, b.
  virtual std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) = 0;

  // How many palette colours the lookup can return; 0 makes it unusable.
  int ColorCount = 0;
};

// Nearest palette colour by the sum of channel differences, cached per 5-5-5 colour key.
class TFastColorLookup : public TColorLookup {
 public:
  explicit TFastColorLookup(const vcl::TLogPalette* palette);
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                        std::uint8_t& g, std::uint8_t& b) override;

  // Five bits a channel, red in the lowest bits.
  static int Key(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return (red >> 3) | ((green >> 3) << 5) | ((blue >> 3) << 10);
  }

 private:
  std::array<vcl::TPaletteEntry, 256> palette_{};
  std::vector<std::int16_t> cache_;  // 32768 keys; -1 is empty
};

// The 216-colour cube: each channel's level is (c + 3) div 51.
class TNetscapeColorLookup : public TColorLookup {
 public:
  explicit TNetscapeColorLookup(const vcl::TLogPalette* palette);
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                        std::uint8_t& g, std::uint8_t& b) override;
};

// 256 grays: (77 R + 150 G + 29 B) shr 8.
class TGrayScaleLookup : public TColorLookup {
 public:
  explicit TGrayScaleLookup(const vcl::TLogPalette* palette);
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                        std::uint8_t& g, std::uint8_t& b) override;
};

// Black (0) or white (1): white when 77 R + 150 G + 29 B exceeds 127 x 256.
class TMonochromeLookup : public TColorLookup {
 public:
  explicit TMonochromeLookup(const vcl::TLogPalette* palette);
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                        std::uint8_t& g, std::uint8_t& b) override;
};

// ---- Row access ----

class TDIB {
 public:
  TDIB(vcl::TBitmap& bitmap, vcl::TPixelFormat pixelFormat)
      : bitmap_(bitmap), pixelFormat_(pixelFormat) {}
  virtual ~TDIB() = default;
  TDIB(const TDIB&) = delete;
  TDIB& operator=(const TDIB&) = delete;

  // First byte of image row Row, row 0 being the top row.
  virtual std::uint8_t* RowAddress(int row) = 0;

 protected:
  vcl::TBitmap& bitmap_;  // not owned
  vcl::TPixelFormat pixelFormat_;
};

// Reads a bitmap row by row; creating it converts the bitmap to the given format in place.
class TDIBReader : public TDIB {
 public:
  TDIBReader(vcl::TBitmap& bitmap, vcl::TPixelFormat pixelFormat);
  std::uint8_t* RowAddress(int row) override;
  int Width() const { return bitmap_.Width(); }
  int Height() const { return bitmap_.Height(); }
};

// Builds an 8-bit (palette colour table) or 24-bit image of its own on the first row access
// and hands it to the bitmap when destroyed.
class TDIBWriter : public TDIB {
 public:
  // Palette: the colour table of an 8-bit image (nullptr or empty: all 256 entries zero).
  TDIBWriter(vcl::TBitmap& bitmap, const vcl::TLogPalette* palette, int height, int width,
             vcl::TPixelFormat pixelFormat);
  ~TDIBWriter() override;
  std::uint8_t* RowAddress(int row) override;

 private:
  void CreateDIB();

  vcl::TLogPalette palette_;  // a copy, so the caller's may go before the first row
  int height_;
  int width_;
  std::size_t stride_ = 0;
  std::vector<vcl::TRGBQuad> colorTable_;
  std::vector<std::uint8_t> bits_;  // rows top-down
  int unwinding_;                   // exceptions in flight at creation
};

// ---- Unit helpers ----

// Bytes of a row of Count pixels padded to a multiple of Alignment bits.
int RowStride(int count, int bitsPerPixel, int alignment);
// 0 for 0; else the smallest b >= 1 with 2^b >= count.
int BitsForColors(int count);
// Writes one byte through the stream's Write.
template <class Stream>
void PutStreamByte(Stream& stream, std::uint8_t value) {
  stream.Write(&value, 1);
}

// ---- The reduction ----

// A new bitmap of 8 bits per pixel (24 for rdNone) reduced from Source. For every method but
// rdNone the Source is converted to 24 bits in place. Palette is read only for rdGivenPalette
// (nullptr: none), ColorBits only for rdOctree. Unsupported methods or a palette without
// entries give an empty bitmap.
std::unique_ptr<vcl::TBitmap> ReduceBitmapColors(vcl::TBitmap& source, TReductionMethod reduction,
                                                 TDitherMethod dither,
                                                 const vcl::TLogPalette* palette, int colorBits);

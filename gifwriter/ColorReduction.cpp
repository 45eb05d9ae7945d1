/*
 * Reduces a bitmap to an 8-bit palette picture. ReduceBitmapColors converts the source to 24 bits
 * through a TDIBReader, builds the method's palette and picks a lookup that maps RGB to an index
 * of it. A walker from MakeDitherer then visits each pixel in serpentine order, and the indices go
 * into rows of a TDIBWriter, which allocates its image on the first row and loads it into the
 * result bitmap when it leaves scope. The fixed palettes are laid out so the arithmetic lookups'
 * indices name their entries.
 */
#include "gifwriter/ColorReduction.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>

#include "gifwriter/Ditherers.h"
#include "gifwriter/Octree.h"

using vcl::TBitmap;
using vcl::TLogPalette;
using vcl::TPaletteEntry;
using vcl::TPixelFormat;

// ---- Fixed palettes ----

namespace {

TLogPalette GrayEntries(std::initializer_list<std::uint8_t> grays) {
  TLogPalette palette;
  for (std::uint8_t v : grays) palette.push_back({v, v, v, vcl::PC_NOCOLLAPSE});
  return palette;
}

}  // namespace

// Entry 36 r + 6 g + b, so index 215 is (255, 255, 255); 51 x 5 reaches 255 exactly.
TLogPalette MakeWebPalette() {
  TLogPalette palette;
  palette.reserve(216);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        palette.push_back(
            {std::uint8_t(51 * r), std::uint8_t(51 * g), std::uint8_t(51 * b), std::uint8_t(0)});
  return palette;
}

TLogPalette MakeGrayPalette() {
  TLogPalette palette(256);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<std::uint8_t>(i);
    palette[i] = {v, v, v, vcl::PC_NOCOLLAPSE};
  }
  return palette;
}

TLogPalette MakeBlackWhitePalette() {
  return GrayEntries({0, 255});
}

TLogPalette MakeFourGrayPalette() {
  return GrayEntries({0, 128, 192, 255});
}

TLogPalette MakeHalftonePalette() {
  return vcl::PaletteOfColorTable(vcl::HalftonePalette());
}

// ---- Colour lookups ----

TColorLookup::TColorLookup(const TLogPalette*) {}

// Keeps its own copy of the entries, so the palette passed in need not outlive the lookup.
TFastColorLookup::TFastColorLookup(const TLogPalette* palette)
    : TColorLookup(palette), cache_(32768, std::int16_t(-1)) {
  // The entries' room holds 256; a longer palette is read no further.
  if (palette) {
    ColorCount = static_cast<int>(std::min<std::size_t>(palette->size(), 256));
    std::copy_n(palette->begin(), ColorCount, palette_.begin());
  }
  // Palette colours own their key; among entries sharing a key the lowest index keeps it.
  for (int i = 0; i < ColorCount; ++i) {
    // E.g. (0, 0, 0) and (7, 7, 7) share key 0; the first of them gets it.
    int key = Key(palette_[i].peRed, palette_[i].peGreen, palette_[i].peBlue);
    if (cache_[key] == -1) cache_[key] = static_cast<std::int16_t>(i);
  }
}

std::uint8_t TFastColorLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  int key = Key(red, green, blue);
  int index = cache_[key];
  if (index == -1) {
    // The first colour of a key looked up decides the index for the whole key.
    index = 0;
    // The start value is above the largest possible distance, 765, so the first entry always
    // becomes the candidate. The strict comparison keeps the lowest index on ties.
    int best = 3 * 65536;
    for (int i = 0; i < ColorCount; ++i) {
      const TPaletteEntry& e = palette_[i];
      int distance =
          std::abs(e.peRed - red) + std::abs(e.peGreen - green) + std::abs(e.peBlue - blue);
      if (distance < best) {
        best = distance;
        index = i;
      }
    }
    cache_[key] = static_cast<std::int16_t>(index);
  }
  r = palette_[index].peRed;
  g = palette_[index].peGreen;
  b = palette_[index].peBlue;
  return static_cast<std::uint8_t>(index);
}

TNetscapeColorLookup::TNetscapeColorLookup(const TLogPalette* palette) : TColorLookup(palette) {
  ColorCount = 216;
}

std::uint8_t TNetscapeColorLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                            std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  // A truncation shifted by 3, not a rounding: 47 gives level 0, 48 level 1.
  int lr = (red + 3) / 51, lg = (green + 3) / 51, lb = (blue + 3) / 51;
  r = static_cast<std::uint8_t>(51 * lr);
  g = static_cast<std::uint8_t>(51 * lg);
  b = static_cast<std::uint8_t>(51 * lb);
  // Levels run 0 .. 5, since (255 + 3) / 51 = 5. Example: (255, 100, 0) gives levels 5, 2, 0,
  // index 192 and colour (255, 102, 0), the entry MakeWebPalette puts there.
  return static_cast<std::uint8_t>(36 * lr + 6 * lg + lb);
}

TGrayScaleLookup::TGrayScaleLookup(const TLogPalette* palette) : TColorLookup(palette) {
  ColorCount = 256;
}

std::uint8_t TGrayScaleLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  // The weights add up to 256, so the gray stays within a byte.
  auto gray = static_cast<std::uint8_t>((77 * red + 150 * green + 29 * blue) >> 8);
  r = g = b = gray;
  return gray;
}

TMonochromeLookup::TMonochromeLookup(const TLogPalette* palette) : TColorLookup(palette) {
  ColorCount = 2;
}

std::uint8_t TMonochromeLookup::MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                         std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  // The threshold is 32512: gray 128 sums to 32768 and turns white, while gray 127 sums to exactly
  // 32512 and stays black.
  bool white = 77 * red + 150 * green + 29 * blue > 127 * 256;
  r = g = b = white ? 255 : 0;
  return white ? 1 : 0;
}

// ---- Row access ----

namespace {

void CheckRow(int row, int height) {
  if (row < 0 || row >= height) throw vcl::EInvalidGraphicOperation("Scan line index out of range");
}

}  // namespace

// The conversion happens here, before any row is read, so the source is 24-bit from this point on.
TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat pixelFormat) : TDIB(bitmap, pixelFormat) {
  bitmap.SetPixelFormat(pixelFormat);
}

std::uint8_t* TDIBReader::RowAddress(int row) {
  CheckRow(row, bitmap_.Height());
  return bitmap_.ScanLine(row);
}

// Records how many exceptions are in flight, so the destructor can tell whether it runs during
// unwinding.
TDIBWriter::TDIBWriter(TBitmap& bitmap, const TLogPalette* palette, int height, int width,
                       TPixelFormat pixelFormat)
    : TDIB(bitmap, pixelFormat),
      palette_(palette ? *palette : TLogPalette{}),
      height_(height),
      width_(width),
      unwinding_(std::uncaught_exceptions()) {
  if (pixelFormat != TPixelFormat::pf8bit && pixelFormat != TPixelFormat::pf24bit)
    RaiseGIFException("Unsupported PixelFormat");
  // Negative sizes are refused too: no caller means top-down rows by them, and a negative
  // width has no rows at all.
  if (width <= 0 || height <= 0) RaiseGIFException("Invalid image dimensions");
}

// When no row was ever requested, bits_ is empty and the bitmap keeps its old content.
TDIBWriter::~TDIBWriter() {
  // An image cut short by an exception is not handed over; the caller drops the bitmap.
  if (bits_.empty() || std::uncaught_exceptions() > unwinding_) return;
  // The colour table and rows are moved into the bitmap, so the writer holds nothing afterwards.
  bitmap_.LoadImage(width_, height_, pixelFormat_, std::move(colorTable_), std::move(bits_));
}

std::uint8_t* TDIBWriter::RowAddress(int row) {
  if (bits_.empty()) CreateDIB();
  if (bits_.empty()) RaiseGIFException("Image has no DIB");
  CheckRow(row, height_);
  return bits_.data() + static_cast<std::size_t>(row) * stride_;
}

void TDIBWriter::CreateDIB() {
  colorTable_.clear();
  bits_.clear();
  if (pixelFormat_ == TPixelFormat::pf8bit) {
    // The palette's entries, then zero entries up to 256.
    colorTable_.assign(256, vcl::TRGBQuad{});
    std::size_t count = std::min<std::size_t>(palette_.size(), 256);
    for (std::size_t i = 0; i < count; ++i) {
      const TPaletteEntry& e = palette_[i];
      colorTable_[i] = {e.peBlue, e.peGreen, e.peRed, 0};
    }
  }
  // Example: width 3 at 8 bits is 24 bits, padded to 32, so 4 bytes; at 24 bits it is 72 bits,
  // padded to 96, so 12 bytes.
  stride_ = static_cast<std::size_t>(RowStride(width_, vcl::BitsOf(pixelFormat_), 32));
  try {
    bits_.assign(stride_ * static_cast<std::size_t>(height_), 0);
  } catch (const std::bad_alloc&) {
    // On failure the writer is left with neither table nor rows, and the error is raised as
    // EOutOfMemory.
    colorTable_.clear();
    throw vcl::EOutOfMemory("Failed to allocate memory for GIF DIB");
  }
}

// ---- Unit helpers ----

int RowStride(int count, int bitsPerPixel, int alignment) {
  // Computed in long long so count x bits cannot overflow int; the mask rounding needs a
  // power-of-two alignment.
  long long bits = static_cast<long long>(count) * bitsPerPixel;
  return static_cast<int>(((bits + alignment - 1) & ~static_cast<long long>(alignment - 1)) >> 3);
}

int BitsForColors(int count) {
  // Examples: 1 and 2 give 1, 3 gives 2, 256 gives 8.
  if (count <= 0) return 0;
  int bits = 1;
  while ((1LL << bits) < count) ++bits;
  return bits;
}

// ---- The reduction ----

namespace {

// Returns the palette whose entries the lookup's indices refer to. The octree methods are given
// the 24-bit reader or the source bitmap.
TLogPalette MakeReductionPalette(TReductionMethod reduction, TDIBReader& reader, TBitmap& source,
                                 const TLogPalette* given, int colorBits) {
  switch (reduction) {
    case rdSystem20:
      return vcl::StockDefaultPalette();
    case rdHalftone256:
      return MakeHalftonePalette();
    case rdGray4:
      return MakeFourGrayPalette();
    case rdBlackWhite:
      return MakeBlackWhitePalette();
    case rdGray256:
      return MakeGrayPalette();
    case rdWeb216:
      return MakeWebPalette();
    case rdOctree:
      // Beyond 0 .. 8 bits the palette would not fit its 256 entries.
      return MakeOctreePalette(reader, 1 << std::clamp(colorBits, 0, 8), 8, false);
    case rdOctreeSystem:
      return MakeOctreePaletteFromBitmap(source, 256, 8, true);
    case rdGivenPalette:
      // A missing palette gives an empty one, which leaves the lookup with ColorCount 0 and the
      // result empty.
      return given ? *given : TLogPalette{};
    default:
      return {};
  }
}

// The monochrome, gray and web lookups compute the index without reading the palette. Every other
// method searches the palette through TFastColorLookup.
std::unique_ptr<TColorLookup> MakeLookup(TReductionMethod reduction, const TLogPalette& palette) {
  switch (reduction) {
    case rdBlackWhite:
      return std::make_unique<TMonochromeLookup>(&palette);
    case rdGray256:
      return std::make_unique<TGrayScaleLookup>(&palette);
    case rdWeb216:
      return std::make_unique<TNetscapeColorLookup>(&palette);
    default:
      return std::make_unique<TFastColorLookup>(&palette);
  }
}

// Walks every row in the walker's direction, three bytes in and one index out per pixel.
void WalkPixels(TDIBReader& reader, TDIBWriter& writer, TDitherEngine& walker, int height) {
  const int width = walker.Width();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* source = reader.RowAddress(y);
    std::uint8_t* target = writer.RowAddress(y);
    // The walker owns the column: each DitherPixel moves it one step in the walk direction, and
    // the row ends once it leaves 0 .. width - 1.
    for (int x = walker.Column(); x >= 0 && x < width; x = walker.Column()) {
      const std::uint8_t* pixel = source + 3 * x;
      std::uint8_t r, g, b;
      // A 24-bit row stores blue, green, red, hence the reversed byte order.
      target[x] = walker.DitherPixel(pixel[2], pixel[1], pixel[0], r, g, b);
    }
    walker.EndRow();
  }
}

}  // namespace

std::unique_ptr<TBitmap> ReduceBitmapColors(TBitmap& source, TReductionMethod reduction,
                                            TDitherMethod dither, const TLogPalette* palette,
                                            int colorBits) {
  auto result = std::make_unique<TBitmap>();
  // rdNone only copies the source and makes it 24-bit; no palette or dither is involved.
  if (reduction == rdNone) {
    result->Assign(source);
    result->SetPixelFormat(TPixelFormat::pf24bit);
    return result;
  }
  // The result's final content replaces this; it stays only on an empty result.
  if (static_cast<long long>(source.Width()) * source.Height() > 500000)
    result->SetPixelFormat(TPixelFormat::pf1bit);
  // Created before the method check, so the source is converted to 24 bits even for methods that
  // select nothing.
  TDIBReader reader(source, TPixelFormat::pf24bit);
  // Methods above rdGivenPalette return the result as it stands: empty, or 1-bit when the source
  // is large.
  if (reduction > rdGivenPalette) return result;

  const TLogPalette reductionPalette =
      MakeReductionPalette(reduction, reader, source, palette, colorBits);
  std::unique_ptr<TColorLookup> lookup = MakeLookup(reduction, reductionPalette);
  if (lookup->ColorCount == 0) return result;
  std::unique_ptr<TDitherEngine> walker = MakeDitherer(dither, source.Width(), *lookup);
  if (!walker) return result;

  {
    // The reduction palette becomes the 8-bit colour table, so the lookup's indices name its
    // entries.
    TDIBWriter writer(*result, &reductionPalette, source.Height(), source.Width(),
                      TPixelFormat::pf8bit);
    WalkPixels(reader, writer, *walker, source.Height());
  }  // the writer hands its image to the result here
  return result;
}

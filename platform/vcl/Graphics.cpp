/*
 * Stores bitmap pixels packed by format in top-down rows padded to 4 bytes. Reads decode a pixel
 * to a TColor, going through the colour table for indexed formats; writes encode a colour directly
 * or store the nearest table entry. SetPixelFormat converts through a temporary bitmap one pixel
 * at a time. Size, table, format and bulk pixel changes call Changed to fire OnChange, but a
 * single SetPixel does not.
 */
#include "platform/vcl/Graphics.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "platform/vcl/Palettes.h"

namespace vcl {

int BitsOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf4bit: return 4;
    case TPixelFormat::pf8bit: return 8;
    // pf15bit is stored in 16 bits: 5 bits per channel with the top bit unused.
    case TPixelFormat::pf15bit: return 16;
    case TPixelFormat::pf16bit: return 16;
    case TPixelFormat::pf24bit: return 24;
    default: return 32;
  }
}

TPixelFormat FormatOfBits(int bits) {
  switch (bits) {
    case 1: return TPixelFormat::pf1bit;
    case 4: return TPixelFormat::pf4bit;
    case 8: return TPixelFormat::pf8bit;
    case 15: return TPixelFormat::pf15bit;
    case 16: return TPixelFormat::pf16bit;
    case 24: return TPixelFormat::pf24bit;
    case 32: return TPixelFormat::pf32bit;
    // Any other count, such as 2, gives pfCustom, which BitsOf then reports as 32.
    default: return TPixelFormat::pfCustom;
  }
}

TRect IntersectRect(const TRect& a, const TRect& b) {
  // e.g. {0,0,10,10} and {5,5,20,20} give {5,5,10,10}. Rectangles that do not meet give reversed
  // edges, which IsEmpty catches, and the result is then all zero.
  const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) return {};
  return r;
}

namespace {

bool IsIndexed(TPixelFormat f) {
  return f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit;
}

// Used only for indexed formats, so the default branch serves pf8bit.
std::vector<TRGBQuad> DefaultTable(TPixelFormat f) {
  switch (f) {
    case TPixelFormat::pf1bit: return MonochromePalette();
    case TPixelFormat::pf4bit: return VgaPalette();
    default: return HalftonePalette();
  }
}

// Reads one pixel of a row as a TColor.
TColor ReadPixel(const std::uint8_t* row, int x, TPixelFormat f, const std::vector<TRGBQuad>& pal) {
  auto indexed = [&](unsigned index) -> TColor {
    // An index beyond the table, such as any index into an empty table, reads as black (0).
    if (index >= pal.size()) return 0;
    return RGB(pal[index].rgbRed, pal[index].rgbGreen, pal[index].rgbBlue);
  };
  switch (f) {
    // The most significant bit is the leftmost pixel: x = 10 reads byte 1, bit 7 - 2 = 5.
    case TPixelFormat::pf1bit: return indexed((row[x >> 3] >> (7 - (x & 7))) & 1);
    // An even x sits in the high nibble and an odd x in the low one.
    case TPixelFormat::pf4bit: return indexed((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
    case TPixelFormat::pf8bit: return indexed(row[x]);
    case TPixelFormat::pf15bit: {
      // Each pixel is a little-endian 16-bit word.
      unsigned v = row[2 * x] | row[2 * x + 1] << 8;
      auto b = v & 31, g = (v >> 5) & 31, r = (v >> 10) & 31;
      // Widens 5 bits to 8 by repeating the top bits, so 31 gives 248 | 7 = 255 and full intensity
      // stays full.
      return RGB(r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2);
    }
    case TPixelFormat::pf16bit: {
      unsigned v = row[2 * x] | row[2 * x + 1] << 8;
      auto b = v & 31, g = (v >> 5) & 63, r = (v >> 11) & 31;
      // Green has 6 bits here: 63 gives 252 | 3 = 255.
      return RGB(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
    }
    // Bytes are stored blue, green, red.
    case TPixelFormat::pf24bit: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    // Covers pf32bit, pfDevice and pfCustom; the fourth byte is ignored.
    default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  }
}

void WriteIndex(std::uint8_t* row, int x, TPixelFormat f, unsigned index) {
  switch (f) {
    case TPixelFormat::pf1bit: {
      // Uses the same bit order as ReadPixel. Any nonzero index sets the bit.
      std::uint8_t bit = 0x80 >> (x & 7);
      row[x >> 3] = index ? row[x >> 3] | bit : row[x >> 3] & ~bit;
      break;
    }
    case TPixelFormat::pf4bit:
      // Keeps the other pixel's nibble and uses only the low 4 bits of the index.
      row[x >> 1] = (x & 1) ? (row[x >> 1] & 0xF0) | (index & 0x0F)
                            : (row[x >> 1] & 0x0F) | (index & 0x0F) << 4;
      break;
    // The 8-bit case keeps only the low byte of the index.
    default: row[x] = static_cast<std::uint8_t>(index);
  }
}

void WriteDirect(std::uint8_t* row, int x, TPixelFormat f, TColor c) {
  std::uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (f) {
    case TPixelFormat::pf15bit: {
      // Drops the low 3 bits of each channel, e.g. 255 becomes 31.
      unsigned v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
      row[2 * x] = v & 0xFF;
      row[2 * x + 1] = v >> 8;
      break;
    }
    case TPixelFormat::pf16bit: {
      unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
      row[2 * x] = v & 0xFF;
      row[2 * x + 1] = v >> 8;
      break;
    }
    case TPixelFormat::pf24bit:
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
      break;
    default:
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      // The fourth byte is always written as 0.
      row[4 * x + 3] = 0;
  }
}

}  // namespace

TBitmap::TBitmap(int width, int height, TPixelFormat format) : format_(format) {
  // Indexed formats get a default table, so the zeroed pixels read as entry 0 from the start.
  if (IsIndexed(format)) palette_ = DefaultTable(format);
  SetSize(width, height);
}

std::size_t TBitmap::RowBytesFor(int width, TPixelFormat format) {
  // e.g. width 10 at 24 bits is 240 bits, (240 + 31) / 32 = 8 words = 32 bytes; width 1 at 1 bit
  // still takes 4 bytes. A negative width counts as 0.
  return ((static_cast<std::size_t>(std::max(width, 0)) * BitsOf(format) + 31) / 32) * 4;
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // An unchanged size returns without calling Changed.
  if (width == width_ && height == height_) return;
  std::vector<std::uint8_t> pixels(RowBytesFor(width, format_) * height);
  // Copies the shorter of the two rows for each row both heights share, so narrowing cuts off the
  // right side and widening leaves zeros. width_ is updated only after the copy, because ScanLine
  // steps through rows using the old row size.
  std::size_t keep = std::min(RowBytes(), RowBytesFor(width, format_));
  for (int y = 0; y < std::min(height, height_); ++y)
    std::copy_n(ScanLine(y), keep, pixels.data() + y * RowBytesFor(width, format_));
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
  Changed();
}

std::uint8_t* TBitmap::ScanLine(int row) {
  // assert checks only in builds without NDEBUG; otherwise an out-of-range row goes unchecked.
  assert(row >= 0 && row < height_);
  return pixels_.data() + static_cast<std::size_t>(row) * RowBytes();
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
  assert(row >= 0 && row < height_);
  return pixels_.data() + static_cast<std::size_t>(row) * RowBytes();
}

void TBitmap::SetColorTable(std::vector<TRGBQuad> entries) {
  palette_ = std::move(entries);
  Changed();
}

TColor TBitmap::Pixel(int x, int y) const { return ReadPixel(ScanLine(y), x, format_, palette_); }

void TBitmap::SetPixel(int x, int y, TColor color) {
  // Indexed formats store the nearest table entry, so the colour read back may differ from the
  // colour written.
  if (IsIndexed(format_))
    WriteIndex(ScanLine(y), x, format_, NearestEntry(palette_, color));
  else
    WriteDirect(ScanLine(y), x, format_, color);
}

void TBitmap::Fill(TColor color) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) SetPixel(x, y, color);
  // Signals once for the whole fill, because SetPixel itself does not signal.
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return;
  // The old pixels stay readable while the new ones are written, and each pixel goes through the
  // same encoders SetPixel uses.
  TBitmap target;
  target.format_ = format;
  if (IsIndexed(format)) {
    std::size_t size = std::size_t{1} << BitsOf(format);
    // The table is kept only if it has exactly 1 << bits entries; e.g. a 256-entry table does not
    // fit pf4bit, so the VGA default is used.
    target.palette_ = palette_.size() == size ? palette_ : DefaultTable(format);
  }
  target.width_ = width_;
  target.height_ = height_;
  // The new pixel block starts zeroed at the row size of the target format.
  target.pixels_.assign(RowBytesFor(width_, format) * height_, 0);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) target.SetPixel(x, y, Pixel(x, y));
  format_ = format;
  // A direct target leaves target.palette_ empty, so converting to a direct format drops the
  // table.
  palette_ = std::move(target.palette_);
  pixels_ = std::move(target.pixels_);
  Changed();
}

void TBitmap::Assign(const TBitmap& source) {
  // Assigning a bitmap to itself does nothing, not even Changed.
  if (&source == this) return;
  width_ = source.width_;
  height_ = source.height_;
  format_ = source.format_;
  palette_ = source.palette_;
  pixels_ = source.pixels_;
  Changed();
}

void TBitmap::LoadImage(int width, int height, TPixelFormat format,
                        std::vector<TRGBQuad> colorTable, std::vector<std::uint8_t> bits) {
  // e.g. 3x2 at 8 bits needs 4 bytes per row, so exactly 8 bytes. The table's size is not checked
  // against the format.
  if (width < 0 || height < 0 || bits.size() != RowBytesFor(width, format) * height)
    throw std::invalid_argument("bitmap image size does not match its pixels");
  width_ = width;
  height_ = height;
  format_ = format;
  palette_ = std::move(colorTable);
  pixels_ = std::move(bits);
  Changed();
}

int NearestEntry(const std::vector<TRGBQuad>& table, TColor color) {
  int best = 0;
  // -1 means no candidate yet; an empty table returns 0.
  long bestDistance = -1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    long dr = long(table[i].rgbRed) - GetRValue(color);
    long dg = long(table[i].rgbGreen) - GetGValue(color);
    long db = long(table[i].rgbBlue) - GetBValue(color);
    // e.g. white against entry (250,250,250) gives 25 * 3 = 75.
    long d = dr * dr + dg * dg + db * db;
    // Strict < keeps the first of equal distances; an exact match stops the search.
    if (bestDistance < 0 || d < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = d;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace vcl

/*
 * Writes a picture as a TGA file: a header with an optional colour map, the rows at 1, 8, 24 or 32
 * bits either raw or run-length packed, then an extension area and a footer. EncodeTga picks the
 * depth from the samples and bits asked for, and changes params as it goes (compression switched
 * off, colour map filled). ConvertRowDepth turns each scan line into that depth, with a quantizer
 * supplying indices for 24-bit sources, and EncodeTgaRleRow packs the row when compression stays
 * on. Rows go out top row first, and the footer points back to the extension area written just
 * after the pixels.
 */
#include "writers/TgaWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "writers/PicQuantizer.h"
#include "writers/PutBytes.h"
#include "writers/WorkingPicture.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// A direct pixel with no quantizer always maps to index 0.
int QuantizedIndex(const TPicQuantizer* quantizer, const std::uint8_t* bgr) {
  return quantizer != nullptr ? quantizer->ColorToIndex({bgr[0], bgr[1], bgr[2]}) : 0;
}

// Palette colours are stored blue, green, red, the same order as 24-bit rows.
void PutColour(std::uint8_t* out, TPicRGB c) {
  out[0] = c.b;
  out[1] = c.g;
  out[2] = c.r;
}

// Bit x of a one-bit row, nibble x of a four-bit row (high nibble first).
int BitAt(const std::uint8_t* row, int x) {
  // Bit 7 of byte 0 is pixel 0, so pixel 9 is bit 6 of byte 1.
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
int NibbleAt(const std::uint8_t* row, int x) {
  return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
}

// Index of pixel x of an indexed source row, or -1 for a direct source.
int SourceIndex(const std::uint8_t* row, int srcBits, int x) {
  switch (srcBits) {
    case 1:
      return BitAt(row, x);
    case 4:
      return NibbleAt(row, x);
    case 8:
      return row[x];
    default:
      return -1;
  }
}

// Low 16 bits of Trunc(value), 0 for values no integer holds.
unsigned TruncField(double value) {
  double t = std::trunc(value);
  // NaN fails both comparisons and gives 0. Example: 1.5 x 10000 gives 15000, and -1 gives 0xFFFF.
  if (!(t > -2147483648.0 && t < 2147483648.0)) return 0;
  return static_cast<unsigned>(static_cast<int>(t)) & 0xFFFF;
}

// The text cut to `max` characters and zero-terminated, in a field of max + 1 bytes.
void PutText(std::vector<std::uint8_t>& b, const std::string& text, std::size_t max) {
  // Example: with max 40, a 50-character text writes 40 characters and one zero, and a 3-character
  // text writes 3 characters and 38 zeros, so the field is always 41 bytes.
  std::size_t n = std::min(text.size(), max);
  b.insert(b.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  b.insert(b.end(), max + 1 - n, 0);
}

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A date-time counted in days since 30 December 1899, the fraction the time of day.
DateTime DecodeDateTime(double value) {
  DateTime t;
  // Outside this range, and for NaN, every field stays 0.
  if (!(value > -693594.0 && value < 2958466.0)) return t;  // years 1 to 9999
  double whole = std::floor(value);
  // Negative values floor down, so the fraction is always the time after midnight. A fraction that
  // rounds to a full day carries into days on the next line.
  long long ms = std::llround((value - whole) * 86400000.0);
  long long days = static_cast<long long>(whole) + ms / 86400000;
  ms %= 86400000;
  // Civil date from days since 1970-01-01.
  long long z = days - 25569 + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Example: 25569.5 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, so day 1,
  // month 1, year 1970, hour 12.
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(ms / 3600000);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.second = static_cast<int>(ms / 1000 % 60);
  return t;
}

// The fields below add up to 495 bytes, which is the size written first. Fields the writer has no
// value for stay zero.
std::vector<std::uint8_t> ExtensionArea(const TIOParamsVals& params) {
  std::vector<std::uint8_t> e;
  Put16(e, 495);
  PutText(e, params.TgaAuthor, 40);
  e.insert(e.end(), 324, 0);  // author comments
  // Each date field is 16 bits, in the order below. A date out of range writes six zeros.
  DateTime t = DecodeDateTime(params.TgaDate);
  for (int v : {t.month, t.day, t.year, t.hour, t.minute, t.second})
    Put16(e, static_cast<unsigned>(v));
  PutText(e, params.TgaJobName, 40);
  e.insert(e.end(), 6 + 41 + 3, 0);  // job time, software ID and version
  // The four key-colour bytes are a zero, then red, green and blue.
  e.insert(e.end(), {0, params.TgaKeyColor.r, params.TgaKeyColor.g, params.TgaKeyColor.b});
  // Aspect ratio and gamma are each stored as a numerator over 10000, so 1.5 becomes 15000/10000.
  Put16(e, TruncField(params.TgaAspectRatio * 10000));
  Put16(e, 10000);
  Put16(e, TruncField(params.TgaGamma * 10000));
  Put16(e, 10000);
  e.insert(e.end(), 4 + 4 + 4 + 1, 0);  // colour correction, stamp, scan lines, attributes
  return e;
}

// Opacity of pixel (x, y); pixels the mask does not cover are opaque.
std::uint8_t MaskValue(const pic::TPicMask& mask, int x, int y) {
  // A mask smaller than the picture leaves the pixels beyond it opaque.
  return x < mask.Width() && y < mask.Height() ? mask.Value(x, y) : 255;
}

}  // namespace

int ConvertRowDepth(const std::uint8_t* source, std::uint8_t* destination, int srcBits,
                    const TPicQuantizer* quantizer, const TPicRGB* palette, int count,
                    int dstBits) {
  // This is zero for 1-, 4- and 8-bit sources, whose pixels are read by SourceIndex instead.
  int srcBytes = srcBits / 8;
  switch (dstBits) {
    case 1:
    case 4: {
      // Example: 10 pixels take 2 bytes at 1 bit and 5 bytes at 4 bits. The bytes are cleared
      // first because pixels are ORed into them.
      int bytes = dstBits == 1 ? (count + 7) / 8 : (count + 1) / 2;
      std::memset(destination, 0, static_cast<std::size_t>(bytes));
      for (int x = 0; x < count; ++x) {
        int v = SourceIndex(source, srcBits, x);
        // An index wider than the destination depth is cut by the masks below.
        if (v < 0) v = QuantizedIndex(quantizer, source + srcBytes * x);
        if (dstBits == 1)
          destination[x >> 3] |= static_cast<std::uint8_t>((v & 1) << (7 - (x & 7)));
        else
          destination[x / 2] |= static_cast<std::uint8_t>((v & 0x0F) << (x % 2 == 0 ? 4 : 0));
      }
      return bytes;
    }
    case 8:
      for (int x = 0; x < count; ++x) {
        int v = SourceIndex(source, srcBits, x);
        if (v < 0) v = QuantizedIndex(quantizer, source + srcBytes * x);
        destination[x] = static_cast<std::uint8_t>(v);
      }
      return count;
    case 24:
      for (int x = 0; x < count; ++x) {
        int v = SourceIndex(source, srcBits, x);
        // Indexed sources expand through the palette, so the palette must hold every index the row
        // uses. Direct sources copy their first three bytes.
        if (v >= 0)
          PutColour(destination + 3 * x, palette[v]);
        else
          std::memcpy(destination + 3 * x, source + srcBytes * x, 3);
      }
      return 3 * count;
    default:
      return 0;
  }
}

// A header of 0x80 + run - 1 is followed by one pixel repeated run times (2 to 128). A header of n
// - 1 below 0x80 is followed by n literal pixels (up to 128). Example with 1-byte pixels A A A B
// C: 82 A, then 01 B C.
std::size_t EncodeTgaRleRow(const std::uint8_t* row, int count, int pixelBytes, std::uint8_t* out) {
  auto same = [&](int a, int b) {
    return std::memcmp(row + a * pixelBytes, row + b * pixelBytes, pixelBytes) == 0;
  };
  std::size_t o = 0;
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 128 && same(i + run, i)) ++run;
    int n = run;
    if (run >= 2) {
      out[o++] = static_cast<std::uint8_t>(0x80 + run - 1);
      n = 1;
    } else {
      // A literal packet stops before a pixel that equals its successor, so that pair starts a
      // run. The ++j below takes in the row's last pixel.
      int j = i;
      while (j != count - 1 && !same(j, j + 1) && j - i < 127) ++j;
      // Example: for A B B, j stops at 0, giving a 1-pixel literal A before the run B B.
      if (j == count - 1) ++j;
      n = run = j - i;
      out[o++] = static_cast<std::uint8_t>(n - 1);
    }
    std::memcpy(out + o, row + i * pixelBytes, static_cast<std::size_t>(n) * pixelBytes);
    o += static_cast<std::size_t>(n) * pixelBytes;
    i += run;
  }
  return o;
}

void EncodeTga(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               const pic::TPicMask* mask, TPicWriterProgress& progress) {
  TPicPixelFormat f = picture.PixelFormat();
  // Any other pixel format writes nothing.
  if (f != TPicPixelFormat::pf24Bgr && f != TPicPixelFormat::pf1Bit) return;
  // Width and height are 16-bit fields.
  RequireSize(picture.Width(), picture.Height(), 65535, 65535, "TGA");
  std::int64_t start = stream.Position();
  // Only a mask that is not Full brings the 32-bit depth.
  bool transparent = mask != nullptr && !mask->Full();
  std::vector<TPicRGB> palette(256);

  int depth;
  int entries = 0;
  bool gray = false, mapped = false;
  std::unique_ptr<TPicBitmap> copy;
  std::unique_ptr<TPicQuantizer> quantizer;
  const TPicBitmap* work = &picture;
  // AsOneBit may return a converted copy, which copy keeps alive. Run-length packing is not used
  // at 1 bit.
  if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1) {
    depth = 1;
    gray = true;
    TPicRGB c0, c1;
    work = &AsOneBit(picture, copy, c0, c1);
    params.TgaCompressed = false;
  } else if (params.SamplesPerPixel == 1) {
    // Sixteen colours are stored one index a byte with a map of 16 entries: readers take
    // colour-mapped pixels of 8 bits, not 4. Depths other than 1 and 4 write 8 bits.
    depth = 8;
    // Any BitsPerSample other than 4 asks for 256 colours.
    int colours = params.BitsPerSample == 4 ? 16 : 256;
    // Gray needs 256 levels, so sixteen colours are always colour-mapped.
    gray = colours == 256 && params.TgaGray;
    mapped = !gray;
    // A 1-bit source gets no quantizer: its indices 0 and 1 are read straight from the row, and
    // its palette is set below.
    if (f == TPicPixelFormat::pf24Bgr) {
      params.ColorMapCount = colours;
      params.ColorMap.assign(params.ColorMapCount, TPicRGB{});
      // ColorMap is handed to the quantizer and then copied into palette, which the header and the
      // gray conversion read.
      quantizer =
          std::make_unique<TPicQuantizer>(picture, params.ColorMap.data(), params.ColorMapCount);
      std::copy(params.ColorMap.begin(), params.ColorMap.end(), palette.begin());
    }
    if (colours == 16) params.TgaCompressed = false;
    if (mapped) entries = colours;
  } else {
    // The alpha comes from the mask and is added after conversion, so 32-bit rows are never
    // run-length packed.
    depth = transparent ? 32 : 24;
    if (transparent) params.TgaCompressed = false;
  }
  if (work->PixelFormat() == TPicPixelFormat::pf1Bit) {
    palette[0] = {0, 0, 0};
    palette[1] = {255, 255, 255};
  }
  bool rle = params.TgaCompressed;

  // The header's first byte counts the id plus its zero terminator, so at most 255.
  std::string id = params.TgaImageId.substr(0, 254);
  std::vector<std::uint8_t> h;
  h.push_back(static_cast<std::uint8_t>(id.size() + 1));
  h.push_back(mapped ? 1 : 0);
  // Image type 1 is colour-mapped, 3 gray and 2 true colour, plus 8 for run-length packing.
  h.push_back(static_cast<std::uint8_t>((mapped ? 1 : gray ? 3 : 2) + (rle ? 8 : 0)));
  Put16(h, 0);
  Put16(h, static_cast<unsigned>(entries));
  h.push_back(mapped ? 24 : 0);
  Put16(h, static_cast<unsigned>(params.TgaOriginX));
  Put16(h, static_cast<unsigned>(params.TgaOriginY));
  Put16(h, static_cast<unsigned>(work->Width()));
  Put16(h, static_cast<unsigned>(work->Height()));
  h.push_back(static_cast<std::uint8_t>(depth));
  // Bit 5 puts the origin at the top left, which matches the top-first row order. 0x28 also
  // declares 8 alpha bits.
  h.push_back(depth == 32 ? 0x28 : 0x20);
  h.insert(h.end(), id.begin(), id.end());
  h.push_back(0);
  for (int i = 0; i < entries; ++i) h.insert(h.end(), {palette[i].b, palette[i].g, palette[i].r});
  WriteChecked(stream, progress.Aborting, h.data(), h.size());

  int width = work->Width();
  int srcBits = work->PixelFormat() == TPicPixelFormat::pf1Bit ? 1 : 24;
  // 32-bit rows are built at 24 bits and get their alpha added below.
  int rowBits = depth == 32 ? 24 : depth;
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(width) + 8);
  std::vector<std::uint8_t> packed(9 * static_cast<std::size_t>(width) + 8);
  std::vector<std::uint8_t> withAlpha(4 * static_cast<std::size_t>(width) + 8);
  progress.Start(work->Height());
  for (int y = 0; y < work->Height(); ++y) {
    int n = ConvertRowDepth(work->ScanLine(y), row.data(), srcBits, quantizer.get(), palette.data(),
                            width, rowBits);
    // At this point 8-bit gray rows hold palette indices, and each one is replaced by the
    // luminance of its colour.
    if (gray && depth == 8)
      for (int x = 0; x < width; ++x)
        row[x] = static_cast<std::uint8_t>(RgbLuminance(palette[row[x]]));
    if (rle) {
      // 1-bit rows never reach here, because compression was switched off for them.
      std::size_t p = EncodeTgaRleRow(row.data(), width, depth == 8 ? 1 : 3, packed.data());
      WriteChecked(stream, progress.Aborting, packed.data(), p);
    } else if (depth == 32) {
      for (int x = 0; x < width; ++x) {
        std::memcpy(&withAlpha[4 * x], &row[3 * x], 3);
        withAlpha[4 * x + 3] = MaskValue(*mask, x, y);
      }
      WriteChecked(stream, progress.Aborting, withAlpha.data(),
                   4 * static_cast<std::size_t>(width));
    } else {
      WriteChecked(stream, progress.Aborting, row.data(), static_cast<std::size_t>(n));
    }
    ++progress.RowCounter;
    progress.Report();
  }

  std::vector<std::uint8_t> tail = ExtensionArea(params);
  // The footer's first field is the offset of the extension area from this picture's start. That
  // is the current position, since tail begins with the area. The developer directory offset is 0.
  Put32(tail, static_cast<std::uint32_t>(stream.Position() - start));
  Put32(tail, 0);
  const char kSignature[] = "TRUEVISION-XFILE.";
  // sizeof counts the terminator, so 18 bytes go out.
  tail.insert(tail.end(), kSignature, kSignature + sizeof kSignature);  // with its zero byte
  WriteChecked(stream, progress.Aborting, tail.data(), tail.size());
}

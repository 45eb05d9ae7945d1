/*
 * Writes a picture as a BMP file. EncodeBmp picks the bit depth from the parameter record, checks
 * the size and writes headers with zero sizes. It then writes the palette and the rows, bottom row
 * first, through WriteOneBit, WriteIndexed or WriteDirect. Finally it rewrites the headers with
 * the real sizes and returns to the end. Indexed depths leave the palette they wrote in
 * params.ColorMap, 4- and 8-bit rows may be run-length coded by EncodeRleRow, and an abort seen by
 * the progress object stops the rows.
 */
#include "writers/BmpWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "writers/PicQuantizer.h"
#include "writers/PutBytes.h"
#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// ---- run-length coding of one row ----

int PixelByte(std::uint8_t index, bool four) {
  // In 4-bit mode a run byte carries the index in both nibbles, so index 3 becomes 0x33 and the
  // run repeats one colour.
  return four ? index * 16 + index : index;
}

// The literal stretch indices[s..p), in pieces of at most 255 pixels.
int FlushLiteral(const std::uint8_t* indices, int s, int p, bool four, std::uint8_t* out) {
  int o = 0;
  while (s < p) {
    int n = std::min(255, p - s);
    // An absolute block needs at least three pixels, because a count of 0, 1 or 2 after a zero
    // byte is an escape. One pixel is therefore written as a run of one.
    if (n == 1) {
      out[o++] = 1;
      out[o++] = static_cast<std::uint8_t>(PixelByte(indices[s], four));
    } else if (n == 2 && !four) {
      out[o++] = 1;
      out[o++] = indices[s];
      out[o++] = 1;
      out[o++] = indices[s + 1];
    } else if (n == 2) {
      out[o++] = 2;
      out[o++] = static_cast<std::uint8_t>(indices[s] << 4 | indices[s + 1]);
    } else {
      out[o++] = 0;
      out[o++] = static_cast<std::uint8_t>(n);
      // Five 4-bit pixels take three bytes, and then a pad byte keeps the block at four.
      int bytes = four ? (n + 1) / 2 : n;
      for (int i = 0; i < n; ++i) {
        // An even pixel assigns a new byte holding its high nibble, so earlier buffer contents
        // never reach the low nibble the odd pixel ORs in.
        if (!four)
          out[o + i] = indices[s + i];
        else if (i % 2 == 0)
          out[o + i / 2] = static_cast<std::uint8_t>(indices[s + i] << 4);
        else
          out[o + i / 2] |= indices[s + i] & 0x0F;
      }
      o += bytes;
      // Absolute blocks keep an even length.
      if (bytes % 2 != 0) out[o++] = 0;
    }
    s += n;
  }
  return o;
}

int EncodeRleRow(const std::uint8_t* indices, int count, std::uint8_t* out, bool four) {
  // p scans the row and s marks the start of the literal stretch not yet written. In 8-bit mode,
  // 1,2,2,2,3 gives 01 01 03 02 01 03 00 00.
  int o = 0, p = 0, s = 0;
  while (p < count) {
    if (p - s > 255) {
      o += FlushLiteral(indices, s, p, four, out + o);
      s = p;
    }
    // Two equal neighbours already start a run, and any pending literal is written first.
    if (p + 1 < count && indices[p + 1] == indices[p]) {
      if (s < p) o += FlushLiteral(indices, s, p, four, out + o);
      int run = 2;
      while (p + run < count && indices[p + run] == indices[p] && run < 255) ++run;
      out[o++] = static_cast<std::uint8_t>(run);
      out[o++] = static_cast<std::uint8_t>(PixelByte(indices[p], four));
      p += run;
      s = p;
    } else {
      ++p;
    }
  }
  if (s < p) o += FlushLiteral(indices, s, p, four, out + o);
  // Every row ends with the end-of-line escape; WriteIndexed adds the end-of-bitmap escape after
  // the last one.
  out[o++] = 0;
  out[o++] = 0;
  return o;
}

// ---- headers ----

int PixelsPerMetre(int dpi) {
  // 96 dpi is 3779.53 per metre, written as 3780.
  return static_cast<int>(std::nearbyint(dpi / 2.54 * 100));
}

// compression is 0 for none, 1 for 8-bit and 2 for 4-bit run-length coding, as EncodeBmp sets it.
struct Layout {
  int bits;
  int version;
  int compression;
  std::uint32_t fileSize = 0;
  std::uint32_t pixelOffset = 0;
  std::uint32_t imageSize = 0;
};

// The file and info headers; bit count and the sizes as the layout holds them.
std::vector<std::uint8_t> Headers(const Layout& l, const TPicBitmap& picture,
                                  const TIOParamsVals& params, int bitCount) {
  std::vector<std::uint8_t> h;
  h.push_back('B');
  h.push_back('M');
  Put32(h, l.fileSize);
  Put16(h, 0);
  Put16(h, 0);
  Put32(h, l.pixelOffset);
  if (l.version == 2) {
    Put32(h, 12);
    Put16(h, picture.Width() & 0xFFFF);
    Put16(h, picture.Height() & 0xFFFF);
    Put16(h, 1);
    Put16(h, bitCount);
    return h;
  }
  // Version 3 announces 64 bytes and is padded with 24 zero bytes below to match; every other
  // version has the 40-byte header.
  Put32(h, l.version == 3 ? 64 : 40);
  Put32(h, static_cast<std::uint32_t>(picture.Width()));
  Put32(h, static_cast<std::uint32_t>(picture.Height()));
  Put16(h, 1);
  Put16(h, bitCount);
  Put32(h, l.compression);
  Put32(h, l.imageSize);
  Put32(h, static_cast<std::uint32_t>(PixelsPerMetre(params.DpiX)));
  Put32(h, static_cast<std::uint32_t>(PixelsPerMetre(params.DpiY)));
  bool indexed = l.bits <= 8;
  Put32(h, indexed ? 1u << l.bits : 0);
  Put32(h, l.bits == 32 ? 0 : 1u << l.bits);
  if (l.version == 3) h.resize(h.size() + 24, 0);
  return h;
}

// The record's palette block: 2^bits zeroed entries, left in the record after the save.
TPicRGB* NewColorMap(TIOParamsVals& params, int bits) {
  // The block has 1 << bits entries, matching the space EncodeBmp reserves for the palette.
  params.ColorMapCount = 1 << bits;
  params.ColorMap.assign(params.ColorMapCount, TPicRGB{});
  return params.ColorMap.data();
}

void WritePalette(vcl::TStream& stream, bool* aborting, const std::vector<TPicRGB>& palette,
                  bool core) {
  std::vector<std::uint8_t> bytes;
  for (const TPicRGB& c : palette) {
    // Entries go blue, green, red, with a fourth zero byte except in the 3-byte entries of version
    // 2's core format.
    bytes.insert(bytes.end(), {c.b, c.g, c.r});
    if (!core) bytes.push_back(0);
  }
  WriteChecked(stream, aborting, bytes.data(), bytes.size());
}

// Calls row(y) bottom row first, reporting before each row; stops when the flag is set.
template <class RowFn>
void ForEachRow(const TPicBitmap& picture, TPicWriterProgress& progress, RowFn row) {
  progress.Start(picture.Height());
  // k counts the rows done while y = Height - 1 - k walks up from the bottom. An abort seen at a
  // report skips that row and all rows after it.
  for (int k = 0; k < picture.Height(); ++k) {
    progress.RowCounter = k;
    progress.Report();
    if (progress.Aborted()) break;
    row(picture.Height() - 1 - k);
  }
}

// A 24-bit copy unless the picture is 24-bit already.
const TPicBitmap& As24(const TPicBitmap& picture, std::unique_ptr<TPicBitmap>& copy) {
  // The answer refers into copy when a copy is made, so copy must outlive every use of the answer.
  if (picture.PixelFormat() == TPicPixelFormat::pf24Bgr) return picture;
  copy = std::make_unique<TPicBitmap>(picture);
  copy->ConvertTo(TPicPixelFormat::pf24Bgr);
  return *copy;
}

void WriteIndexed(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
                  const Layout& l, TPicWriterProgress& progress) {
  bool four = l.bits == 4;
  int colours = 1 << l.bits;
  // An 8-bit palette picture supplies its own indices unless 4 bits are asked for and its palette
  // has more than 16 entries. Everything else goes through a 24-bit copy and the quantizer.
  bool ownIndices = picture.PixelFormat() == TPicPixelFormat::pf8Palette &&
                    (!four || picture.Palette().size() <= 16);
  std::unique_ptr<TPicBitmap> copy;
  const TPicBitmap& work = ownIndices ? picture : As24(picture, copy);
  // The quantizer gets the palette block before the palette is written, so what is written is
  // whatever the block holds once the quantizer is built.
  TPicRGB* palette = NewColorMap(params, l.bits);
  TPicQuantizer quantizer(work, palette, colours);
  WritePalette(stream, progress.Aborting, params.ColorMap, l.version == 2);

  int width = work.Width();
  std::vector<std::uint8_t> indices(width);
  // Room for a coded row: at most two bytes a pixel and the end-of-line escape.
  std::vector<std::uint8_t> out(2 * static_cast<std::size_t>(width) + 4);
  ForEachRow(work, progress, [&](int y) {
    if (ownIndices) {
      std::memcpy(indices.data(), work.ScanLine(y), width);
    } else {
      const std::uint8_t* row = work.ScanLine(y);
      for (int x = 0; x < width; ++x)
        indices[x] = static_cast<std::uint8_t>(
            quantizer.ColorToIndex({row[3 * x], row[3 * x + 1], row[3 * x + 2]}));
    }
    std::size_t n;
    if (l.compression != 0) {
      n = static_cast<std::size_t>(four ? EncodeRle4Row(indices.data(), width, out.data())
                                        : EncodeRle8Row(indices.data(), width, out.data()));
    } else if (four) {
      // Uncompressed rows are padded to 4 bytes: 5 pixels at 4 bits are 20 bits, written as 4
      // bytes, and at 8 bits they take 8 bytes.
      n = ((static_cast<std::size_t>(width) * 4 + 31) / 32) * 4;
      std::fill(out.begin(), out.begin() + n, 0);
      for (int x = 0; x < width; ++x)
        out[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? indices[x] << 4 : indices[x] & 0x0F);
    } else {
      n = ((static_cast<std::size_t>(width) * 8 + 31) / 32) * 4;
      std::fill(out.begin(), out.begin() + n, 0);
      std::memcpy(out.data(), indices.data(), width);
    }
    WriteChecked(stream, progress.Aborting, out.data(), n);
  });
  if (l.compression != 0) {
    static const std::uint8_t kEndOfBitmap[] = {0x00, 0x01};
    WriteChecked(stream, progress.Aborting, kEndOfBitmap, 2);
  }
}

void WriteOneBit(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
                 const Layout& l, TPicWriterProgress& progress) {
  TPicRGB* palette = NewColorMap(params, 1);
  palette[0] = {0, 0, 0};
  palette[1] = {255, 255, 255};
  std::unique_ptr<TPicBitmap> copy;
  const TPicBitmap* work = &picture;
  if (picture.PixelFormat() != TPicPixelFormat::pf1Bit) {
    TPicRGB c0, c1;
    // The picture's own two colours replace black and white when ToTwoColourBitmap gives a bitmap;
    // otherwise a plain 1-bit conversion keeps black and white.
    copy = ToTwoColourBitmap(picture, c0, c1);
    if (copy) {
      palette[0] = c0;
      palette[1] = c1;
    } else {
      copy = std::make_unique<TPicBitmap>(picture);
      copy->ConvertTo(TPicPixelFormat::pf1Bit);
    }
    work = copy.get();
  }
  WritePalette(stream, progress.Aborting, params.ColorMap, l.version == 2);
  ForEachRow(*work, progress, [&](int y) {
    WriteChecked(stream, progress.Aborting, work->ScanLine(y), work->RowLen());
  });
}

void WriteDirect(vcl::TStream& stream, const TPicBitmap& picture, bool writeAlpha, const Layout& l,
                 TPicWriterProgress& progress) {
  std::unique_ptr<TPicBitmap> copy;
  const TPicBitmap& work = As24(picture, copy);
  if (l.bits == 24) {
    ForEachRow(work, progress, [&](int y) {
      WriteChecked(stream, progress.Aborting, work.ScanLine(y), work.RowLen());
    });
    return;
  }
  const TPicBitmap* alpha = picture.AlphaPlane();
  // 32-bit rows need no padding at four bytes a pixel.
  std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(work.Width()));
  ForEachRow(work, progress, [&](int y) {
    const std::uint8_t* row = work.ScanLine(y);
    for (int x = 0; x < work.Width(); ++x) {
      std::memcpy(&out[4 * x], row + 3 * x, 3);
      // Alpha comes from the original picture's plane at the same place, or is 255 when alpha is
      // not asked for or the picture has no plane.
      out[4 * x + 3] = writeAlpha && alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
    }
    WriteChecked(stream, progress.Aborting, out.data(), out.size());
  });
}

}  // namespace

int EncodeRle4Row(const std::uint8_t* indices, int count, std::uint8_t* out) {
  return EncodeRleRow(indices, count, out, true);
}

int EncodeRle8Row(const std::uint8_t* indices, int count, std::uint8_t* out) {
  return EncodeRleRow(indices, count, out, false);
}

void EncodeBmp(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               bool writeAlpha, TPicWriterProgress& progress) {
  std::int64_t start = stream.Position();
  Layout l;
  // For example, 8 bits per sample, three samples and an alpha channel give 32 bits.
  l.bits = params.BitsPerSample == 1     ? 1
           : params.BitsPerSample == 4   ? 4
           : params.SamplesPerPixel == 1 ? 8
           : picture.HasAlphaChannel()   ? 32
                                         : 24;
  l.version = params.BmpVersion;
  // The OS/2 header holds 16-bit sizes; the others 32-bit ones, and the file size is 32-bit.
  const std::uint64_t rowBytes =
      (static_cast<std::uint64_t>(picture.Width()) * l.bits + 31) / 32 * 4;
  // maxRows keeps the file within the 32-bit size with 2048 bytes spare for headers and palette.
  // At width 1000 and 24 bits, rows are 3000 bytes and at most 1431655 of them are allowed.
  const std::uint64_t maxRows = (0xFFFFFFFFull - 2048) / std::max<std::uint64_t>(rowBytes, 1);
  RequireSize(picture.Width(), picture.Height(), l.version == 2 ? 65535 : INT_MAX,
              static_cast<int>(std::min<std::uint64_t>(l.version == 2 ? 65535 : INT_MAX, maxRows)),
              "BMP");
  // Run-length coding needs 4 or 8 bits and a header with a compression field, which version 2
  // lacks.
  bool rle = params.BmpCompressed && l.version != 2 && (l.bits == 4 || l.bits == 8);
  l.compression = !rle ? 0 : l.bits == 4 ? 2 : 1;

  // The sizes, offset and bit count are filled in once the pixels are written.
  std::vector<std::uint8_t> headers = Headers(l, picture, params, 0);
  // The header length depends only on the version, so the final rewrite covers exactly these
  // bytes.
  WriteChecked(stream, progress.Aborting, headers.data(), headers.size());
  std::int64_t pixelStart = start + static_cast<std::int64_t>(headers.size());
  // Skips past the palette that follows the headers: 2^bits entries of 3 or 4 bytes, for example
  // 1024 bytes at 8 bits with a 40-byte header.
  if (l.bits <= 8) pixelStart += (l.version == 2 ? 3 : 4) << l.bits;

  if (l.bits == 1)
    WriteOneBit(stream, picture, params, l, progress);
  else if (l.bits <= 8)
    WriteIndexed(stream, picture, params, l, progress);
  else
    WriteDirect(stream, picture, writeAlpha, l, progress);
  // After an abort the stream holds the zero-size headers and whatever rows were written.
  if (progress.Aborted()) return;

  std::int64_t end = stream.Position();
  l.fileSize = static_cast<std::uint32_t>(end - start);
  l.pixelOffset = static_cast<std::uint32_t>(pixelStart - start);
  l.imageSize = static_cast<std::uint32_t>(end - pixelStart);
  headers = Headers(l, picture, params, l.bits);
  // The headers are rewritten in place, and then the position goes back to the end so the caller
  // can go on writing after the file.
  stream.Seek(start, vcl::TSeekOrigin::soBeginning);
  WriteChecked(stream, progress.Aborting, headers.data(), headers.size());
  stream.Seek(end, vcl::TSeekOrigin::soBeginning);
}

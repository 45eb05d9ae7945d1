#include "writers/GifWriter.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "writers/PicQuantizer.h"
#include "writers/PictureIO.h"
#include "writers/PutBytes.h"
#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

void Report(const TPicWriterProgress& progress, int per) {
  if (progress.OnProgress) progress.OnProgress(progress.Sender, per);
}

// The picture the indices are taken from: one bit for a one-bit table, else one bit expanded,
// and formats the quantizer cannot map (gray, 48-bit, a palette with indices beyond the
// table) as 24 bits.
const TPicBitmap& WorkingBitmap(const TPicBitmap& picture, int bits, int colours,
                                std::unique_ptr<TPicBitmap>& copy) {
  TPicPixelFormat format = picture.PixelFormat();
  if (bits == 1) {
    if (format == TPicPixelFormat::pf1Bit) return picture;
    TPicRGB colour0, colour1;
    copy = ToTwoColourBitmap(picture, colour0, colour1);
    if (!copy) {
      copy = std::make_unique<TPicBitmap>(picture);
      copy->ConvertTo(TPicPixelFormat::pf1Bit);
    }
    return *copy;
  }
  bool fits = format == TPicPixelFormat::pf24Bgr;
  if (format == TPicPixelFormat::pf8Palette) {
    fits = true;
    for (int y = 0; y < picture.Height() && fits; ++y) {
      const std::uint8_t* row = picture.ScanLine(y);
      fits = std::all_of(row, row + picture.Width(), [&](std::uint8_t i) { return i < colours; });
    }
  }
  if (fits) return picture;
  copy = std::make_unique<TPicBitmap>(picture);
  copy->ConvertTo(TPicPixelFormat::pf24Bgr);
  return *copy;
}

// The table index of a colour: the quantizer's for a 24-bit picture, else the nearest entry.
// A colour missing from an exact palette also takes the nearest entry.
int IndexOf(TPicRGB colour, const TPicBitmap& work, const TPicQuantizer* quantizer,
            const std::vector<TPicRGB>& palette, int colours) {
  int index = -1;
  if (quantizer != nullptr && work.PixelFormat() == TPicPixelFormat::pf24Bgr)
    index = quantizer->ColorToIndex(colour);
  if (index < 0) index = NearestPaletteIndex(palette.data(), colours, ColorKey(colour));
  return index;
}

}  // namespace

void EncodeGif(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress) {
  // The screen and the image hold 16-bit sizes.
  RequireSize(picture.Width(), picture.Height(), 65535, 65535, "GIF");
  Report(progress, 0);
  if (progress.Aborted()) return;

  // The screen descriptor holds the table size in three bits.
  const int bits = std::clamp(params.BitsPerSample, 1, 8);
  const bool hasAlpha = picture.HasAlphaChannel();
  int colours = 1 << bits;
  if (hasAlpha) {
    // The last entry is the transparent one.
    --colours;
    params.GifTransparent = true;
  }
  std::unique_ptr<TPicBitmap> copy;
  const TPicBitmap& work = WorkingBitmap(picture, bits, colours, copy);
  const TPicBitmap* alpha = picture.AlphaPlane();
  const int width = work.Width();
  const int height = work.Height();

  std::vector<TPicRGB> palette(std::size_t{1} << bits);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  std::unique_ptr<TPicQuantizer> quantizer;
  auto transparentAt = [&](int x, int y) { return hasAlpha && alpha->ScanLine(y)[x] != 255; };
  if (work.PixelFormat() == TPicPixelFormat::pf1Bit) {
    // Black for the darker colour, white for the other. With an alpha channel the white entry
    // is the transparent one, so pixels that are not opaque take it.
    palette[1] = {255, 255, 255};
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = work.ScanLine(y);
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x)
        out[x] = transparentAt(x, y) ? 1 : (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
  } else {
    quantizer = std::make_unique<TPicQuantizer>(work, palette.data(), colours);
    const bool ownIndices = work.PixelFormat() == TPicPixelFormat::pf8Palette;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = work.ScanLine(y);
      std::uint8_t* out = indices.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        if (transparentAt(x, y))
          out[x] = static_cast<std::uint8_t>(colours);
        else if (ownIndices)
          out[x] = row[x];
        else
          out[x] = static_cast<std::uint8_t>(
              quantizer->ColorToIndex({row[3 * x], row[3 * x + 1], row[3 * x + 2]}));
      }
    }
    if (hasAlpha) palette[colours] = {};
  }

  Report(progress, 30);
  if (progress.Aborted()) return;

  const int background = IndexOf(params.GifBackground, work, quantizer.get(), palette, colours);
  const int transparent =
      hasAlpha ? colours
               : IndexOf(params.GifTransparentColor, work, quantizer.get(), palette, colours);
  std::vector<std::uint8_t> head(
      params.GifVersion.begin(),
      params.GifVersion.begin() + std::min<std::size_t>(params.GifVersion.size(), 6));
  head.resize(6, 0);
  Put16(head, static_cast<unsigned>(width));
  Put16(head, static_cast<unsigned>(height));
  head.push_back(static_cast<std::uint8_t>(0x80 + (bits - 1) * 16 + (bits - 1)));
  head.push_back(static_cast<std::uint8_t>(background));
  head.push_back(0);
  for (const TPicRGB& c : palette) head.insert(head.end(), {c.r, c.g, c.b});
  head.insert(head.end(), {0x21, 0xF9, 0x04});
  head.push_back(static_cast<std::uint8_t>((params.GifDisposalMethod & 7) * 4 +
                                           (params.GifTransparent ? 1 : 0)));
  Put16(head, static_cast<unsigned>(params.GifDelayTime));
  head.push_back(static_cast<std::uint8_t>(transparent));
  head.push_back(0);
  head.push_back(0x2C);
  Put16(head, static_cast<unsigned>(params.GifXPos));
  Put16(head, static_cast<unsigned>(params.GifYPos));
  Put16(head, static_cast<unsigned>(width));
  Put16(head, static_cast<unsigned>(height));
  head.push_back(params.GifInterlaced ? 0x40 : 0);
  WriteChecked(stream, progress.Aborting, head.data(), head.size());

  Report(progress, 70);
  if (progress.Aborted()) return;
  if (params.GifLzwCompression == nullptr) {
    progress.Abort();
    return;
  }
  params.GifLzwCompression(stream, height, width, bits, indices.data(), params.GifInterlaced);

  std::vector<std::uint8_t> tail = {0x21, 0xFE};
  for (const std::string& text : params.GifComments) {
    // Long texts go over several sub-blocks; an empty one would end the extension early.
    for (std::size_t at = 0; at < text.size(); at += 255) {
      std::size_t n = std::min<std::size_t>(255, text.size() - at);
      tail.push_back(static_cast<std::uint8_t>(n));
      tail.insert(tail.end(), text.begin() + at, text.begin() + at + n);
    }
  }
  // A comment extension without text is left out: giflib's readers refuse one.
  if (tail.size() == 2)
    tail.clear();
  else
    tail.push_back(0x00);
  tail.push_back(0x3B);
  WriteChecked(stream, progress.Aborting, tail.data(), tail.size());
  Report(progress, 100);
}

void EncodeGifToFile(const std::string& fileName, const TPicBitmap& picture, TIOParamsVals& params,
                     TPicWriterProgress& progress) {
  // Like every save: the old file stays until the new one is complete.
  TPicWideFileStream stream(fileName, vcl::fmCreate);
  EncodeGif(stream, picture, params, progress);
  if (!progress.Aborted() || stream.WriteError() != 0) stream.Commit();
}

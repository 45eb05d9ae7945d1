/*
 * Writes a Windows icon file holding several resampled copies of one picture. EncodeIco writes the
 * six-byte header and skips room for the sixteen-byte directory records. For each requested size
 * it resamples the picture (SourceBitmap, then Resample) and writes a 40-byte bitmap header
 * (InfoHeader), the palette and XOR rows (WriteColours) and the AND mask (WriteMask). The records
 * it collects are written back into the skipped room last (Directory), so the stream must be
 * seekable. The record passed through the calls gives the bit count for entries of 0 and the
 * resolution, and receives the last palette built.
 */
#include "writers/IcoWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/picture/PictureProc.h"
#include "platform/vcl/SysUtils.h"
#include "writers/PicQuantizer.h"
#include "writers/PutBytes.h"
#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

void Write(vcl::TStream& stream, const std::vector<std::uint8_t>& bytes) {
  stream.Write(bytes.data(), bytes.size());
}

// The bits per pixel of an image from its bit count entry; 0 takes them from the record.
int ImageBits(int entry, const TIOParamsVals& params) {
  // Entries other than 0, 1, 4, 8 and 32 give 24, so 16 and 24 both write a 24-bit image.
  switch (entry) {
    case 1:
    case 4:
    case 8:
    case 32:
      return entry;
    // EncodeIco sets the record to one one-bit sample for any picture that is not 24-bit BGR, so
    // such pictures get 1 here; otherwise 3 samples of 8 bits give 24, 4 give 32, and any other
    // combination gives 8.
    case 0: {
      int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
      if (spp == 1 && bps == 1) return 1;
      if (spp == 1 && bps == 4) return 4;
      if (spp == 3 && bps == 8) return 24;
      if (spp == 4 && bps == 8) return 32;
      return 8;
    }
    default:
      return 24;
  }
}

// The picture as the resampler takes it: blue, green, red and, when it has an alpha channel,
// the alpha value in a fourth byte, so that the alpha is resampled with the colours.
vcl::TBitmap SourceBitmap(const TPicBitmap& picture) {
  const TPicBitmap* alpha = picture.AlphaPlane();
  const int channels = alpha != nullptr ? 4 : 3;
  vcl::TBitmap source(picture.Width(), picture.Height(),
                      alpha != nullptr ? vcl::TPixelFormat::pf32bit : vcl::TPixelFormat::pf24bit);
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* out = source.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x, out += channels) {
      TPicRGB c = picture.Pixel(x, y);
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
      if (alpha != nullptr) out[3] = alpha->ScanLine(y)[x];
    }
  }
  return source;
}

// One resampled image: its colours as a 24-bit picture and its alpha values (255 without an
// alpha channel).
struct Image {
  TPicBitmap colours;
  std::vector<std::uint8_t> alpha;
  std::uint8_t Alpha(int x, int y) const {
    return alpha[static_cast<std::size_t>(y) * colours.Width() + x];
  }
};

// Copies the source and resamples the copy in place, then splits each pixel into three colour
// bytes and, when the result is 32-bit, an alpha byte; alpha stays 255 for a 24-bit result.
Image Resample(const vcl::TBitmap& source, TIconSize size, pic::TResampleFilter filter) {
  vcl::TBitmap resampled;
  resampled.Assign(source);
  pic::TPictureProc(&resampled).Resample(size.Width, size.Height, filter);
  const int w = resampled.Width(), h = resampled.Height();
  const int channels = resampled.PixelFormat() == vcl::TPixelFormat::pf32bit ? 4 : 3;
  Image image{TPicBitmap(w, h, TPicPixelFormat::pf24Bgr),
              std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 255)};
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = resampled.ScanLine(y);
    std::uint8_t* out = image.colours.ScanLine(y);
    for (int x = 0; x < w; ++x, in += channels, out += 3) {
      std::memcpy(out, in, 3);
      if (channels == 4) image.alpha[static_cast<std::size_t>(y) * w + x] = in[3];
    }
  }
  return image;
}

// Bit x of a one-bit row, most significant bit first.
void SetBit(std::uint8_t* row, int x) {
  // x = 10 lands in byte 1 with the mask 0x80 >> 2 = 0x20.
  row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

// The one-bit rows of an image, 1 white. A one-bit picture stays as it was (nearest-pixel
// resampling kept its black and white); a picture of two colours gives the darker black;
// others go by the threshold of their average.
std::unique_ptr<TPicBitmap> OneBit(const TPicBitmap& colours, bool fromOneBit) {
  if (fromOneBit) {
    auto bits =
        std::make_unique<TPicBitmap>(colours.Width(), colours.Height(), TPicPixelFormat::pf1Bit);
    for (int y = 0; y < colours.Height(); ++y)
      for (int x = 0; x < colours.Width(); ++x)
        if (pic::GrayOf(colours.Pixel(x, y)) >= 128) SetBit(bits->ScanLine(y), x);
    return bits;
  }
  TPicRGB colour0, colour1;
  std::unique_ptr<TPicBitmap> bits = ToTwoColourBitmap(colours, colour0, colour1);
  // When ToTwoColourBitmap returns no bitmap, a copy of the colours is converted to one bit
  // instead.
  if (!bits) {
    bits = std::make_unique<TPicBitmap>(colours);
    bits->ConvertTo(TPicPixelFormat::pf1Bit);
  }
  return bits;
}

// Builds the 40-byte information header of one image. The height is doubled because the XOR rows
// and the AND mask are stacked, and resolution is in pixels per metre: 300 dpi gives 300 / 2.54 *
// 100 = 11811.02, rounded to 11811.
std::vector<std::uint8_t> InfoHeader(const Image& image, int bits, const TIOParamsVals& params) {
  const int w = image.colours.Width(), h = image.colours.Height();
  std::vector<std::uint8_t> b;
  Put32(b, 40);
  Put32(b, static_cast<std::uint32_t>(w));
  Put32(b, static_cast<std::uint32_t>(2 * h));
  Put16(b, 1);
  Put16(b, static_cast<unsigned>(bits));
  Put32(b, 0);
  std::size_t xorRow = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  std::size_t andRow = ((static_cast<std::size_t>(w) + 31) / 32) * 4;
  // The image size is left 0 for 24 and 32 bits; for a palette image it is h times the two padded
  // row sizes, so 32 x 32 at 4 bits gives 32 * (16 + 4) = 640.
  Put32(b, bits >= 24 ? 0 : static_cast<std::uint32_t>(h * (xorRow + andRow)));
  Put32(b, static_cast<std::uint32_t>(vcl::RoundEven(params.DpiX / 2.54 * 100)));
  Put32(b, static_cast<std::uint32_t>(vcl::RoundEven(params.DpiY / 2.54 * 100)));
  Put32(b, 0);
  Put32(b, 0);
  return b;
}

// Palette and XOR rows, bottom row first.
void WriteColours(vcl::TStream& stream, const Image& image, int bits, bool hasAlpha,
                  bool fromOneBit, TIOParamsVals& params) {
  const TPicBitmap& colours = image.colours;
  const int w = colours.Width(), h = colours.Height();
  // 32-bit rows need no padding; other rows round w * bits up to whole 32-bit words.
  std::vector<std::uint8_t> row(bits == 32 ? static_cast<std::size_t>(w) * 4
                                           : ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4);
  if (bits == 24 || bits == 32) {
    for (int y = h - 1; y >= 0; --y) {
      const std::uint8_t* in = colours.ScanLine(y);
      if (bits == 24) {
        std::memcpy(row.data(), in, row.size());
      } else {
        for (int x = 0; x < w; ++x) {
          std::memcpy(&row[4 * x], in + 3 * x, 3);
          row[4 * x + 3] = image.Alpha(x, y);
        }
      }
      Write(stream, row);
    }
    return;
  }
  if (bits == 1) {
    // Two palette entries as blue, green, red, reserved: black at index 0 and white at index 1,
    // matching OneBit's set bits for white.
    Write(stream, {0, 0, 0, 0, 255, 255, 255, 0});
    std::unique_ptr<TPicBitmap> oneBit = OneBit(colours, fromOneBit);
    for (int y = h - 1; y >= 0; --y) {
      std::memcpy(row.data(), oneBit->ScanLine(y), row.size());
      Write(stream, row);
    }
    return;
  }
  // Entry 0 is the transparent one; the quantizer's colours follow it.
  const int entries = 1 << bits;
  // The record is left holding this palette, so after several palette images it has the last one.
  params.ColorMapCount = entries;
  params.ColorMap.assign(entries, TPicRGB{});
  // The quantizer fills the first entries - 1 slots of ColorMap; the palette written shifts them
  // up by one behind the zero entry, so 16 entries at 4 bits give 15 picture colours.
  TPicQuantizer quantizer(colours, params.ColorMap.data(), entries - 1);
  std::vector<std::uint8_t> palette(4, 0);
  for (int i = 0; i < entries - 1; ++i) {
    const TPicRGB& c = params.ColorMap[i];
    palette.insert(palette.end(), {c.b, c.g, c.r, 0});
  }
  Write(stream, palette);
  for (int y = h - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    const std::uint8_t* in = colours.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Pixels not fully opaque take entry 0 and get their mask bit in WriteMask; the others take
      // the quantizer's index plus one.
      int index = hasAlpha && image.Alpha(x, y) < 255
                      ? 0
                      : quantizer.ColorToIndex({in[3 * x], in[3 * x + 1], in[3 * x + 2]}) + 1;
      // At 4 bits, even x goes in the high nibble: x = 5 sets the low nibble of row[2].
      if (bits == 8)
        row[x] = static_cast<std::uint8_t>(index);
      else
        row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
    }
    Write(stream, row);
  }
}

// The AND mask, bottom row first: set where a palette or 32-bit image is not opaque.
void WriteMask(vcl::TStream& stream, const Image& image, int bits, bool hasAlpha) {
  const int w = image.colours.Width(), h = image.colours.Height();
  std::vector<std::uint8_t> row(((static_cast<std::size_t>(w) + 31) / 32) * 4);
  for (int y = h - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    // 24-bit images always get a clear mask, and so does every image of a picture without an alpha
    // channel.
    if (bits != 24 && hasAlpha)
      for (int x = 0; x < w; ++x)
        if (image.Alpha(x, y) < 255) SetBit(row.data(), x);
    Write(stream, row);
  }
}

// One directory record; a zero record (bits 0) stands for an image that was not written.
struct DirectoryEntry {
  TIconSize size;
  int bits = 0;
  std::uint32_t bytes = 0;
  std::uint32_t offset = 0;
};

// Builds the sixteen-byte directory records. A side of 256 stored in a byte becomes 0. The colour
// count is 1 << bits capped at 255: 1 and 4 bits give 2 and 16, and 8 bits gives 255. It is 0 for
// 24 bits, 32 bits and unwritten records, and only the 24- and 32-bit records carry planes and a
// bit count.
std::vector<std::uint8_t> Directory(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::uint8_t> b;
  for (const DirectoryEntry& e : entries) {
    const bool direct = e.bits == 24 || e.bits == 32;
    b.push_back(static_cast<std::uint8_t>(e.size.Width));
    b.push_back(static_cast<std::uint8_t>(e.size.Height));
    b.push_back(static_cast<std::uint8_t>(direct || e.bits == 0 ? 0 : std::min(1 << e.bits, 255)));
    b.push_back(0);
    Put16(b, direct ? 1 : 0);
    Put16(b, direct ? static_cast<unsigned>(e.bits) : 0);
    Put32(b, e.bytes);
    Put32(b, e.offset);
  }
  return b;
}

}  // namespace

void EncodeIco(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               const int* bitCounts, const TIconSize* sizes, int count,
               TPicWriterProgress& progress) {
  // At most sixteen images, as many as the record's icon arrays hold; a negative count writes a
  // header with no images.
  count = std::clamp(count, 0, 16);
  RequireSize(picture.Width(), picture.Height(), INT_MAX, INT_MAX, "ICO");
  // The directory holds each side in a byte, 0 standing for 256.
  for (int i = 0; i < count; ++i)
    if (sizes[i].Width < 1 || sizes[i].Width > 256 || sizes[i].Height < 1 || sizes[i].Height > 256)
      throw EPicSizeError("An icon image is 1 x 1 to 256 x 256 pixels; asked for " +
                          std::to_string(sizes[i].Width) + " x " + std::to_string(sizes[i].Height) +
                          ".");
  // Offsets are taken from here, so an icon written inside a larger stream still points at its own
  // images.
  const std::int64_t start = stream.Position();
  std::vector<std::uint8_t> header;
  Put16(header, 0);
  Put16(header, 1);
  Put16(header, static_cast<unsigned>(count));
  Write(stream, header);
  const std::int64_t directoryAt = stream.Position();
  // Leaves room for the directory, which is filled in once the images' sizes and offsets are
  // known; with two images the first image starts 6 + 32 = 38 bytes after start.
  stream.Seek(16 * count, vcl::TSeekOrigin::soCurrent);

  params.ColorMap.clear();
  params.ColorMapCount = 0;
  // A one-bit picture is resampled by nearest pixel, so its pixels stay black or white and OneBit
  // can threshold them directly.
  const bool fromOneBit = picture.PixelFormat() == TPicPixelFormat::pf1Bit;
  if (picture.PixelFormat() != TPicPixelFormat::pf24Bgr) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }

  progress.Start(count);
  // The picture is converted once and then resampled for each size.
  const vcl::TBitmap source = SourceBitmap(picture);
  const bool hasAlpha = picture.HasAlphaChannel();
  // Images not written (the writer was stopped) keep zero entries.
  std::vector<DirectoryEntry> entries(count);
  for (int i = 0; i < count; ++i) {
    if (progress.OnProgress)
      progress.OnProgress(progress.Sender, static_cast<int>(i * 100.0 / count));
    if (progress.Aborted()) break;
    const Image image =
        Resample(source, sizes[i],
                 fromOneBit ? pic::TResampleFilter::rfNone : pic::TResampleFilter::rfTriangle);
    const std::int64_t imageAt = stream.Position();
    const int bits = ImageBits(bitCounts[i], params);
    Write(stream, InfoHeader(image, bits, params));
    WriteColours(stream, image, bits, hasAlpha, fromOneBit, params);
    WriteMask(stream, image, bits, hasAlpha);
    // Offsets count from the icon's first byte, the file's start when saving.
    entries[i] = {sizes[i], bits, static_cast<std::uint32_t>(stream.Position() - imageAt),
                  static_cast<std::uint32_t>(imageAt - start)};
  }

  const std::int64_t end = stream.Position();
  stream.Seek(directoryAt, vcl::TSeekOrigin::soBeginning);
  Write(stream, Directory(entries));
  // The stream is put back after the last image, so the caller continues from the icon's end.
  stream.Seek(end, vcl::TSeekOrigin::soBeginning);
}

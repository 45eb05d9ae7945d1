/*
 * Writes one page of a little-endian TIFF, either as a new file or linked into an existing one.
 * Prepare settles photometric, bits, samples and compression in params and returns a Page.
 * WritePage adds the tags and, through EncodeTiffStrips or WriteOldJpeg, the pixel data.
 * TTiffEntries writes each out-of-line value and strip to the stream at once and keeps the 12-byte
 * entries until WriteIfd. Because the IFD comes last, EncodeTiff first writes eight placeholder
 * bytes (or finds the link to patch when appending) and only then points the header or link at the
 * IFD. Offsets are relative to the stream position where the file starts.
 */
#include "writers/TiffWriter.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "writers/ExifBlock.h"
#include "writers/JpegWriter.h"
#include "writers/PicQuantizer.h"
#include "writers/PutBytes.h"
#include "writers/TiffLzw.h"
#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// Reads a little-endian 32-bit value, as found in the II files FindLink accepts.
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// What the samples of a page mean; tag 262 follows from it.
enum class Kind { WhiteIsZero, BlackIsZero, Rgb, Palette, Separated, YCbCr };

int PhotometricOf(Kind kind) {
  switch (kind) {
    case Kind::WhiteIsZero:
      return 0;
    case Kind::BlackIsZero:
      return 1;
    case Kind::Palette:
      return 3;
    case Kind::Separated:
      return 5;
    case Kind::YCbCr:
      return 6;
    default:
      return 2;
  }
}

// The values of the compression tag (259) as the file holds them.
constexpr std::uint16_t kNone = 1, kLzw = 5, kOldJpeg = 6, kJpeg = 7, kPackBits = 32773,
                        kDeflate = 32946;
// The target uncompressed size of a strip, 512 KiB.
constexpr std::int64_t kStripBytes = 524288;

// One page's decisions, made from the picture and the normalised record.
struct Page {
  std::unique_ptr<TPicBitmap> copy;
  const TPicBitmap* work = nullptr;
  bool oneBit = false;
  Kind kind = Kind::Rgb;
  std::uint16_t compression = kNone;
  int predictor = 1;
  bool alpha = false;
  TTiffLzwProc lzw = nullptr;
  int jpegQuality = 80;
  int jpegSpace = 2;
  std::vector<TPicRGB> palette;
  std::unique_ptr<TPicQuantizer> quantizer;
};

Page Prepare(const TPicBitmap& picture, TIOParamsVals& params) {
  int& bps = params.BitsPerSample;
  int& spp = params.SamplesPerPixel;
  std::uint8_t& pi = params.TiffPhotometric;
  std::uint8_t& c = params.TiffCompression;
  Page page;
  bool oneBitAsked = bps == 1 && spp == 1;
  // A one-bit request turns any other picture into a two-colour copy, falling back to a plain
  // conversion when ToTwoColourBitmap gives nothing.
  if (oneBitAsked && picture.PixelFormat() != TPicPixelFormat::pf1Bit) {
    TPicRGB colour0, colour1;
    page.copy = ToTwoColourBitmap(picture, colour0, colour1);
    if (!page.copy) {
      page.copy = std::make_unique<TPicBitmap>(picture);
      page.copy->ConvertTo(TPicPixelFormat::pf1Bit);
    }
  } else if (!oneBitAsked && picture.PixelFormat() != TPicPixelFormat::pf24Bgr) {
    // One-bit pictures, and the formats this system never hands over, go as 24-bit.
    page.copy = std::make_unique<TPicBitmap>(picture);
    page.copy->ConvertTo(TPicPixelFormat::pf24Bgr);
  }
  // Every later step reads work, never picture, so copy must live as long as the Page.
  page.work = page.copy ? page.copy.get() : &picture;
  page.oneBit = page.work->PixelFormat() == TPicPixelFormat::pf1Bit;

  if (spp == 1 && ((bps >= 2 && bps <= 8) || bps == 16)) {
    // Example: 4 bits give 16 entries, and 16 bits give 256, which RowBytes writes as index x 257.
    int n = std::min(1 << bps, 256);
    page.palette.assign(n, TPicRGB{});
    page.quantizer = std::make_unique<TPicQuantizer>(*page.work, page.palette.data(), n);
    // Indexed samples are compressed only with LZW, PackBits or Zip. Any other choice, JPEG
    // included, becomes uncompressed.
    if (c != tiff_compression::Lzw && c != tiff_compression::PackBits && c != tiff_compression::Zip)
      c = tiff_compression::None;
    // An all-gray palette is written as black-is-zero and any other palette as palette colour. A
    // 16-bit palette page drops to 8 bits.
    if (page.quantizer->AllGray()) {
      pi = 1;
    } else {
      pi = 3;
      if (bps == 16) bps = 8;
    }
  }
  // The next lines turn requests the writer cannot honour into RGB or gray: a palette with several
  // samples, more than 8 bits with several samples, 8-bit gray with three samples, and one-bit
  // RGB.
  if (pi == 3 && spp > 1) pi = 2;
  if (bps > 8 && spp != 1) {
    spp = 3;
    bps = 8;
    pi = 2;
  }
  if ((pi == 0 || pi == 1) && bps == 8 && spp == 3) pi = 2;
  if (pi == 2 && spp == 1 && bps == 1) pi = 1;
  if (page.oneBit) {
    // Two levels are always black is zero (a palette left by an earlier save included), and
    // a JPEG stream cannot hold them: written uncompressed, as palette pictures are.
    if (pi != 0 && pi != 1) pi = 1;
    if (c == tiff_compression::OldJpeg || c == tiff_compression::Jpeg) c = tiff_compression::None;
  }
  // No colour conversion to CMYK or CIELab here: those pages are written as RGB.
  if (pi == 5 || pi == 7) pi = 2;
  if (pi == 6 && c != 7) pi = 2;
  // RGB writes at most three colour samples. Alpha is decided separately below.
  if (pi == 2 && spp > 3) spp = 3;

  if (pi == 0 || pi == 1)
    page.kind = Kind::BlackIsZero;
  else if (pi == 3)
    page.kind = Kind::Palette;
  else
    page.kind = Kind::Rgb;
  // Indices need a palette; without one the samples are written as they are.
  if (!page.oneBit && !page.quantizer &&
      (page.kind == Kind::Palette || page.kind == Kind::BlackIsZero)) {
    // Example: one sample of 12 bits gets no quantizer, so a palette request falls back to RGB.
    page.kind = Kind::Rgb;
    pi = 2;
  }

  switch (c) {
    case tiff_compression::Lzw:
      // A coder set in params replaces TiffLzwCompress. Horizontal differencing (predictor 2) is
      // requested with LZW and may be dropped below.
      page.lzw = params.TiffLzwCompression != nullptr ? params.TiffLzwCompression : TiffLzwCompress;
      page.compression = kLzw;
      page.predictor = 2;
      break;
    case tiff_compression::OldJpeg:
    case tiff_compression::Jpeg:
      page.jpegQuality = params.TiffJpegQuality;
      page.jpegSpace = params.TiffJpegColorSpace;
      if (c == tiff_compression::OldJpeg) {
        // Readers take old-style JPEG for YCbCr whatever the tags say (libtiff for RGB, Pillow
        // for gray too) and libtiff has no CMYK in it: RGB, and YCCK written as RGB, go as
        // YCbCr; gray and CMYK keep their samples in new-style JPEG.
        if (page.jpegSpace == 0 || page.jpegSpace == 4) page.jpegSpace = 2;
        if (page.jpegSpace == 1 || page.jpegSpace == 3) c = tiff_compression::Jpeg;
      }
      page.compression = c == tiff_compression::OldJpeg ? kOldJpeg : kJpeg;
      // The JPEG colour space decides the kind, overriding what the lines above chose. An unknown
      // space writes RGB with space 0.
      switch (page.jpegSpace) {
        case 1:
          page.kind = Kind::BlackIsZero;
          break;
        case 2:
          page.kind = Kind::YCbCr;
          break;
        case 3:
          page.kind = Kind::Separated;
          break;
        default:
          page.kind = Kind::Rgb;
          page.jpegSpace = 0;
          break;
      }
      break;
    case tiff_compression::PackBits:
      page.compression = kPackBits;
      break;
    case tiff_compression::Zip:
    case tiff_compression::Deflate:
      page.compression = kDeflate;
      break;
    default:
      // 1 to 4 ask for the fax coders, which this build does not have: such pages are written
      // uncompressed.
      page.compression = kNone;
      break;
  }
  // RowBytes differences 3-byte pixels, so the predictor survives only for 8-bit direct pages
  // without alpha.
  if (!(bps == 8 && (spp == 1 || spp == 3) && page.kind != Kind::Palette &&
        page.kind != Kind::BlackIsZero && !page.work->HasAlphaChannel()))
    page.predictor = 1;
  // Alpha becomes a fourth sample only on RGB pages whose alpha is not Full, and only when they
  // are uncompressed, LZW or PackBits.
  page.alpha =
      page.work->HasAlphaChannel() && !page.work->Full() && page.kind == Kind::Rgb &&
      (page.compression == kNone || page.compression == kLzw || page.compression == kPackBits);
  return page;
}

// One row of samples as the page stores them; returns the byte count.
std::size_t RowBytes(const Page& page, int bps, int y, std::uint8_t* out) {
  const TPicBitmap& work = *page.work;
  int width = work.Width();
  const std::uint8_t* src = work.ScanLine(y);
  // One-bit rows are copied as stored, high bit first.
  if (page.oneBit) {
    std::size_t n = (static_cast<std::size_t>(width) + 7) / 8;
    std::memcpy(out, src, n);
    return n;
  }
  if (page.kind == Kind::Palette || page.kind == Kind::BlackIsZero) {
    if (bps == 8 || bps == 16) {
      std::uint8_t* p = out;
      for (int x = 0; x < width; ++x, src += 3) {
        // Work is 24-bit here, so each pixel is three bytes, which the quantizer matches to a
        // palette index.
        int index = page.quantizer->ColorToIndex({src[0], src[1], src[2]});
        if (bps == 8) {
          *p++ = static_cast<std::uint8_t>(index);
        } else {
          // Example: index 3 becomes 771 (0x0303), stored low byte first, so indices 0 to 255 span
          // 0 to 65535.
          unsigned v = static_cast<unsigned>(index) * 257u;
          *p++ = static_cast<std::uint8_t>(v);
          *p++ = static_cast<std::uint8_t>(v >> 8);
        }
      }
      return static_cast<std::size_t>(p - out);
    }
    std::size_t n = (static_cast<std::size_t>(width) * bps + 7) / 8;
    std::memset(out, 0, n);
    for (int x = 0; x < width; ++x, src += 3) {
      unsigned index =
          static_cast<unsigned>(page.quantizer->ColorToIndex({src[0], src[1], src[2]}));
      // Example: at 2 bits, pixel 3 takes bits 1 and 0 of byte 0. At 3 bits, pixel 2 takes the two
      // lowest bits of byte 0 and the top bit of byte 1.
      std::size_t bit = static_cast<std::size_t>(x) * bps;
      // Packed from the high bit down; an index never crosses a byte for 1, 2, 4 bits, and the
      // others are spread bit by bit.
      for (int b = bps - 1; b >= 0; --b, ++bit)
        if (index >> b & 1) out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    return n;
  }
  const std::uint8_t* alpha = page.alpha ? work.AlphaPlane()->ScanLine(y) : nullptr;
  std::uint8_t* p = out;
  // BGR scan lines are reordered to RGB, with the alpha byte after each pixel when alpha is on.
  for (int x = 0; x < width; ++x, src += 3) {
    *p++ = src[2];
    *p++ = src[1];
    *p++ = src[0];
    if (alpha != nullptr) *p++ = alpha[x];
  }
  // Differencing runs from the right so that each byte subtracts its neighbour's original value,
  // and the first pixel stays as it is. Example: 10 20 30 12 25 33 becomes 10 20 30 2 5 3.
  if (page.predictor == 2)
    for (std::size_t i = static_cast<std::size_t>(width) * 3; i-- > 3;)
      out[i] = static_cast<std::uint8_t>(out[i] - out[i - 3]);
  return static_cast<std::size_t>(p - out);
}

}  // namespace

// A repeat packet holds 1 - run and one byte, for runs of 4 to 128. Other bytes gather into
// literal packets of up to 128 bytes with a count of length - 1. Example: five 7s give FC 07, and
// the bytes 1 2 give 01 01 02.
void PackBitsRow(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out.push_back(static_cast<std::uint8_t>(literal.size() - 1));
    out.insert(out.end(), literal.begin(), literal.end());
    literal.clear();
  };
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    // Runs of 2 or 3 stay literal: one byte is taken, and the next byte is examined again on the
    // following pass.
    if (run >= 4) {
      flush();
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[i]);
      i += run;
    } else {
      if (literal.size() == 128) flush();
      literal.push_back(row[i++]);
    }
  }
  flush();
}

namespace {

// A zlib stream over the output, finished by Finish; freed in any case.
class Deflater {
 public:
  Deflater(vcl::TStream& stream, int zipLevel) : stream_(stream) {
    // Level 0 means fastest (1), 2 means best (9), and anything else uses zlib's default.
    int level = zipLevel == 0 ? 1 : zipLevel == 2 ? 9 : Z_DEFAULT_COMPRESSION;
    // A failed init throws with open_ still false, so the destructor skips deflateEnd.
    if (deflateInit(&z_, level) != Z_OK) throw std::bad_alloc();
    open_ = true;
  }
  ~Deflater() {
    if (open_) deflateEnd(&z_);
  }
  // Each pass empties the 64 KiB output buffer into the stream, so input of any length is taken.
  void Write(const std::uint8_t* bytes, std::size_t n) {
    z_.next_in = const_cast<Bytef*>(bytes);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0) Run(Z_NO_FLUSH);
  }
  void Finish() {
    // Z_FINISH is repeated until zlib reports the stream complete, and then the zlib state is
    // released.
    while (Run(Z_FINISH) != Z_STREAM_END) {
    }
    deflateEnd(&z_);
    open_ = false;
  }

 private:
  int Run(int flush) {
    std::uint8_t buffer[65536];
    z_.next_out = buffer;
    z_.avail_out = sizeof buffer;
    int result = deflate(&z_, flush);
    stream_.Write(buffer, sizeof buffer - z_.avail_out);
    return result;
  }
  vcl::TStream& stream_;
  z_stream z_{};
  bool open_ = false;
};

// The strip state of the LZW coder, freed when a strip is given up half way.
struct LzwStrip {
  TTiffLzwState* state = nullptr;
  // A strip that ends normally has already had its state freed and cleared by the coder, so only
  // an abandoned strip is freed here.
  ~LzwStrip() { FreeTiffLzwState(state); }
};

void WriteJpegStrip(vcl::TStream& stream, const Page& page, TPicWriterProgress& progress) {
  // A fresh record carries only the quality and colour space, so no other JPEG setting from params
  // reaches the strip.
  TIOParamsVals jpeg;
  jpeg.JpegQuality = page.jpegQuality;
  jpeg.JpegColorSpace = static_cast<std::uint8_t>(page.jpegSpace);
  // A separated page holds amounts of ink.
  EncodeJpegAs(stream, *page.work, jpeg, progress, TJpegCmyk::Ink);
}

// Old-style JPEG keeps a whole JPEG stream. Tags 513 and 514 cover all of it, while the single
// strip (273 and 279) starts at the first FF DA pair, the start-of-scan marker. Example: 5000
// bytes with the marker at 600 give a strip at at + 600 with count 4400. With no marker, the strip
// is the whole stream.
void WriteOldJpeg(TTiffEntries& entries, const Page& page, TPicWriterProgress& progress) {
  // The stream is built in memory first because the scan position has to be found in it.
  vcl::TMemoryStream jpeg;
  WriteJpegStrip(jpeg, page, progress);
  const std::vector<std::uint8_t>& bytes = jpeg.Bytes();
  std::uint32_t at = entries.Offset();
  WriteChecked(entries.Stream(), progress.Aborting, bytes.data(), bytes.size());
  std::uint32_t scan = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
      scan = static_cast<std::uint32_t>(i);
      break;
    }
  auto size = static_cast<std::uint32_t>(bytes.size());
  entries.AddLong(514, size);
  entries.AddLong(513, at);
  entries.AddLong(278, static_cast<std::uint32_t>(page.work->Height()));
  entries.AddLong(279, size - scan);
  entries.AddLong(273, at + scan);
  entries.AddShort(512, 1);
  // The subsampling of libjpeg's YCbCr; other pages have none.
  if (page.kind == Kind::YCbCr) entries.AddShorts(530, {2, 2});
}

void EncodeTiffStrips(TTiffEntries& entries, const Page& page, const TIOParamsVals& params,
                      TPicWriterProgress& progress) {
  vcl::TStream& stream = entries.Stream();
  const TPicBitmap& work = *page.work;
  int height = work.Height();
  int rowsPerStrip = height;
  if (page.compression != kJpeg && page.compression != kDeflate) {
    // Example: 1000 rows of 3000 bytes give 3000000 / 524288 = 5 strips of 200 rows each, and a
    // picture under 512 KiB gets one strip. RowLen is the source scan line, not the written row.
    // JPEG and Deflate pages always get one strip.
    std::int64_t n =
        std::max<std::int64_t>(1, height * static_cast<std::int64_t>(work.RowLen()) / kStripBytes);
    rowsPerStrip = static_cast<int>(height / n);
  }
  std::vector<std::uint32_t> offsets, counts;
  if (page.compression == kJpeg) {
    std::uint32_t start = entries.Offset();
    WriteJpegStrip(stream, page, progress);
    offsets.push_back(start);
    counts.push_back(entries.Offset() - start);
  } else {
    progress.Start(height);
    // This leaves room for four samples of two bytes per pixel.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(work.Width()) * 4 * 2 + 4);
    std::vector<std::uint8_t> packed;
    LzwStrip lzw;
    std::unique_ptr<Deflater> zip;
    std::uint32_t start = 0;
    for (int y = 0; y < height; ++y) {
      progress.RowCounter = y;
      progress.Report();
      // Each strip records its start offset, and a Deflate strip gets its own zlib stream.
      if (y % rowsPerStrip == 0) {
        start = entries.Offset();
        if (page.compression == kDeflate)
          zip = std::make_unique<Deflater>(stream, params.TiffZipLevel);
      }
      std::size_t n = RowBytes(page, params.BitsPerSample, y, row.data());
      switch (page.compression) {
        case kLzw:
          page.lzw(row.data(), static_cast<int>(n), stream, lzw.state);
          break;
        case kPackBits:
          packed.clear();
          PackBitsRow(row.data(), n, packed);
          WriteChecked(stream, progress.Aborting, packed.data(), packed.size());
          break;
        case kDeflate:
          zip->Write(row.data(), n);
          break;
        default:
          WriteChecked(stream, progress.Aborting, row.data(), n);
          break;
      }
      // On abort, the strip in progress is left unrecorded, and LzwStrip and zip free their
      // coders.
      if (progress.Aborted()) break;
      // A strip closes after rowsPerStrip rows or at the last row, so 1001 rows at 200 per strip
      // leave one row in the sixth strip. LZW is ended with an empty call, which writes the end
      // code.
      if ((y + 1) % rowsPerStrip == 0 || y == height - 1) {
        if (page.compression == kLzw) page.lzw(nullptr, 0, stream, lzw.state);
        if (zip) {
          zip->Finish();
          zip.reset();
        }
        offsets.push_back(start);
        counts.push_back(entries.Offset() - start);
      }
    }
  }
  // With more than one strip, the offsets and counts go out of line.
  entries.AddLong(278, static_cast<std::uint32_t>(rowsPerStrip));
  entries.AddLongs(273, offsets);
  entries.AddLongs(279, counts);
}

void WritePage(TTiffEntries& entries, const Page& page, const TIOParamsVals& params,
               TPicWriterProgress& progress) {
  const TPicBitmap& work = *page.work;
  int bps = params.BitsPerSample;
  bool indexed = page.kind == Kind::BlackIsZero || page.kind == Kind::Palette;
  bool jpeg = page.compression == kJpeg || page.compression == kOldJpeg;
  entries.AddLong(256, static_cast<std::uint32_t>(work.Width()));
  entries.AddLong(257, static_cast<std::uint32_t>(work.Height()));
  // Indexed JPEG pages write 8 bits. Otherwise the index width follows bps.
  if (page.oneBit)
    entries.AddShort(258, 1);
  else if (indexed)
    entries.AddShort(258, jpeg ? 8 : bps);
  else if (page.kind == Kind::Separated || page.alpha)
    entries.AddShorts(258, {8, 8, 8, 8});
  else
    entries.AddShorts(258, {8, 8, 8});
  entries.AddShort(259, page.compression);
  // A one-bit page writes tag 262 only for a white-is-zero or black-is-zero kind.
  if (!page.oneBit || page.kind == Kind::WhiteIsZero || page.kind == Kind::BlackIsZero)
    entries.AddShort(262, PhotometricOf(page.kind));
  entries.AddAscii(269, params.TiffDocumentName);
  // Pixel data is written before the remaining tags. The order of Add calls does not matter,
  // because WriteIfd sorts the entries.
  if (page.compression == kOldJpeg)
    WriteOldJpeg(entries, page, progress);
  else
    EncodeTiffStrips(entries, page, params, progress);
  if (progress.Aborted()) return;

  if (page.oneBit || indexed) {
    entries.AddShort(277, 1);
  } else if (page.kind == Kind::Separated) {
    entries.AddShort(277, 4);
  } else if (page.alpha) {
    entries.AddShort(277, 4);
    // The samples are not premultiplied: unassociated alpha.
    entries.AddShort(338, 2);
  } else {
    entries.AddShort(277, 3);
  }
  if (page.predictor == 2) entries.AddShort(317, 2);
  entries.AddAscii(285, params.TiffPageName);
  if (params.TiffXPos != 0)
    entries.AddRational(286, static_cast<std::uint32_t>(params.TiffXPos) * 10000u, 10000);
  if (params.TiffYPos != 0)
    entries.AddRational(287, static_cast<std::uint32_t>(params.TiffYPos) * 10000u, 10000);
  // NewSubfileType 0 marks a full-resolution image.
  entries.AddLong(254, 0);
  // Page number and count are written together. A negative one of the pair is masked to 16 bits by
  // AddShorts.
  if (params.TiffPageNumber >= 0 || params.TiffPagesCount >= 0)
    entries.AddShorts(297, {params.TiffPageNumber, params.TiffPagesCount});
  if (!params.XmpText.empty())
    entries.AddBytes(700, TTiffEntries::Byte, {params.XmpText.begin(), params.XmpText.end()});
  // The colour map holds all the reds, then all the greens, then all the blues, each scaled by 257
  // to 16 bits (255 becomes 65535). Its 3 x n values go out of line.
  if (page.kind == Kind::Palette) {
    int n = static_cast<int>(page.palette.size());
    std::vector<int> map;
    for (int i = 0; i < n; ++i) map.push_back(page.palette[i].r * 257);
    for (int i = 0; i < n; ++i) map.push_back(page.palette[i].g * 257);
    for (int i = 0; i < n; ++i) map.push_back(page.palette[i].b * 257);
    entries.AddShorts(320, map);
  }
}

// Finds where a new page links into the TIFF at base: the link's position and old value.
// Returns the number of pages before, or -1 when the stream holds no little-endian TIFF.
int FindLink(vcl::TStream& stream, std::int64_t base, int pageIndex, std::int64_t& linkAt,
             std::uint32_t& linkValue) {
  // Walks the chain of IFDs, starting from the first-IFD offset at byte 4. Each IFD is a 2-byte
  // count and 12 bytes per entry, so its next link sits at value + 2 + 12 x count.
  std::uint8_t head[4];
  stream.SetPosition(base);
  if (stream.Read(head, 4) < 4 || head[0] != 'I' || head[1] != 'I') return -1;
  std::int64_t size = stream.Size() - base;
  std::set<std::uint32_t> seen;
  std::int64_t at = 4;
  bool taken = false;
  for (int i = 0;; ++i) {
    std::uint8_t bytes[4];
    stream.SetPosition(base + at);
    if (stream.Read(bytes, 4) < 4) return -1;
    std::uint32_t value = Get32(bytes);
    // The link chosen is the one leading to page pageIndex, or the ending zero link when fewer
    // pages exist. Example: pageIndex 0 picks the header link at 4, so the new page goes first,
    // while an index past the end appends.
    if (!taken && (i == pageIndex || (value == 0 && i < pageIndex))) {
      linkAt = at;
      linkValue = value;
      taken = true;
    }
    if (value == 0) return i;
    // A link out of the file or back to a page already seen is no TIFF to add to.
    if (value + std::int64_t{2} > size || !seen.insert(value).second) return -1;
    stream.SetPosition(base + value);
    std::uint8_t count[2];
    if (stream.Read(count, 2) < 2) return -1;
    at = value + 2 + 12 * std::int64_t{count[0] | count[1] << 8};
  }
}

}  // namespace

// Starts with a denominator of 1000000 and divides it by 10 until the numerator fits below
// 2147483640. Example: 72.5 gives 72500000/1000000, and 5000 gives 500000000/100000.
void TiffRational(double x, std::uint32_t& numerator, std::uint32_t& denominator) {
  long long d = 1000000;
  while (x * static_cast<double>(d) > 2147483640.0) d /= 10;
  numerator = static_cast<std::uint32_t>(std::llrint(x * static_cast<double>(d)));
  denominator = static_cast<std::uint32_t>(d);
}

// Values over four bytes are written at once at an even offset, and the entry keeps that offset
// little-endian. Smaller values go in the entry itself, zero-padded.
void TTiffEntries::Add(std::uint16_t tag, Type type, std::uint32_t count,
                       const std::vector<std::uint8_t>& data, bool outOfLine) {
  Entry e{tag, type, count, {0, 0, 0, 0}};
  if (outOfLine) {
    std::uint32_t at = EvenPosition();
    WriteChecked(stream_, aborting_, data.data(), data.size());
    for (int i = 0; i < 4; ++i) e.value[i] = static_cast<std::uint8_t>(at >> (8 * i));
  } else if (!data.empty()) {
    std::memcpy(e.value, data.data(), std::min<std::size_t>(4, data.size()));
  }
  entries_.push_back(e);
}

void TTiffEntries::AddShorts(std::uint16_t tag, const std::vector<int>& values) {
  std::vector<std::uint8_t> data;
  for (int v : values) Put16(data, static_cast<unsigned>(v) & 0xFFFF);
  // More than two shorts do not fit the 4-byte value field.
  Add(tag, Short, static_cast<std::uint32_t>(values.size()), data, values.size() > 2);
}

void TTiffEntries::AddLongs(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> data;
  for (std::uint32_t v : values) Put32(data, v);
  // More than one long goes out of line.
  Add(tag, Long, static_cast<std::uint32_t>(values.size()), data, values.size() > 1);
}

void TTiffEntries::AddRational(std::uint16_t tag, std::uint32_t numerator,
                               std::uint32_t denominator) {
  std::vector<std::uint8_t> data;
  Put32(data, numerator);
  Put32(data, denominator);
  // A rational is 8 bytes, so it always goes out of line.
  Add(tag, Rational, 1, data, true);
}

void TTiffEntries::AddRationals(std::uint16_t tag, const std::vector<double>& values) {
  std::vector<std::uint8_t> data;
  for (double v : values) {
    std::uint32_t n, d;
    TiffRational(v, n, d);
    Put32(data, n);
    Put32(data, d);
  }
  Add(tag, Rational, static_cast<std::uint32_t>(values.size()), data, true);
}

void TTiffEntries::AddAscii(std::uint16_t tag, const std::string& text) {
  if (text.empty()) return;
  std::vector<std::uint8_t> data(text.begin(), text.end());
  // Up to four characters sit in the entry without a terminator, and the count is their length.
  // Longer text gets a zero, and the count includes it. Example: abc counts 3, hello counts 6.
  // Empty text adds no tag.
  if (text.size() <= 4) {
    Add(tag, Ascii, static_cast<std::uint32_t>(text.size()), data, false);
    return;
  }
  data.push_back(0);
  Add(tag, Ascii, static_cast<std::uint32_t>(data.size()), data, true);
}

void TTiffEntries::AddAsciiInEntry(std::uint16_t tag, const std::string& text) {
  // The count says what the entry holds, never more.
  std::vector<std::uint8_t> data(std::min<std::size_t>(4, text.size()));
  if (!data.empty()) std::memcpy(data.data(), text.data(), data.size());
  Add(tag, Ascii, static_cast<std::uint32_t>(data.size()), data, false);
}

void TTiffEntries::AddBytes(std::uint16_t tag, Type type, const std::vector<std::uint8_t>& bytes) {
  Add(tag, type, static_cast<std::uint32_t>(bytes.size()), bytes, bytes.size() > 4);
}

// Writes little-endian code units and a zero unit, typed Byte with a count of bytes, so two
// characters count 6.
void TTiffEntries::AddUtf16(std::uint16_t tag, const std::u16string& text) {
  std::vector<std::uint8_t> data;
  for (char16_t ch : text) Put16(data, ch);
  Put16(data, 0);
  Add(tag, Byte, static_cast<std::uint32_t>(data.size()), data, true);
}

std::uint32_t TTiffEntries::EvenPosition() {
  // Values and IFDs begin on even offsets, so an odd position is padded with one zero byte.
  if (Offset() & 1) {
    std::uint8_t zero = 0;
    WriteChecked(stream_, aborting_, &zero, 1);
  }
  return Offset();
}

std::uint32_t TTiffEntries::WriteIfd(std::uint32_t next) {
  std::uint32_t at = EvenPosition();
  // Tags must be ascending, and the stable sort keeps equal tags in the order they were added.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<std::uint8_t> data;
  // Layout: a 2-byte count, 12 bytes per entry, then the 4-byte offset of the next IFD.
  Put16(data, static_cast<unsigned>(entries_.size()));
  for (const Entry& e : entries_) {
    Put16(data, e.tag);
    Put16(data, e.type);
    Put32(data, e.count);
    data.insert(data.end(), e.value, e.value + 4);
  }
  Put32(data, next);
  WriteChecked(stream_, aborting_, data.data(), data.size());
  return at;
}

// Returns the number of pages in the file after the write: 1 for a new file, the pages before plus
// one when appending, and 0 when appending finds no little-endian TIFF. After an abort, the header
// or link is left unpatched.
std::uint32_t EncodeTiff(vcl::TStream& stream, bool append, const TPicBitmap* picture,
                         TIOParamsVals& params, TPicWriterProgress& progress) {
  // Sizes and offsets are 32-bit; a JPEG strip holds what libjpeg does.
  if (picture != nullptr) {
    bool jpeg = params.TiffCompression == tiff_compression::OldJpeg ||
                params.TiffCompression == tiff_compression::Jpeg;
    // JPEG pages are limited to kJpegMaxSide per side.
    RequireSize(picture->Width(), picture->Height(), jpeg ? kJpegMaxSide : INT_MAX,
                jpeg ? kJpegMaxSide : INT_MAX, jpeg ? "JPEG-compressed TIFF" : "TIFF");
  }
  std::int64_t base = stream.Position();
  std::uint32_t result = 1;
  std::int64_t linkAt = 0;
  std::uint32_t linkValue = 0;
  if (append) {
    // Appending needs base at the start of an existing TIFF. The new page is written at the
    // stream's end.
    int pages = FindLink(stream, base, params.TiffPageIndex, linkAt, linkValue);
    if (pages < 0) {
      progress.Abort();
      stream.SetPosition(base);
      return 0;
    }
    result = static_cast<std::uint32_t>(pages) + 1;
    stream.Seek(0, vcl::TSeekOrigin::soEnd);
  } else {
    // Eight zero bytes hold the header's place until the IFD offset is known.
    static const std::uint8_t kReserved[8] = {};
    WriteChecked(stream, progress.Aborting, kReserved, sizeof kReserved);
  }

  Page page;
  if (picture != nullptr) page = Prepare(*picture, params);
  TTiffEntries entries(stream, base, progress.Aborting);
  // With Exif present, WriteExifIfd supplies the tags instead of the description and resolution
  // written below.
  if (params.ExifPresent) {
    WriteExifIfd(entries, params);
  } else {
    entries.AddAscii(270, params.TiffImageDescription);
    entries.AddRational(282, static_cast<std::uint32_t>(params.DpiX), 1);
    entries.AddRational(283, static_cast<std::uint32_t>(params.DpiY), 1);
    // Resolution unit 2 means inches.
    entries.AddShort(296, 2);
  }
  if (picture != nullptr) WritePage(entries, page, params, progress);
  if (progress.Aborted()) return result;

  // EvenPosition pads here, so ifd is the same offset WriteIfd finds after the stream is moved
  // back.
  std::uint32_t ifd = entries.EvenPosition();
  std::vector<std::uint8_t> link;
  if (append) {
    // The chosen link is patched to point at the new IFD, whose next link takes that link's old
    // value, which inserts the page into the chain.
    Put32(link, ifd);
    stream.SetPosition(base + linkAt);
  } else {
    link = {'I', 'I'};
    Put16(link, 42);
    Put32(link, ifd);
    stream.SetPosition(base);
  }
  WriteChecked(stream, progress.Aborting, link.data(), link.size());
  // Offsets are relative to base, so the IFD goes back at base + ifd.
  stream.SetPosition(base + ifd);
  entries.WriteIfd(append ? linkValue : 0);
  return result;
}

/*
 * Tests for the TIFF encoder: each encodes a picture into a memory stream, parses the page chain
 * with the tifffiles helpers, and checks tags, raw bytes or the pixels that outside readers
 * (tiffinfo, tiff2rgba, ImageMagick, Pillow, djpeg) decode. EncodeTiff writes back into the
 * TIOParamsVals record it is given, such as the photometric and compression actually used, so
 * tests that reuse one record across saves check that this carried state does not leak into the
 * next save. Appending tests reset the stream position to 0 before each call, and refused input
 * must leave the stream's bytes untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "writers/PictureIO.h"
#include "writers/TiffLzw.h"
#include "writers/TiffWriter.h"
#include "writers/tests/TestFiles.h"
#include "writers/tests/TiffFiles.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using testfiles::Gradient;

using namespace tifffiles;

namespace {

// A progress record with its own abort flag.
struct Progress : TPicWriterProgress {
  // The encoder reports an abort through the record's Aborting pointer, which is aimed at this
  // member. Copying is deleted because a copy's pointer would still point at the original's flag.
  bool aborting = false;
  Progress() { Aborting = &aborting; }
  Progress(const Progress&) = delete;
};

// A fresh, non-appending save into a new stream; any abort fails the calling test.
Bytes Encode(const TPicBitmap* picture, TIOParamsVals& params) {
  vcl::TMemoryStream stream;
  Progress progress;
  EncodeTiff(stream, false, picture, params, progress);
  EXPECT_FALSE(progress.aborting);
  return stream.Bytes();
}

// Returns the same record so a call can sit inside Encode's argument list.
TIOParamsVals& Set(TIOParamsVals& params, int bps, int spp, int compression) {
  params.BitsPerSample = bps;
  params.SamplesPerPixel = spp;
  params.TiffCompression = static_cast<std::uint8_t>(compression);
  return params;
}

// One reader's decoding: four bytes per pixel, row by row, so (x, y) starts at 4 * (y * width +
// x); in a width-5 picture, (2, 1) starts at byte 28.
struct Read {
  int width = 0, height = 0;
  Bytes rgba;  // red, green, blue, alpha
  TPicRGB At(int x, int y) const {
    const std::uint8_t* p = &rgba[4 * (static_cast<std::size_t>(y) * width + x)];
    return {p[2], p[1], p[0]};
  }
  // The fourth byte of the pixel.
  int Alpha(int x, int y) const { return rgba[4 * (static_cast<std::size_t>(y) * width + x) + 3]; }
};

// The pixels as three independent readers see them; each must accept the file.
std::vector<Read> ReadBack(const Bytes& tiff) {
  testfiles::TempDir dir;
  std::string f = dir / "a.tif";
  WriteFile(f, tiff);
  // Slots 0, 1 and 2 line up with kReaders.
  std::vector<Read> reads(3);
  // libtiff's own decoder, then its RGBA file read as raw samples by ImageMagick.
  testfiles::Run("tiffinfo -D '" + f + "' >/dev/null 2>'" + (dir / "err") + "'");
  // tiffinfo -D decodes the strips as well, so any text on stderr means libtiff objected to the
  // data and not only to the tags.
  EXPECT_EQ(testfiles::ReadFile(dir / "err").size(), 0u) << "tiffinfo complained";
  // tiff2rgba decodes with libtiff and rewrites the picture uncompressed, so ImageMagick only
  // copies out samples that libtiff already decoded.
  testfiles::Run("tiff2rgba -c none '" + f + "' '" + (dir / "rgba.tif") + "'");
  // Size of page 0 only; every reading gets the same width and height.
  std::string size = testfiles::Run("identify -format '%w %h' '" + f + "[0]'");
  for (Read& r : reads) std::sscanf(size.c_str(), "%d %d", &r.width, &r.height);
  std::string bytes =
      testfiles::Run("/usr/bin/convert '" + (dir / "rgba.tif") + "' -depth 8 rgba:-");
  reads[0].rgba.assign(bytes.begin(), bytes.end());
  // ImageMagick decoding the file itself, page 0.
  bytes = testfiles::Run("/usr/bin/convert '" + f + "[0]' -depth 8 rgba:-");
  reads[1].rgba.assign(bytes.begin(), bytes.end());
  // Pillow opens the first frame and converts it to RGBA.
  bytes = testfiles::Run(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
      f + "'");
  reads[2].rgba.assign(bytes.begin(), bytes.end());
  // A reader that failed or read a different size gives the wrong byte count here.
  for (const Read& r : reads) EXPECT_EQ(r.rgba.size(), 4u * r.width * r.height);
  return reads;
}

// Labels for SCOPED_TRACE, in the order ReadBack fills its results.
const char* const kReaders[] = {"tiff2rgba", "ImageMagick", "PIL"};

// Mean absolute channel difference between the picture's colours (mapped) and a reading.
template <class Expect>
double MeanError(const TPicBitmap& picture, const Read& r, Expect expect) {
  // Sums |difference| over red, green and blue for every pixel, then divides by 3 * width *
  // height, so 0.0 means an exact match; one red value off by 3 in a 2 by 1 picture gives 3 / 6 =
  // 0.5.
  double sum = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      TPicRGB a = expect(picture.Pixel(x, y)), b = r.At(x, y);
      sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  return sum / (3.0 * picture.Width() * picture.Height());
}

// Identity mapping, used where the reading must equal the picture itself.
TPicRGB Same(TPicRGB c) {
  return c;
}

// A picture of `colours` colours in stripes and blocks.
TPicBitmap Colours(int width, int height, int colours, bool gray = false) {
  // Index i = (x / 3 + 5y) % colours picks the colour; for colours = 5, x = 7, y = 1, i = (2 + 5)
  // % 5 = 2 and v = 2 * 255 / 4 = 127. The max guards the division when colours is 1, and i * 37
  // wraps modulo 256 in the cast.
  TPicBitmap b(width, height, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int i = (x / 3 + y * 5) % colours;
      auto v = static_cast<std::uint8_t>(i * 255 / std::max(colours - 1, 1));
      b.SetPixel(x, y,
                 gray ? TPicRGB{v, v, v}
                      : TPicRGB{static_cast<std::uint8_t>(i * 37), v,
                                static_cast<std::uint8_t>(255 - i * 11)});
    }
  return b;
}

}  // namespace

// Each case gives bits per sample, samples per pixel, the record's compression code, a picture and
// the photometric tag it must produce.
TEST(EncodeTiff, EveryDepthAndCompressionReadsBackExactly) {
  struct Case {
    const char* name;
    int bps, spp, compression;
    TPicBitmap picture;
    int photometric;
  };
  Case cases[] = {
      {"24-bit none", 8, 3, 0, Gradient(37, 23), 2},
      {"24-bit LZW", 8, 3, 5, Gradient(37, 23), 2},
      {"24-bit PackBits", 8, 3, 8, Colours(41, 19, 5), 2},
      {"24-bit ZIP", 8, 3, 9, Gradient(37, 23), 2},
      {"24-bit deflate", 8, 3, 10, Gradient(37, 23), 2},
      {"palette none", 8, 1, 0, Colours(33, 17, 200), 3},
      {"palette LZW", 8, 1, 5, Colours(33, 17, 200), 3},
      {"palette PackBits", 8, 1, 8, Colours(33, 17, 200), 3},
      {"palette ZIP", 8, 1, 9, Colours(33, 17, 200), 3},
      {"gray LZW", 8, 1, 5, Colours(35, 13, 256, true), 1},
      {"16 colours", 4, 1, 0, Colours(35, 13, 16), 3},
      {"16 colours LZW", 4, 1, 5, Colours(35, 13, 16), 3},
      {"4 grays", 2, 1, 9, Colours(35, 13, 4, true), 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case, so nothing an earlier save wrote back carries over.
    TIOParamsVals params;
    Bytes tiff = Encode(&c.picture, Set(params, c.bps, c.spp, c.compression));
    std::vector<Ifd> pages = Pages(tiff);
    ASSERT_EQ(pages.size(), 1u);
    // Tag 262 is checked on the raw IFD before any outside reader is run.
    EXPECT_EQ(pages[0][262].values[0], static_cast<std::uint32_t>(c.photometric));
    std::vector<Read> reads = ReadBack(tiff);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(kReaders[i]);
      // ASSERT rather than EXPECT: MeanError indexes the reading by the picture's size.
      ASSERT_EQ(reads[i].width, c.picture.Width());
      EXPECT_EQ(MeanError(c.picture, reads[i], Same), 0.0);
    }
  }
}

// No Set call, so this is what a default record produces: 8-bit RGB with compression tag 1.
TEST(EncodeTiff, PlainRgbTagsAndRows) {
  TPicBitmap picture = Gradient(5, 3);
  TIOParamsVals params;
  params.SetDpiX(300);
  params.SetDpiY(72);
  Bytes tiff = Encode(&picture, params);
  // Little-endian byte order mark, then 42 as a 16-bit value.
  EXPECT_EQ(tiff[0], 'I');
  EXPECT_EQ(U16(tiff, 2), 42u);
  Ifd ifd = Pages(tiff).at(0);
  // The first IFD must start on an even offset.
  EXPECT_EQ(ifd.offset % 2, 0u);
  EXPECT_EQ(TagNumbers(ifd),
            (std::vector<int>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296}));
  // The entries are stored in ascending tag order, which is the map's own order.
  EXPECT_EQ(ifd.order, TagNumbers(ifd));  // stored sorted
  EXPECT_EQ(ifd[258].values, (std::vector<std::uint32_t>{8, 8, 8}));
  EXPECT_EQ(ifd[259].values[0], 1u);
  EXPECT_EQ(ifd[277].values[0], 3u);
  // Resolutions as RATIONALs with denominator 1: 300 / 1 and 72 / 1.
  EXPECT_EQ(ifd[282].values, (std::vector<std::uint32_t>{300, 1}));
  EXPECT_EQ(ifd[283].values, (std::vector<std::uint32_t>{72, 1}));
  EXPECT_EQ(ifd[296].values[0], 2u);
  // Uncompressed chunky RGB with no row padding: (4, 2) sits at strip + 3 * (5 * 2 + 4) = strip +
  // 42.
  std::size_t strip = ifd[273].values[0];
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      TPicRGB c = picture.Pixel(x, y);
      std::size_t at = strip + 3 * (5 * y + x);
      EXPECT_EQ(tiff[at], c.r);
      EXPECT_EQ(tiff[at + 1], c.g);
      EXPECT_EQ(tiff[at + 2], c.b);
    }
}

// LZW on 8-bit RGB must add predictor tag 317 with value 2.
TEST(EncodeTiff, LzwOnRgbUsesTheHorizontalPredictor) {
  TPicBitmap picture = Gradient(40, 10);
  TIOParamsVals params;
  Ifd ifd = Pages(Encode(&picture, Set(params, 8, 3, 5))).at(0);
  EXPECT_EQ(ifd[259].values[0], 5u);
  EXPECT_EQ(ifd[317].values[0], 2u);
}

// Compression 0, 5 and 8; the alpha must add a fourth sample whatever the compression.
TEST(EncodeTiff, AlphaThatIsNotOpaqueGoesAsAFourthSample) {
  for (int compression : {0, 5, 8}) {
    SCOPED_TRACE(compression);
    TPicBitmap picture = Gradient(30, 12);
    TPicBitmap& alpha = picture.AlphaChannel();
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) alpha.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 8 + y);
    // Clearing the full flag is what makes the encoder treat the alpha as not opaque.
    picture.SetFull(false);
    TIOParamsVals params;
    Bytes tiff = Encode(&picture, Set(params, 8, 3, compression));
    Ifd ifd = Pages(tiff).at(0);
    EXPECT_EQ(ifd[277].values[0], 4u);
    EXPECT_EQ(ifd[338].values[0], 2u);
    EXPECT_EQ(ifd[258].values, (std::vector<std::uint32_t>{8, 8, 8, 8}));
    // Even the LZW case must write no predictor once alpha is present.
    EXPECT_FALSE(ifd.Has(317));
    // PIL keeps unassociated samples as they are.
    Read r = ReadBack(tiff)[2];
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) {
        // Index 2 of ReadBack is Pillow.
        ASSERT_EQ(r.Alpha(x, y), alpha.ScanLine(y)[x]);
        ASSERT_EQ(r.At(x, y), picture.Pixel(x, y));
      }
  }
}

// A 40-colour picture at 8 bits, 1 sample becomes a palette image.
TEST(EncodeTiff, PaletteAndGrayPictures) {
  TPicBitmap colourful = Colours(20, 10, 40);
  TIOParamsVals params;
  Ifd ifd = Pages(Encode(&colourful, Set(params, 8, 1, 0))).at(0);
  EXPECT_EQ(ifd[262].values[0], 3u);
  // 768 = 3 * 256 SHORTs: the red entries, then green from 256, then blue from 512.
  EXPECT_EQ(ifd[320].count, 768u);
  // Eight-bit colours are scaled to 16 bits by 257, so 255 becomes 65535.
  EXPECT_EQ(ifd[320].values[0], colourful.Pixel(0, 0).r * 257u);  // first colour met first
  EXPECT_EQ(ifd[320].values[256], colourful.Pixel(0, 0).g * 257u);
  // With 40 colours, entries 0 to 39 are used and entry 40 stays zero.
  EXPECT_EQ(ifd[320].values[40], 0u);  // entries the quantizer did not fill
  EXPECT_EQ(ifd[258].values[0], 8u);
  EXPECT_EQ(ifd[277].values[0], 1u);
  // The encoder wrote the photometric it used back into the record.
  EXPECT_EQ(params.TiffPhotometric, 3);

  TPicBitmap gray = Colours(20, 10, 50, true);
  // The same record saves a gray picture; photometric becomes 1 and no colourmap is written.
  Ifd grayIfd = Pages(Encode(&gray, params)).at(0);
  EXPECT_EQ(grayIfd[262].values[0], 1u);
  EXPECT_FALSE(grayIfd.Has(320));
  EXPECT_EQ(params.TiffPhotometric, 1);
}

// Compression code 7 on a one-sample 8-bit save is written as tag value 1, and the record's
// compression is reset to 0.
TEST(EncodeTiff, JpegOnAPaletteSaveIsUncompressedAndStaysSo) {
  TPicBitmap picture = Colours(20, 10, 40);
  TIOParamsVals params;
  Ifd ifd = Pages(Encode(&picture, Set(params, 8, 1, 7))).at(0);
  EXPECT_EQ(ifd[259].values[0], 1u);
  EXPECT_EQ(params.TiffCompression, 0);
}

TEST(EncodeTiff, TwoColoursGiveOneBitWithTheDarkerAsZero) {
  TPicBitmap picture(19, 7, TPicPixelFormat::pf24Bgr);
  TPicRGB light{200, 220, 250}, dark{10, 40, 90};
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 19; ++x) picture.SetPixel(x, y, (x + y) % 3 ? light : dark);
  for (int compression : {0, 5, 8, 9}) {
    SCOPED_TRACE(compression);
    TIOParamsVals params;
    Bytes tiff = Encode(&picture, Set(params, 1, 1, compression));
    Ifd ifd = Pages(tiff).at(0);
    EXPECT_EQ(ifd[258].values[0], 1u);
    EXPECT_EQ(ifd[262].values[0], 1u);
    EXPECT_EQ(ifd[277].values[0], 1u);
    for (const Read& r : ReadBack(tiff))
      EXPECT_EQ(MeanError(picture, r,
                          [&](TPicRGB c) {
                            // The darker colour must read as black (sample 0) and the lighter as
                            // white in every reader.
                            return c == dark ? TPicRGB{0, 0, 0} : TPicRGB{255, 255, 255};
                          }),
                0.0);
  }
}

// With more than two colours, the expected bits come from the picture's own pf1Bit conversion;
// reads[0] (tiff2rgba) must match it pixel for pixel.
TEST(EncodeTiff, ManyColoursAtOneBitUseTheThreshold) {
  TPicBitmap picture = Gradient(40, 20);
  TPicBitmap expected = picture;
  expected.ConvertTo(TPicPixelFormat::pf1Bit);
  TIOParamsVals params;
  Read r = ReadBack(Encode(&picture, Set(params, 1, 1, 0)))[0];
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(r.At(x, y), expected.Pixel(x, y));
}

TEST(EncodeTiff, OneBitAfterAPaletteSaveIsStillBlackIsZero) {
  // The record keeps photometric 3 from a "256 Color" save; the next "B/W" save must still say
  // what its two levels are.
  TIOParamsVals params;
  TPicBitmap colourful = Colours(20, 10, 40);
  // Only the record matters here: it now holds photometric 3.
  Encode(&colourful, Set(params, 8, 1, 0));
  ASSERT_EQ(params.TiffPhotometric, 3);
  TPicBitmap picture = Gradient(20, 10);
  // Compression code 7 at 1 bit, with photometric 3 still in the record.
  Bytes tiff = Encode(&picture, Set(params, 1, 1, 7));
  Ifd ifd = Pages(tiff).at(0);
  EXPECT_EQ(ifd[262].values[0], 1u);
  EXPECT_FALSE(ifd.Has(320));
  EXPECT_EQ(ifd[259].values[0], 1u);  // no JPEG stream for two levels
  EXPECT_EQ(params.TiffCompression, 0);
  // Run only for the acceptance checks inside ReadBack.
  ReadBack(tiff);
  // And the next 24-bit save is RGB again.
  Ifd rgb = Pages(Encode(&picture, Set(params, 8, 3, 0))).at(0);
  EXPECT_EQ(rgb[262].values[0], 2u);
}

// A pf1Bit picture saved as 8-bit RGB with LZW.
TEST(EncodeTiff, OneBitPictureAtTwentyFourBits) {
  TPicBitmap picture = Gradient(21, 9);
  picture.ConvertTo(TPicPixelFormat::pf1Bit);
  TIOParamsVals params;
  Bytes tiff = Encode(&picture, Set(params, 8, 3, 5));
  // Saving must not convert the caller's picture.
  EXPECT_EQ(picture.PixelFormat(), TPicPixelFormat::pf1Bit);
  for (const Read& r : ReadBack(tiff)) EXPECT_EQ(MeanError(picture, r, Same), 0.0);
}

namespace {

// Peak signal to noise ratio of a reading against the picture (its luma for gray readings).
double Psnr(const TPicBitmap& picture, const Read& r, bool gray) {
  // Squared channel errors averaged over 3 * width * height; gray readings are compared with the
  // picture's luma, rounded, in every channel.
  double sum = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      TPicRGB a = picture.Pixel(x, y), b = r.At(x, y);
      if (gray) {
        int v = static_cast<int>(std::lround(0.299 * a.r + 0.587 * a.g + 0.114 * a.b));
        a = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
             static_cast<std::uint8_t>(v)};
      }
      for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) sum += d * d;
    }
  double mse = sum / (3.0 * picture.Width() * picture.Height());
  // A perfect match would divide by zero, so it reports 99; an mse of 6.5 gives 10 * log10(65025 /
  // 6.5), about 40 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// libtiff's RGBA reading (tiff2rgba) and Pillow's; each must accept the file.
std::vector<Read> ReadJpegTiff(const Bytes& tiff, int width, int height) {
  testfiles::TempDir dir;
  std::string f = dir / "a.tif";
  WriteFile(f, tiff);
  // The size is passed in, not read with identify, and both slots carry it.
  std::vector<Read> reads(2, Read{width, height, {}});
  // stderr is dropped, so only the size and the pixels of each reading are judged.
  testfiles::Run("tiff2rgba -c none '" + f + "' '" + (dir / "rgba.tif") + "' 2>/dev/null");
  const std::string pillow =
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '";
  // reads[0]: libtiff's decoding, as rewritten by tiff2rgba, read back by Pillow.
  std::string bytes = testfiles::Run(pillow + (dir / "rgba.tif") + "'");
  reads[0].rgba.assign(bytes.begin(), bytes.end());
  // reads[1]: Pillow decoding the JPEG TIFF itself.
  bytes = testfiles::Run(pillow + f + "' 2>/dev/null");
  reads[1].rgba.assign(bytes.begin(), bytes.end());
  for (const Read& r : reads) EXPECT_EQ(r.rgba.size(), 4u * width * height);
  return reads;
}

}  // namespace

// Each case gives the record's compression (7 or 6) and colour space, then the tag 259, tag 262
// and bits per sample that must be written. Record code 6 is written as tag 6 except for the
// one-sample and four-sample cases, which go out as tag 7.
TEST(EncodeTiff, EveryJpegCombinationReadsBackWithinJpegError) {
  struct Case {
    int compression, space;
    int tag259, tag262;
    std::vector<std::uint32_t> bits;
  };
  // Old-style JPEG is read as YCbCr (RGB and YCCK go so) and holds no gray or CMYK, which
  // go as new-style JPEG; YCCK is written as RGB.
  const Case cases[] = {
      {7, 0, 7, 2, {8, 8, 8}},    {7, 1, 7, 1, {8}},       {7, 2, 7, 6, {8, 8, 8}},
      {7, 3, 7, 5, {8, 8, 8, 8}}, {7, 4, 7, 2, {8, 8, 8}}, {6, 0, 6, 6, {8, 8, 8}},
      {6, 1, 7, 1, {8}},          {6, 2, 6, 6, {8, 8, 8}}, {6, 3, 7, 5, {8, 8, 8, 8}},
      {6, 4, 6, 6, {8, 8, 8}},
  };
  const char* const readers[] = {"tiff2rgba", "PIL"};
  TPicBitmap picture = Gradient(64, 48);
  for (const Case& c : cases) {
    SCOPED_TRACE("compression " + std::to_string(c.compression) + ", colour space " +
                 std::to_string(c.space));
    TIOParamsVals params;
    // Quality 90 keeps the loss small enough for the 35 dB bound below.
    params.TiffJpegQuality = 90;
    params.TiffJpegColorSpace = static_cast<std::uint8_t>(c.space);
    Bytes tiff = Encode(&picture, Set(params, 8, 3, c.compression));
    Ifd ifd = Pages(tiff).at(0);
    EXPECT_EQ(ifd[259].values[0], static_cast<std::uint32_t>(c.tag259));
    // The record afterwards holds the tag value actually written.
    EXPECT_EQ(params.TiffCompression, c.tag259);  // the form written stays in the record
    EXPECT_EQ(ifd[262].values[0], static_cast<std::uint32_t>(c.tag262));
    EXPECT_EQ(ifd[258].values, c.bits);
    EXPECT_EQ(ifd[277].values[0], c.bits.size());
    // Tag 530 must appear with tag 259 = 6 and be absent with 7.
    EXPECT_EQ(ifd.Has(530), c.tag259 == 6);
    std::vector<Read> reads = ReadJpegTiff(tiff, 64, 48);
    for (int i = 0; i < 2; ++i)
      EXPECT_GT(Psnr(picture, reads[i], c.space == 1), 35.0) << readers[i];
  }
}

// Tags 513 and 514 give the offset and length of a JPEG stream that must start with FF D8 and end
// with FF D9.
TEST(EncodeTiff, OldStyleJpegPointsAtOneInterchangeStream) {
  TPicBitmap picture = Gradient(32, 16);
  TIOParamsVals params;
  Bytes tiff = Encode(&picture, Set(params, 8, 3, 6));
  Ifd ifd = Pages(tiff).at(0);
  EXPECT_EQ(ifd[259].values[0], 6u);
  std::uint32_t at = ifd[513].values[0], size = ifd[514].values[0];
  ASSERT_LE(at + size, tiff.size());
  EXPECT_EQ(tiff[at], 0xFF);
  EXPECT_EQ(tiff[at + 1], 0xD8);
  EXPECT_EQ(tiff[at + size - 1], 0xD9);
  // The strip offset points at the FF DA marker inside that stream, and the strip byte count runs
  // from there to the stream's end.
  std::uint32_t scan = ifd[273].values[0];
  EXPECT_EQ(tiff[scan], 0xFF);
  EXPECT_EQ(tiff[scan + 1], 0xDA);
  EXPECT_EQ(ifd[279].values[0], at + size - scan);
  // Subsampling of 2 by 2.
  EXPECT_EQ(ifd[530].values, (std::vector<std::uint32_t>{2, 2}));
  // The interchange stream alone is a JPEG of the picture.
  testfiles::TempDir dir;
  WriteFile(dir / "a.jpg", Bytes(tiff.begin() + at, tiff.begin() + at + size));
  // djpeg decodes the cut-out stream alone, with no TIFF around it.
  testfiles::Rgb decoded =
      testfiles::ParsePnm(testfiles::Run("djpeg -pnm '" + (dir / "a.jpg") + "'"));
  EXPECT_EQ(decoded.width, 32);
}

TEST(EncodeTiff, ZipLevelsAndOneStrip) {
  TPicBitmap picture = Gradient(200, 100);
  std::size_t sizes[3];
  // The record's zip levels 0, 1 and 2.
  for (int level = 0; level < 3; ++level) {
    TIOParamsVals params;
    params.TiffZipLevel = level;
    Bytes tiff = Encode(&picture, Set(params, 8, 3, 9));
    Ifd ifd = Pages(tiff).at(0);
    // One strip: rows per strip equals the height of 100.
    EXPECT_EQ(ifd[278].values[0], 100u);
    EXPECT_EQ(ifd[273].count, 1u);
    std::size_t strip = ifd[273].values[0];
    // The zlib header's level bits: 0 for level 1, 2 for the default, 3 for level 9.
    int flevel = tiff[strip + 1] >> 6;
    // The top two bits of the zlib header's second byte are its level field.
    EXPECT_EQ(flevel, level == 0 ? 0 : level == 1 ? 2 : 3);
    sizes[level] = ifd[279].values[0];
  }
  // The strip at level index 2 must not be larger than the one at index 0.
  EXPECT_GE(sizes[0], sizes[2]);
}

// 1000 RGB pixels are 3000 bytes a row, so a 200-row strip is 600000 bytes; 1001 rows need 5 full
// strips plus a sixth holding one row.
TEST(EncodeTiff, StripsOfAbout512KB) {
  TPicBitmap picture = Gradient(1000, 1001);
  TIOParamsVals params;
  Bytes tiff = Encode(&picture, Set(params, 8, 3, 5));
  Ifd ifd = Pages(tiff).at(0);
  EXPECT_EQ(ifd[278].values[0], 200u);
  EXPECT_EQ(ifd[273].count, 6u);
  EXPECT_EQ(ifd[279].count, 6u);
  // Every strip decodes by itself.
  EXPECT_EQ(MeanError(picture, ReadBack(tiff)[0], Same), 0.0);

  TPicBitmap exact = Gradient(1000, 1000);
  // Exactly 1000 rows keeps 200 rows per strip.
  EXPECT_EQ(Pages(Encode(&exact, params)).at(0)[278].values[0], 200u);
}

TEST(EncodeTiff, TextsInTheEntryUpToFourCharacters) {
  TPicBitmap picture = Gradient(4, 4);
  TIOParamsVals params;
  params.TiffDocumentName = "abcd";
  params.TiffPageName = "abcde";
  params.TiffImageDescription = "";
  params.TiffXPos = 3;
  params.TiffPageNumber = 0;
  params.TiffPagesCount = 2;
  Bytes tiff = Encode(&picture, params);
  Ifd ifd = Pages(tiff).at(0);
  // Four characters and no NUL fill the 4-byte value field, so the raw field holds the bytes
  // themselves, the first character lowest.
  EXPECT_EQ(ifd[269].count, 4u);
  EXPECT_EQ(ifd[269].text, "abcd");
  EXPECT_EQ(ifd[269].raw, 0x64636261u);
  // "abcde" plus its NUL is 6 bytes, too long for the entry, so it sits at an even offset
  // elsewhere.
  EXPECT_EQ(ifd[285].count, 6u);
  EXPECT_EQ(ifd[285].text, std::string("abcde\0", 6));
  EXPECT_EQ(ifd[285].raw % 2, 0u);
  // The empty description is not written.
  EXPECT_FALSE(ifd.Has(270));
  // XPos 3 goes out as the rational 30000 / 10000.
  EXPECT_EQ(ifd[286].values, (std::vector<std::uint32_t>{30000, 10000}));
  EXPECT_FALSE(ifd.Has(287));
  // Page number 0 of 2 pages.
  EXPECT_EQ(ifd[297].values, (std::vector<std::uint32_t>{0, 2}));
  testfiles::TempDir dir;
  WriteFile(dir / "t.tif", tiff);
  std::string info = testfiles::Run("tiffinfo '" + (dir / "t.tif") + "' 2>&1");
  EXPECT_NE(info.find("abcde"), std::string::npos);
  EXPECT_NE(info.find("abcd"), std::string::npos);
}

TEST(EncodeTiff, AppendLinksAPageWhereTheIndexSays) {
  TPicBitmap a = Gradient(10, 4), b = Gradient(11, 4), c = Gradient(12, 4), d = Gradient(13, 4);
  vcl::TMemoryStream stream;
  Progress progress;
  TIOParamsVals params;
  // EncodeTiff returns the number of pages now in the file.
  EXPECT_EQ(EncodeTiff(stream, false, &a, params, progress), 1u);
  stream.SetPosition(0);
  // Index 1 links b after a; index 0 then puts c first; index 5 is past the end, so d goes last,
  // giving widths 12, 10, 11, 13.
  params.SetImageIndex(1);
  EXPECT_EQ(EncodeTiff(stream, true, &b, params, progress), 2u);
  stream.SetPosition(0);
  params.SetImageIndex(0);
  EXPECT_EQ(EncodeTiff(stream, true, &c, params, progress), 3u);
  stream.SetPosition(0);
  params.SetImageIndex(5);
  EXPECT_EQ(EncodeTiff(stream, true, &d, params, progress), 4u);
  EXPECT_FALSE(progress.aborting);
  std::vector<Ifd> pages = Pages(stream.Bytes());
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0][256].values[0], 12u);
  EXPECT_EQ(pages[1][256].values[0], 10u);
  EXPECT_EQ(pages[2][256].values[0], 11u);
  EXPECT_EQ(pages[3][256].values[0], 13u);
  testfiles::TempDir dir;
  WriteFile(dir / "m.tif", stream.Bytes());
  EXPECT_EQ(testfiles::Run("identify -format '%w,' '" + (dir / "m.tif") + "'"), "12,10,11,13,");
}

TEST(EncodeTiff, AppendToWhatIsNoTiffWritesNothing) {
  TPicBitmap picture = Gradient(4, 4);
  // A big-endian header, a first-IFD offset of 0x40 beyond the 8 bytes, and an IFD claiming one
  // entry with no room for it.
  for (Bytes content : {Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}, Bytes{'I', 'I', 42, 0, 0x40, 0, 0, 0},
                        Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 0}}) {
    vcl::TMemoryStream stream;
    stream.Write(content.data(), content.size());
    stream.SetPosition(0);
    Progress progress;
    TIOParamsVals params;
    // Each is refused: the call returns 0, sets the abort flag and leaves the stream's bytes as
    // they were.
    EXPECT_EQ(EncodeTiff(stream, true, &picture, params, progress), 0u);
    EXPECT_TRUE(progress.aborting);
    EXPECT_EQ(stream.Bytes(), content);
  }
}

TEST(EncodeTiff, AShortWriteLeavesTheHeaderZero) {
  // A stream that takes only its first 100 bytes.
  struct Short : vcl::TMemoryStream {
    std::size_t Write(const void* b, std::size_t n) override {
      // Takes what still fits below byte 100: at position 90, a 20-byte write stores 10.
      std::size_t room = Position() >= 100 ? 0 : std::min<std::size_t>(n, 100 - Position());
      return vcl::TMemoryStream::Write(b, room);
    }
  } stream;
  TPicBitmap picture = Gradient(40, 30);
  Progress progress;
  TIOParamsVals params;
  // The page is still counted, but the abort is set and the first four bytes of the stream read as
  // zero.
  EXPECT_EQ(EncodeTiff(stream, false, &picture, params, progress), 1u);
  EXPECT_TRUE(progress.aborting);
  EXPECT_EQ(U32(stream.Bytes(), 0), 0u);
}

TEST(EncodeTiff, EmptyPictureIsRefused) {
  TPicBitmap empty;
  TIOParamsVals params;
  vcl::TMemoryStream stream;
  Progress progress;
  // An empty picture throws before anything reaches the stream.
  EXPECT_THROW(EncodeTiff(stream, false, &empty, params, progress), EPicException);
  EXPECT_EQ(stream.Size(), 0);
}

TEST(EncodeTiff, ProgressReportsEachRow) {
  TPicBitmap picture = Gradient(8, 4);
  TIOParamsVals params;
  vcl::TMemoryStream stream;
  std::vector<int> seen;
  Progress progress;
  progress.OnProgress = [&](vcl::TObject*, int per) { seen.push_back(per); };
  EncodeTiff(stream, false, &picture, params, progress);
  // One report before each row, at y * 100 / height: 0, 25, 50 and 75 for 4 rows.
  EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75}));
}

TEST(TiffRational, DenominatorShrinksForLargeValues) {
  struct Case {
    double x;
    std::uint32_t n, d;
  } cases[] = {{1.0 / 3, 333333, 1000000}, {3000.5, 300050000, 100000}, {0, 0, 1000000},
               {72, 72000000, 1000000},    {0.0000005, 0, 1000000},     {0.0000015, 2, 1000000}};
  for (const Case& c : cases) {
    std::uint32_t n, d;
    TiffRational(c.x, n, d);
    EXPECT_EQ(n, c.n) << c.x;
    EXPECT_EQ(d, c.d) << c.x;
  }
}

TEST(PackBitsRow, RunsOfFourOrMoreAndLiterals) {
  Bytes row = {1, 2, 2, 2, 3, 3, 3, 3, 3, 4};
  Bytes out;
  PackBitsRow(row.data(), row.size(), out);
  // The run of three 2s stays literal (header 3 for 4 bytes), five 3s become 0xFC (257 - 5) then
  // 3, and the single 4 gets literal header 0.
  EXPECT_EQ(out, (Bytes{3, 1, 2, 2, 2, 0xFC, 3, 0, 4}));
  Bytes longRun(300, 7), coded;
  PackBitsRow(longRun.data(), longRun.size(), coded);
  // 300 = 128 + 128 + 44: two runs of header 0x81 (257 - 128), then 0xD5 (257 - 44).
  EXPECT_EQ(coded, (Bytes{0x81, 7, 0x81, 7, 0xD5, 7}));
  Bytes literal(130);
  for (std::size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<std::uint8_t>(i);
  Bytes lit;
  PackBitsRow(literal.data(), literal.size(), lit);
  // 130 distinct bytes: header 127 with 128 bytes, then header 1 with 2, for 1 + 128 + 1 + 2 =
  // 132.
  ASSERT_EQ(lit.size(), 132u);
  EXPECT_EQ(lit[0], 127);
  EXPECT_EQ(lit[129], 1);
}

TEST(SaveTiffFile, WritesThroughThePictureIO) {
  testfiles::TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = Gradient(30, 20);
  io.Params.TiffCompression = 5;
  io.SaveToFile(dir / "a.TIF");
  // Saving to a .TIF name sets the record's file type to 1.
  EXPECT_EQ(io.Params.FileType, 1);
  EXPECT_FALSE(io.Aborting);
  // Index 1 is ImageMagick decoding the file itself.
  Read r = ReadBack(testfiles::ReadFile(dir / "a.TIF"))[1];
  EXPECT_EQ(MeanError(*io.PicBitmap(), r, Same), 0.0);
}

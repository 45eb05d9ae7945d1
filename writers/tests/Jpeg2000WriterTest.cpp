/*
 * Checks the JPEG 2000 encoder in both output forms, format 0 giving a JP2 file and format 1 a
 * bare code stream, by checking leading bytes and by passing the output to OpenJPEG's opj_dump and
 * opj_decompress. Write puts the bytes in a temporary directory, and Decompress runs the decoder
 * into a file whose extension picks PPM, PGM or PNG output. ReadPnm parses that output, and Count
 * tallies words in the dump text. Jpeg2000Options is also checked for the option text it builds
 * from the record's rate and scalable-by fields under a locale with decimal commas.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <locale>

#include "writers/Jpeg2000Writer.h"
#include "writers/PictureIO.h"
#include "writers/tests/ReadBack.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readback::Quote;
using testfiles::TempDir;

namespace {

// Returns everything written to the memory stream. Without a progress argument, a default-built
// progress object is passed.
std::vector<std::uint8_t> Encode(const TPicBitmap& picture, TIOParamsVals& params, int format,
                                 TPicWriterProgress progress = {}) {
  vcl::TMemoryStream stream;
  EncodeJpeg2000(stream, picture, params, format, progress);
  return stream.Bytes();
}

std::string Write(const TempDir& dir, const std::vector<std::uint8_t>& bytes,
                  const std::string& name) {
  return readback::WriteBytes(dir, bytes, name);
}

// OpenJPEG's decoder writes the file out as `ext` (".ppm", ".pgm" or ".png").
std::string Decompress(const TempDir& dir, const std::string& file, const std::string& ext) {
  // The decoder's exit status is not checked here; the returned path is where the decoder was
  // asked to write.
  std::string out = dir / ("decoded" + ext);
  testfiles::Run("opj_decompress -quiet -i " + Quote(file) + " -o " + Quote(out) +
                 " >/dev/null 2>&1");
  return out;
}

// A PNM file as OpenJPEG writes it (with a comment line after the magic).
struct Pnm {
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  std::vector<std::uint8_t> samples;
};
Pnm ReadPnm(const std::string& file) {
  std::vector<std::uint8_t> bytes = testfiles::ReadFile(file);
  std::size_t at = 0;
  // Returns the next whitespace-separated token. A '#' skips to the end of its line, and the
  // newline then counts as whitespace. The whitespace byte that ends a token is consumed with it.
  // At the end of the data it returns whatever it has, possibly empty, on which std::stoi throws.
  auto token = [&] {
    std::string t;
    while (at < bytes.size()) {
      char c = static_cast<char>(bytes[at]);
      if (c == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++at;
        if (!t.empty()) break;
      } else {
        t += c;
        ++at;
      }
    }
    return t;
  };
  Pnm p;
  p.magic = token();
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  p.maxval = std::stoi(token());
  // The maxval token consumed exactly one whitespace byte after it, so the samples begin at the
  // first raster byte even when that byte looks like whitespace.
  p.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return p;
}

// The decoded colours of an 8-bit picture.
testfiles::Rgb DecodedPpm(const TempDir& dir, const std::string& file) {
  // Fits only 8-bit colour output: it expects P6 and three bytes a pixel.
  Pnm p = ReadPnm(Decompress(dir, file, ".ppm"));
  testfiles::Rgb rgb;
  rgb.width = p.width;
  rgb.height = p.height;
  rgb.pixels = p.samples;
  EXPECT_EQ(p.magic, "P6");
  EXPECT_EQ(rgb.pixels.size(), std::size_t(3) * p.width * p.height);
  return rgb;
}

std::string Dump(const std::string& file) {
  // Standard error is discarded; the dump text comes from standard output.
  return testfiles::Run("opj_dump -i " + Quote(file) + " 2>/dev/null");
}

int Count(const std::string& text, const std::string& word) {
  int n = 0;
  // The search restarts one character after each hit, so overlapping matches count, and "prg=0"
  // also matches inside "prg=0x1".
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Decimal commas wherever C++ streams format numbers.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(Jpeg2000Options, RateAndProgressionOrder) {
  struct Case {
    double rate;
    int scalableBy;
    const char* text;
  };
  // Scalable by 0 gives LRCP, 1 gives RLCP, and 2 writes no order at all. The rate prints with up
  // to 15 significant digits, as 1/3 shows.
  const Case cases[] = {{1.0, 0, "rate=1 prg=lrcp"},
                        {0.5, 0, "rate=0.5 prg=lrcp"},
                        {0.05, 1, "rate=0.05 prg=rlcp"},
                        {1.0 / 3, 0, "rate=0.333333333333333 prg=lrcp"},
                        {1.0, 2, "rate=1"}};
  // std::locale::global returns the previous global locale, which is restored after the loop; the
  // locale built here owns the new facet.
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.J2000Rate = c.rate;
    params.J2000ScalableBy = static_cast<std::uint8_t>(c.scalableBy);
    EXPECT_EQ(Jpeg2000Options(params), c.text);
  }
  std::locale::global(old);
}

TEST(EncodeJpeg2000, DefaultsCodeTheColoursLosslessly) {
  TempDir dir;
  TPicBitmap picture = testfiles::Gradient(67, 45);
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    TIOParamsVals params;
    std::vector<std::uint8_t> f = Encode(picture, params, format);
    // JP2 signature box, or the code stream's SOC and SIZ markers.
    const std::vector<std::uint8_t> jp2 = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    const std::vector<std::uint8_t> j2k = {0xFF, 0x4F, 0xFF, 0x51};
    const std::vector<std::uint8_t>& signature = format == 0 ? jp2 : j2k;
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), f.begin()));
    std::string file = Write(dir, f, format == 0 ? "p.jp2" : "p.j2k");
    std::string dump = Dump(file);
    // Three matches of prec=8, one per colour component at full depth.
    EXPECT_EQ(Count(dump, "prec=8"), 3) << dump;
    EXPECT_EQ(Count(dump, "prg=0"), 1) << dump;  // LRCP
    testfiles::Rgb decoded = DecodedPpm(dir, file);
    ASSERT_EQ(decoded.width, 67);
    ASSERT_EQ(decoded.height, 45);
    // The lossless defaults make every decoded pixel equal to its source pixel.
    for (int y = 0; y < 45; ++y)
      for (int x = 0; x < 67; ++x)
        ASSERT_EQ(decoded.At(x, y), picture.Pixel(x, y)) << x << "," << y;
  }
}

TEST(EncodeJpeg2000, PrecisionAndGraySamples) {
  TempDir dir;
  TPicBitmap picture(4, 2, TPicPixelFormat::pf24Bgr);
  // The first colour: red 16, green 17, blue 255 give 0, 1 and 15 at four bits.
  const TPicRGB colours[8] = {{255, 17, 16}, {0, 1, 2},     {34, 100, 200}, {255, 255, 255},
                              {15, 16, 17},  {10, 250, 60}, {128, 64, 32},  {7, 8, 9}};
  for (int i = 0; i < 8; ++i) picture.SetPixel(i % 4, i / 4, colours[i]);
  struct Case {
    int bits;
    int colourSpace;
    const char* ext;
    int maxval;
  };
  // Colour space 0 writes one gray component, which the decoder outputs as PGM; any other value
  // writes three components. At 12 bits the maxval is 4095, and PNM stores such samples in two
  // bytes.
  for (Case c : {Case{4, 1, ".ppm", 15}, Case{8, 0, ".pgm", 255}, Case{4, 0, ".pgm", 15},
                 Case{12, 2, ".ppm", 4095}, Case{8, 7, ".ppm", 255}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, colour space " + std::to_string(c.colourSpace));
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    params.J2000ColorSpace = static_cast<std::uint8_t>(c.colourSpace);
    std::string file = Write(dir, Encode(picture, params, 1), "p.j2k");
    Pnm decoded = ReadPnm(Decompress(dir, file, c.ext));
    EXPECT_EQ(decoded.maxval, c.maxval);
    const std::vector<std::uint8_t>& raw = decoded.samples;
    // Colour spaces other than gray are written as RGB.
    const int channels = c.colourSpace == 0 ? 1 : 3;
    const int sampleBytes = c.maxval > 255 ? 2 : 1;
    ASSERT_EQ(raw.size(), std::size_t(8) * channels * sampleBytes);
    const std::size_t start = 0;
    for (int i = 0; i < 8; ++i) {
      const TPicRGB& k = colours[i];
      std::vector<int> expected;
      // Expected samples are the 8-bit value scaled and truncated: 128 at 12 bits is 128 * 4095 /
      // 255 = 2055, and 34 at 4 bits is 34 * 15 / 255 = 2.
      if (c.colourSpace == 0)
        expected = {pic::GrayOf(k) * c.maxval / 255};
      else
        expected = {k.r * c.maxval / 255, k.g * c.maxval / 255, k.b * c.maxval / 255};
      std::vector<int> got;
      for (int ch = 0; ch < channels; ++ch) {
        std::size_t at = start + (std::size_t(i) * channels + ch) * sampleBytes;
        // Two-byte PNM samples are big-endian, high byte first.
        got.push_back(sampleBytes == 2 ? raw[at] << 8 | raw[at + 1] : raw[at]);
      }
      EXPECT_EQ(got, expected) << i;
    }
  }
}

TEST(EncodeJpeg2000, OneBitPicturesAreOneGrayBitAndTheRecordKeepsIt) {
  TempDir dir;
  TPicBitmap picture(19, 6, TPicPixelFormat::pf1Bit);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 19; ++x)
      if ((x + 2 * y) % 5 < 2) picture.SetPixel(x, y, {255, 255, 255});
  TIOParamsVals params;
  std::string file = Write(dir, Encode(picture, params, 0), "p.jp2");
  // Encoding a 1-bit picture rewrites the record to one bit per sample and to colour space 0, the
  // gray space.
  EXPECT_EQ(params.BitsPerSample, 1);
  EXPECT_EQ(params.J2000ColorSpace, 0);
  std::string dump = Dump(file);
  EXPECT_EQ(Count(dump, "component "), 1) << dump;
  EXPECT_EQ(Count(dump, "prec=1"), 1) << dump;
  Pnm decoded = ReadPnm(Decompress(dir, file, ".pgm"));
  // A maxval of 1 with one byte a sample, so each raw byte is 0 or 1.
  EXPECT_EQ(decoded.maxval, 1);
  const std::vector<std::uint8_t>& raw = decoded.samples;
  ASSERT_EQ(raw.size(), 19u * 6);
  const std::size_t start = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 19; ++x)
      ASSERT_EQ(raw[start + y * 19 + x], (x + 2 * y) % 5 < 2 ? 1 : 0) << x << "," << y;
}

TEST(EncodeJpeg2000, APartlyTransparentPictureGetsAnOpacityComponent) {
  TempDir dir;
  TPicBitmap picture = testfiles::Gradient(30, 20);
  TPicBitmap& alpha = picture.AlphaChannel();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) alpha.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 8 + y);
  // All opaque: three components only.
  TIOParamsVals params;
  // The alpha channel holds values, but the picture still counts as full, so no opacity component
  // is written.
  std::string file = Write(dir, Encode(picture, params, 0), "opaque.jp2");
  EXPECT_EQ(Count(Dump(file), "component "), 3);
  // Clearing the full flag makes the same pixels produce a fourth component.
  picture.SetFull(false);
  file = Write(dir, Encode(picture, params, 0), "p.jp2");
  EXPECT_EQ(Count(Dump(file), "component "), 4);
  // The JP2 file says which component is the opacity, so the decoder makes RGBA of it.
  readback::Picture p = readback::ReadWithPillow(Decompress(dir, file, ".png"));
  ASSERT_EQ(p.mode, "RGBA");
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      TPicRGB c = picture.Pixel(x, y);
      const std::uint8_t* q = p.At(x, y);
      ASSERT_EQ((std::vector<int>{q[0], q[1], q[2], q[3]}),
                (std::vector<int>{c.r, c.g, c.b, x * 8 + y}))
          << x << "," << y;
    }
}

TEST(EncodeJpeg2000, RateLimitsTheSizeAndTheProgressionOrderIsWritten) {
  TempDir dir;
  TPicBitmap picture = testfiles::Gradient(128, 96);
  // The pattern adds detail, so the rate limit has something to drop.
  for (int y = 0; y < 96; ++y)  // some detail to code
    for (int x = 0; x < 128; ++x)
      if ((x * 7 + y * 13) % 11 < 3)
        picture.SetPixel(x, y, {static_cast<std::uint8_t>(x * y), 9, 99});
  const std::size_t raw = 128 * 96 * 3;
  TIOParamsVals params;
  // The lossless size is taken first, with the record still at its defaults.
  const std::size_t lossless = Encode(picture, params, 1).size();
  params.J2000Rate = 0.05;
  params.J2000ScalableBy = 1;
  std::vector<std::uint8_t> f = Encode(picture, params, 1);
  // raw / 20 is 36864 / 20 = 1843 bytes, so the bound is 2143.
  EXPECT_LT(f.size(), raw / 20 + 300);  // 5 percent of the raw size, plus the headers
  EXPECT_LT(f.size() * 4, lossless);
  std::string file = Write(dir, f, "p.j2k");
  EXPECT_EQ(Count(Dump(file), "prg=0x1"), 1);  // RLCP
  testfiles::Rgb decoded = DecodedPpm(dir, file);
  EXPECT_EQ(decoded.width, 128);
  // Scalable by 2 names no order: the encoder's own, LRCP.
  params.J2000ScalableBy = 2;
  EXPECT_EQ(Count(Dump(Write(dir, Encode(picture, params, 1), "q.j2k")), "prg=0"), 1);
}

TEST(EncodeJpeg2000, AnAbortLeavesTheLaterRowsBlackAndStillEncodes) {
  TempDir dir;
  TPicBitmap picture = testfiles::Gradient(10, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) picture.SetPixel(x, y, {200, 100, 50});
  // The callback stops the writer at its third report. Rows 3 to 7 are then never filled, so they
  // decode as black while the file still decodes.
  readback::Reports r([](int, std::size_t count) { return count == 3; });
  TIOParamsVals params;
  std::string file = Write(dir, Encode(picture, params, 1, r.progress), "p.j2k");
  EXPECT_EQ(r.per, (std::vector<int>{0, 12, 25}));  // rows 0, 1, 2 at 12.5 percent a row
  testfiles::Rgb decoded = DecodedPpm(dir, file);
  for (int y = 0; y < 8; ++y)
    EXPECT_EQ(decoded.At(4, y), (y < 3 ? TPicRGB{200, 100, 50} : TPicRGB{})) << y;
}

TEST(EncodeJpeg2000, TinyPicturesEncode) {
  TempDir dir;
  // Sizes down to 1x1, plus pictures one pixel wide or high, each decoded and compared pixel for
  // pixel.
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 40}, {5, 3}}) {
    TPicBitmap picture = testfiles::Gradient(w, h);
    TIOParamsVals params;
    std::string file = Write(dir, Encode(picture, params, 0), "p.jp2");
    testfiles::Rgb decoded = DecodedPpm(dir, file);
    ASSERT_EQ(decoded.width, w);
    ASSERT_EQ(decoded.height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(decoded.At(x, y), picture.Pixel(x, y));
  }
}

TEST(EncodeJpeg2000, SavedByNameThroughThePictureIO) {
  TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = testfiles::Gradient(20, 10);
  struct Case {
    const char* name;
    int code;
    std::uint8_t first;
  };
  // The extension picks the format in any letter case. .jp2 gives file type 13 and a file that
  // starts with the box length byte 0x00; the code-stream names give 14 and the SOC marker's 0xFF.
  for (Case c : {Case{"a.jp2", 13, 0x00}, Case{"b.J2K", 14, 0xFF}, Case{"c.jpc", 14, 0xFF},
                 Case{"d.j2c", 14, 0xFF}}) {
    io.SaveToFile(dir / c.name);
    EXPECT_EQ(io.Params.FileType, c.code) << c.name;
    EXPECT_EQ(io.Params.FileName, dir / c.name);
    std::vector<std::uint8_t> f = testfiles::ReadFile(dir / c.name);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0], c.first) << c.name;
    // The decoder is given a copy named .jp2 or .j2k to match the format just written.
    std::string copy = dir / ("copy" + std::string(c.code == 13 ? ".jp2" : ".j2k"));
    std::filesystem::copy_file(dir / c.name, copy,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(DecodedPpm(dir, copy).width, 20);
  }
}

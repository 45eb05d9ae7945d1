/*
 * Tests the BMP writer. It checks the RLE4 and RLE8 row coders byte by byte, the header fields for
 * each version and depth, palettes for 1 and 4 bits, 32-bit alpha, writing after earlier data in
 * the stream, and aborting part way. Encode runs EncodeBmp on a memory stream with a cleared abort
 * flag and returns every byte written. Two tests write the file to a temporary directory and
 * compare the pixels that ImageMagick and bmptopnm read back against the source.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "writers/BmpWriter.h"
#include "writers/tests/TestFiles.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The buffer holds two bytes per index plus four and is cut down to the byte count the coder
// returns.
Bytes Rle(const Bytes& indices, bool four) {
  Bytes out(2 * indices.size() + 4);
  int n = four ? EncodeRle4Row(indices.data(), static_cast<int>(indices.size()), out.data())
               : EncodeRle8Row(indices.data(), static_cast<int>(indices.size()), out.data());
  out.resize(n);
  return out;
}

Bytes Encode(const TPicBitmap& picture, TIOParamsVals& params, bool writeAlpha = false) {
  vcl::TMemoryStream stream;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  EncodeBmp(stream, picture, params, writeAlpha, progress);
  EXPECT_FALSE(aborting);
  return stream.Bytes();
}

// Little-endian header readers. The top byte is cast before the shift so that shifting by 24 stays
// unsigned.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
int U16(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8;
}

// A picture of at most `colours` colours in blocks, so runs and literals both occur.
TPicBitmap Blocks(int width, int height, int colours) {
  TPicBitmap b(width, height, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The left half changes index every three pixels, which gives runs; the right half changes
      // every pixel, which gives literals; odd rows add one. Example with 12 colours, x = 4 on row
      // 1: 4 / 3 = 1, 1 x 7 % 12 = 7, plus 1 gives 8.
      int i = (x < width / 2 ? x / 3 : x) * 7 % colours + y % 2;
      i %= colours;
      // Since 37 is odd, i x 37 % 256 differs for each index below 256, so the picture has at most
      // `colours` colours.
      b.SetPixel(x, y,
                 {static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i * 11),
                  static_cast<std::uint8_t>(255 - i * 13)});
    }
  return b;
}

// Reads a file back with ImageMagick: red, green, blue, alpha of every pixel.
Bytes ReadBack(const Bytes& bmp, int& width, int& height) {
  // identify supplies the size and convert supplies 8-bit RGBA. Where the file has no alpha, the
  // tests expect 255.
  testfiles::TempDir dir;
  std::ofstream(dir / "a.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bmp.data()), bmp.size());
  std::string size = testfiles::Run("identify -format '%w %h' '" + (dir / "a.bmp") + "'");
  std::sscanf(size.c_str(), "%d %d", &width, &height);
  std::string rgba = testfiles::Run("/usr/bin/convert '" + (dir / "a.bmp") + "' -depth 8 rgba:-");
  return {rgba.begin(), rgba.end()};
}

}  // namespace

TEST(EncodeRleRow, RunsAndLiteralsAsTheFormatWants) {
  struct Case {
    const char* what;
    Bytes indices;
    bool four;
    Bytes expected;
  };
  Bytes run300(300, 7);
  Bytes ramp256(256);
  for (int i = 0; i < 256; ++i) ramp256[i] = static_cast<std::uint8_t>(i);
  // 256 different indices: an absolute block of 255, a pad byte after the odd count, a run of one
  // for the last index, then end of line.
  Bytes ramp256Coded = {0, 255};
  ramp256Coded.insert(ramp256Coded.end(), ramp256.begin(), ramp256.begin() + 255);
  ramp256Coded.insert(ramp256Coded.end(), {0, 1, 255, 0, 0});
  const Case cases[] = {
      {"run of 300", run300, false, {255, 7, 45, 7, 0, 0}},
      {"256 without neighbours", ramp256, false, ramp256Coded},
      {"RLE4 absolute block of 5", {1, 2, 3, 4, 5}, true, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {"RLE4 run", {3, 3, 3}, true, {3, 0x33, 0, 0}},
      {"RLE8 two literals", {4, 5}, false, {1, 4, 1, 5, 0, 0}},
      {"RLE4 two literals", {4, 5}, true, {2, 0x45, 0, 0}},
      {"literal, run, literal", {1, 2, 2, 3}, false, {1, 1, 2, 2, 1, 3, 0, 0}},
      {"RLE8 odd absolute block", {1, 2, 3, 4, 4}, false, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0}},
      {"empty row", {}, false, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rle(c.indices, c.four), c.expected) << c.what;
}

TEST(EncodeBmp, HeadersByVersionAndDepth) {
  struct Case {
    int bitsPerSample, samplesPerPixel, version;
    bool compressed;
    int bits, headerSize, compression;
    std::uint32_t used, important;
  };
  // Three samples of eight give 24 bits and no palette. Three samples of one or four give 1 or 4
  // bits, and one sample of eight gives 8 bits. Compression 1 (RLE8) or 2 (RLE4) is used only when
  // requested and only at 8 or 4 bits; 1-bit and 24-bit stay uncompressed. Version 3 has a 64-byte
  // header, and the other versions here have 40.
  for (const Case& c :
       {Case{8, 3, 1, false, 24, 40, 0, 0, 16777216}, Case{1, 3, 1, false, 1, 40, 0, 2, 2},
        Case{4, 3, 0, false, 4, 40, 0, 16, 16}, Case{4, 3, 1, true, 4, 40, 2, 16, 16},
        Case{8, 1, 1, true, 8, 40, 1, 256, 256}, Case{8, 1, 3, true, 8, 64, 1, 256, 256},
        Case{1, 3, 1, true, 1, 40, 0, 2, 2}, Case{8, 3, 1, true, 24, 40, 0, 0, 16777216}}) {
    TIOParamsVals params;
    params.DpiX = params.DpiY = 300;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BmpVersion = static_cast<std::uint8_t>(c.version);
    params.BmpCompressed = c.compressed;
    Bytes f = Encode(Blocks(7, 5, 12), params);
    std::string label = std::to_string(c.bits) + " bits, version " + std::to_string(c.version);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), f.size()) << label;
    // Four bytes per palette entry and 2^bits entries: 4 bits give 4 << 4 = 64 bytes.
    std::uint32_t palette = c.bits <= 8 ? 4u << c.bits : 0;
    EXPECT_EQ(U32(f, 10), 14 + c.headerSize + palette) << label;
    EXPECT_EQ(U32(f, 14), static_cast<std::uint32_t>(c.headerSize)) << label;
    EXPECT_EQ(U32(f, 18), 7u);
    EXPECT_EQ(U32(f, 22), 5u);
    EXPECT_EQ(U16(f, 26), 1);
    EXPECT_EQ(U16(f, 28), c.bits) << label;
    EXPECT_EQ(U32(f, 30), static_cast<std::uint32_t>(c.compression)) << label;
    // The image size field counts everything after the pixel data offset.
    EXPECT_EQ(U32(f, 34), f.size() - U32(f, 10)) << label;
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, truncated to 11811.
    EXPECT_EQ(U32(f, 38), 11811u);
    EXPECT_EQ(U32(f, 42), 11811u);
    EXPECT_EQ(U32(f, 46), c.used) << label;
    EXPECT_EQ(U32(f, 50), c.important) << label;
    if (c.compression != 0) {
      EXPECT_EQ(f[f.size() - 2], 0);  // end of bitmap
      EXPECT_EQ(f[f.size() - 1], 1);
    }
  }
}

// Version 2 writes the 12-byte core header with 16-bit width and height and 3-byte palette
// entries. It has no compression field, so rows stay raw: 5 bytes pad to 8 on each of 3 rows.
TEST(EncodeBmp, CoreHeaderIgnoresCompression) {
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BmpVersion = 2;
  params.BmpCompressed = true;
  Bytes f = Encode(Blocks(5, 3, 12), params);
  EXPECT_EQ(U32(f, 14), 12u);
  EXPECT_EQ(U16(f, 18), 5);
  EXPECT_EQ(U16(f, 20), 3);
  EXPECT_EQ(U16(f, 22), 1);
  EXPECT_EQ(U16(f, 24), 8);
  EXPECT_EQ(U32(f, 10), 14u + 12 + 3 * 256);
  EXPECT_EQ(f.size(), 14u + 12 + 3 * 256 + 3 * 8);  // uncompressed rows, no end of bitmap
}

TEST(EncodeBmp, FourBitRowsPackTwoPixelsAByte) {
  TPicBitmap b(3, 1, TPicPixelFormat::pf24Bgr);
  b.SetPixel(0, 0, {0, 0, 255});
  b.SetPixel(1, 0, {0, 255, 0});
  b.SetPixel(2, 0, {255, 0, 0});
  TIOParamsVals params;
  params.BitsPerSample = 4;
  Bytes f = Encode(b, params);
  // The pixel data is a single padded row of four bytes.
  std::size_t pixels = U32(f, 10);
  ASSERT_EQ(f.size(), pixels + 4);
  // Exact colours in order of appearance: indices 0, 1, 2.
  EXPECT_EQ(f[pixels], 0x01);
  EXPECT_EQ(f[pixels + 1], 0x20);
  EXPECT_EQ(f[pixels + 2], 0);
  EXPECT_EQ(f[pixels + 3], 0);
  // The palette is filled out to 16 entries, and unused entries read as black.
  ASSERT_EQ(params.ColorMapCount, 16);
  EXPECT_EQ(params.ColorMap[2], (TPicRGB{255, 0, 0}));
  EXPECT_EQ(params.ColorMap[3], (TPicRGB{0, 0, 0}));
}

TEST(EncodeBmp, OneBitPalettes) {
  TIOParamsVals params;
  params.BitsPerSample = 1;
  // Exactly two colours: the darker becomes entry 0 whichever comes first.
  TPicBitmap two(4, 2, TPicPixelFormat::pf24Bgr);
  for (int x = 0; x < 4; ++x) {
    two.SetPixel(x, 0, {250, 240, 230});
    two.SetPixel(x, 1, {10, 0, 90});
  }
  Bytes f = Encode(two, params);
  EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{10, 0, 90, 0, 250, 240, 230, 0}));
  EXPECT_EQ(params.ColorMap[0], (TPicRGB{10, 0, 90}));
  // Bottom row first: the dark row. Inverting the bits inverts the padding too.
  EXPECT_EQ(f[62], 0x0F);
  EXPECT_EQ(f[66], 0xFF);
  // One colour or many: black and white by the threshold.
  for (const TPicBitmap& picture : {TPicBitmap(4, 2, TPicPixelFormat::pf24Bgr), Blocks(8, 4, 9)}) {
    f = Encode(picture, params);
    EXPECT_EQ(Bytes(f.begin() + 54, f.begin() + 62), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
  }
}

// Any picture with an alpha channel is written at 32 bits. Without writeAlpha the fourth byte of
// each pixel is 255.
TEST(EncodeBmp, AlphaGivesThirtyTwoBits) {
  TPicBitmap b = Blocks(3, 2, 4);
  b.AlphaChannel().ScanLine(0)[1] = 77;
  TIOParamsVals params;
  for (bool writeAlpha : {false, true}) {
    Bytes f = Encode(b, params, writeAlpha);
    EXPECT_EQ(U16(f, 28), 32);
    std::size_t top = 54 + 12;  // second stored row is the top row
    EXPECT_EQ(f[top + 4 + 3], writeAlpha ? 77 : 255);
    EXPECT_EQ(f[top + 3], 255);
    // Pixel 1's first stored byte matches the first byte of pixel 1 in the 24-bit scan line.
    EXPECT_EQ(f[top + 4], b.ScanLine(0)[3]);
  }
}

// Header offsets count from where the BMP begins, so the six prefix bytes are not in the file size
// or in the 54-byte data offset. The stream is left at its end.
TEST(EncodeBmp, CountsFromWhereTheStreamStood) {
  vcl::TMemoryStream stream;
  stream.WriteBuffer("prefix", 6);
  TIOParamsVals params;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  EncodeBmp(stream, Blocks(3, 3, 5), params, false, progress);
  const Bytes& all = stream.Bytes();
  Bytes f(all.begin() + 6, all.end());
  EXPECT_EQ(U32(f, 2), f.size());
  EXPECT_EQ(U32(f, 10), 54u);
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(all.size()));
}

// Progress is reported per row as a percentage, so four rows give 0, 25 and 50 before the flag set
// on the third report stops the writer. The header fields stay zero, yet the end-of-bitmap code is
// still written.
TEST(EncodeBmp, AbortLeavesTheHeadersZeroAndStillEndsTheBitmap) {
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BmpCompressed = true;
  vcl::TMemoryStream stream;
  bool aborting = false;
  std::vector<int> reports;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](vcl::TObject*, int per) {
    reports.push_back(per);
    if (reports.size() == 3) aborting = true;
  };
  EncodeBmp(stream, Blocks(8, 4, 5), params, false, progress);
  const Bytes& f = stream.Bytes();
  EXPECT_EQ(reports, (std::vector<int>{0, 25, 50}));
  EXPECT_EQ(U32(f, 2), 0u);
  EXPECT_EQ(U32(f, 10), 0u);
  EXPECT_EQ(U16(f, 28), 0);
  EXPECT_EQ(U32(f, 34), 0u);
  EXPECT_EQ(f[f.size() - 2], 0);
  EXPECT_EQ(f[f.size() - 1], 1);
}

// A width of 37 gives row lengths that need padding and produces both runs and literals. Every
// pixel of each depth, compression and alpha case must read back exactly.
TEST(EncodeBmp, IndependentReaderGetsThePixelsBack) {
  struct Case {
    int bitsPerSample, samplesPerPixel;
    bool compressed;
    int colours;
    bool alpha;
  };
  for (const Case& c :
       {Case{1, 3, false, 2, false}, Case{4, 3, false, 12, false}, Case{4, 3, true, 12, false},
        Case{8, 1, false, 200, false}, Case{8, 1, true, 200, false}, Case{8, 3, false, 256, false},
        Case{8, 3, true, 256, false}, Case{8, 3, false, 256, true}}) {
    TPicBitmap source = Blocks(37, 9, c.colours);
    if (c.alpha)
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 37; ++x)
          source.AlphaChannel().ScanLine(y)[x] = static_cast<std::uint8_t>(x * 7);
    TIOParamsVals params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BmpCompressed = c.compressed;
    int w = 0, h = 0;
    Bytes rgba = ReadBack(Encode(source, params, c.alpha), w, h);
    std::string label = std::to_string(c.bitsPerSample) + "x" + std::to_string(c.samplesPerPixel) +
                        (c.compressed ? " RLE" : "") + (c.alpha ? " alpha" : "");
    ASSERT_EQ(w, 37) << label;
    ASSERT_EQ(h, 9) << label;
    ASSERT_EQ(rgba.size(), 4u * 37 * 9) << label;
    int wrong = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 37; ++x) {
        const std::uint8_t* p = &rgba[4 * (y * 37 + x)];
        TPicRGB s = source.Pixel(x, y);
        // Without alpha, every pixel must read back fully opaque.
        int a = c.alpha ? source.AlphaPlane()->ScanLine(y)[x] : 255;
        wrong += p[0] != s.r || p[1] != s.g || p[2] != s.b || p[3] != a;
      }
    EXPECT_EQ(wrong, 0) << label;
  }
}

TEST(EncodeBmp, NetpbmReadsTheUncompressedDepths) {
  TPicBitmap source = Blocks(21, 6, 14);
  for (int bits : {4, 8, 24}) {
    TIOParamsVals params;
    // bits selects the sample layout: 4 gives 4 x 3, 8 gives 8 x 1, and 24 gives 8 x 3, all
    // uncompressed.
    params.BitsPerSample = bits == 4 ? 4 : 8;
    params.SamplesPerPixel = bits == 8 ? 1 : 3;
    Bytes f = Encode(source, params);
    testfiles::TempDir dir;
    std::ofstream(dir / "a.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), f.size());
    auto img =
        testfiles::ParsePnm(testfiles::Run("bmptopnm '" + (dir / "a.bmp") + "' 2>/dev/null"));
    ASSERT_EQ(img.width, 21);
    int wrong = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 21; ++x) wrong += !(img.At(x, y) == source.Pixel(x, y));
    EXPECT_EQ(wrong, 0) << bits << " bits";
  }
}

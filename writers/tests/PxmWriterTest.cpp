/*
 * Tests EncodePxm, the netpbm writer, by encoding small bitmaps into a memory stream and checking
 * the bytes directly or through netpbm's own pnmtopnm. Encode sets up the progress record the
 * writer needs, and a TIOParamsVals record carries bits per sample, samples per pixel and comment
 * lines into each call. The fixtures Small, OneBit and Deep cover 24-bit, one-bit and 48-bit
 * sources. NetpbmPlain turns any written file into plain-text samples, so expected values can be
 * compared as numbers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "writers/PxmWriter.h"
#include "writers/tests/Readers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readers::Bytes;

namespace {

// Runs the writer into a fresh memory stream and returns what it wrote. The progress record's
// Aborting pointer always aims at a live bool: the caller's when one is given, otherwise a local
// false.
Bytes Encode(const TPicBitmap& picture, TIOParamsVals& params, bool* aborting = nullptr) {
  vcl::TMemoryStream stream;
  bool flag = false;
  TPicWriterProgress progress;
  progress.Aborting = aborting != nullptr ? aborting : &flag;
  EncodePxm(stream, picture, params, progress);
  return stream.Bytes();
}

std::string Text(const Bytes& b) {
  return {b.begin(), b.end()};
}

// 3 x 2: red, green, blue over a dark gray, white and a colour with the sample byte 0x12.
TPicBitmap Small() {
  TPicBitmap b(3, 2, TPicPixelFormat::pf24Bgr);
  const TPicRGB colours[] = {{0, 0, 255},  {0, 255, 0},     {255, 0, 0},
                             {64, 64, 64}, {255, 255, 255}, {0x34, 0x56, 0x12}};
  // Colours fill row-major, with i % 3 as the column and i / 3 as the row, so index 5, the 0x12
  // colour, is the bottom-right pixel and the last one written.
  for (int i = 0; i < 6; ++i) b.SetPixel(i % 3, i / 3, colours[i]);
  return b;
}

TPicBitmap OneBit(int width, int height) {
  TPicBitmap b(width, height, TPicPixelFormat::pf1Bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x * 3 + y) % 4 == 0) b.ScanLine(y)[x >> 3] |= 0x80 >> (x & 7);
  return b;
}

// A 48-bit picture whose samples use their low bytes.
TPicBitmap Deep(int width, int height) {
  TPicBitmap b(width, height, TPicPixelFormat::pf48Rgb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Three 16-bit samples per pixel are copied in the machine's byte order; for pixel (0, 0)
      // they are 0, 5 and 65535.
      std::uint16_t s[3] = {static_cast<std::uint16_t>(x * 4099 + y),
                            static_cast<std::uint16_t>(y * 777 + 5),
                            static_cast<std::uint16_t>(65535 - x * y * 31)};
      std::memcpy(b.ScanLine(y) + 6 * x, s, 6);
    }
  return b;
}

// netpbm's plain form of a file: its magic, size, maxval and every sample as a number.
struct Plain {
  std::string magic;
  // maxval starts at 1 because the plain one-bit form, P1, has no maxval field.
  int width = 0, height = 0, maxval = 1;
  std::vector<int> samples;
};

Plain NetpbmPlain(const Bytes& file) {
  testfiles::TempDir dir;
  // pnmtopnm -plain rewrites the file in netpbm's text form. Its error output is dropped, and Run
  // throws if the command fails.
  std::string text =
      testfiles::Run("pnmtopnm -plain '" + readers::Store(dir, "a.pnm", file) + "' 2>/dev/null");
  std::istringstream in(text);
  Plain p;
  in >> p.magic >> p.width >> p.height;
  if (p.magic != "P1") in >> p.maxval;
  if (p.magic == "P1") {
    // P1 samples are read one character at a time, since plain bit rows may run their digits
    // together; the other kinds are whitespace-separated numbers.
    char c;
    while (in >> c) p.samples.push_back(c - '0');
  } else {
    int v;
    while (in >> v) p.samples.push_back(v);
  }
  return p;
}

}  // namespace

TEST(EncodePxm, KindHeaderAndRowsFollowTheParameters) {
  struct Case {
    const char* what;
    int bits, samples;
    TPicBitmap picture;
    std::vector<std::string> comments;
    std::string header;
    Bytes firstBytes;  // the start of the pixel data
    std::size_t dataSize;
  };
  // Worked cases: 3 x 2 pixels of 3 samples give 18 bytes, twice that at 16 bits, where red
  // becomes 255 x 257 = 65535, high byte first. For "one bit" the source bytes 0x88 and 0x80 come
  // out as 0x77 and 0x7F, every bit inverted including padding, and the one-bit source decides P4
  // whatever was asked. For "48 bits" the 16-bit samples 0, 5 and 65535 stay, high byte first,
  // with maxval 65535 though 8 bits were asked.
  const Case cases[] = {
      {"defaults", 8, 3, Small(), {}, "P6 3 2 255\n", {255, 0, 0, 0, 255, 0, 0, 0, 255}, 18},
      {"16 bits", 16, 3, Small(), {}, "P6 3 2 65535\n", {255, 255, 0, 0, 0, 0}, 36},
      {"gray", 8, 1, Small(), {}, "P5 3 2 255\n", {53, 181, 20, 64, 255}, 6},
      {"comments", 8, 1, Small(), {"A", "B"}, "P5 \n# A\n\n# B\n3 2 255\n", {53}, 6},
      {"one bit", 8, 3, OneBit(10, 2), {}, "P4 10 2\n", {0x77, 0x7F}, 4},
      {"48 bits", 8, 3, Deep(2, 1), {}, "P6 2 1 65535\n", {0, 0, 0, 5, 0xFF, 0xFF}, 12},
      {"1 bit asked", 1, 1, Small(), {}, "P4 3 2\n", {}, 2},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.PxmComments = c.comments;
    Bytes file = Encode(c.picture, params);
    ASSERT_GE(file.size(), c.header.size()) << c.what;
    EXPECT_EQ(Text(file).substr(0, c.header.size()), c.header) << c.what;
    EXPECT_EQ(file.size() - c.header.size(), c.dataSize) << c.what;
    Bytes data(file.begin() + static_cast<std::ptrdiff_t>(c.header.size()), file.end());
    // Cutting the data to the expected prefix compares only the first pixel bytes. The size check
    // covers the rest, and an empty prefix, as in "1 bit asked", compares nothing here.
    data.resize(c.firstBytes.size());
    EXPECT_EQ(data, c.firstBytes) << c.what;
  }
  // A sample byte 0x12 becomes 0x12 0x12 at 16 bits.
  TIOParamsVals params(nullptr);
  params.BitsPerSample = 16;
  // Small's last pixel has red 0x12. At 16 bits each pixel takes six bytes with red first, so the
  // file's sixth-last byte and the next one hold 0x12 x 257 = 0x1212.
  Bytes file = Encode(Small(), params);
  EXPECT_EQ(file[file.size() - 6], 0x12);
  EXPECT_EQ(file[file.size() - 5], 0x12);
}

// Each kind is read back by netpbm in its plain form (P6 as P3, P5 as P2, P4 as P1) and compared
// sample by sample. The two comment lines must not disturb the reader.
TEST(EncodePxm, NetpbmReadsEveryKindPixelExact) {
  TPicBitmap colour = testfiles::Gradient(37, 11);
  TPicBitmap bits = OneBit(21, 5);
  TPicBitmap deep = Deep(13, 4);
  struct Case {
    const char* what;
    int bits, samples;
    const TPicBitmap* picture;
    const char* magic;
    int maxval;
  };
  const Case cases[] = {
      {"P6", 8, 3, &colour, "P3", 255},    {"P6 16", 16, 3, &colour, "P3", 65535},
      {"P5", 8, 1, &colour, "P2", 255},    {"P4", 8, 3, &bits, "P1", 1},
      {"P6 48", 8, 3, &deep, "P3", 65535},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.PxmComments = {"made by a test", "second line"};
    Plain p = NetpbmPlain(Encode(*c.picture, params));
    const TPicBitmap& pic = *c.picture;
    ASSERT_EQ(p.magic, c.magic) << c.what;
    EXPECT_EQ(p.maxval, c.maxval) << c.what;
    ASSERT_EQ(p.width, pic.Width()) << c.what;
    ASSERT_EQ(p.height, pic.Height()) << c.what;
    std::vector<int> want;
    for (int y = 0; y < pic.Height(); ++y)
      for (int x = 0; x < pic.Width(); ++x) {
        TPicRGB px = pic.Pixel(x, y);
        // In P1 a 1 means black, so only pixels whose red is 0 are expected as 1.
        if (std::string(c.magic) == "P1") {
          want.push_back(px.r == 0 ? 1 : 0);
        } else if (std::string(c.magic) == "P2") {
          want.push_back(pic::GrayOf(px));
        } else if (pic.PixelFormat() == TPicPixelFormat::pf48Rgb) {
          for (int k = 0; k < 3; ++k) {
            std::uint16_t s;
            std::memcpy(&s, pic.ScanLine(y) + 6 * x + 2 * k, 2);
            want.push_back(s);
          }
        } else {
          // 8-bit samples scale by 257 at maxval 65535, so 255 becomes 65535 and 1 becomes 257.
          int scale = c.maxval == 65535 ? 257 : 1;
          want.insert(want.end(), {px.r * scale, px.g * scale, px.b * scale});
        }
      }
    EXPECT_EQ(p.samples, want) << c.what;
  }
}

TEST(EncodePxm, TwoColourPicturesBecomeBlackAndWhite) {
  // Red and blue: blue is darker and becomes black whichever is met first.
  TPicBitmap b(9, 3, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      b.SetPixel(x, y, (x + y) % 3 == 0 ? TPicRGB{0, 0, 255} : TPicRGB{255, 0, 0});
  TIOParamsVals params(nullptr);
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  Plain p = NetpbmPlain(Encode(b, params));
  ASSERT_EQ(p.magic, "P1");
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(p.samples[y * 9 + x], (x + y) % 3 == 0 ? 0 : 1) << x << "," << y;
}

// A "\n" and a "\r\n" both end a comment line, and each piece gets its own "# " prefix. The 36
// characters compared run through the maxval. Reading back still yields width 3 and 3 x 2 x 3 = 18
// samples.
TEST(EncodePxm, ALineBreakInACommentStartsAnotherCommentLine) {
  TIOParamsVals params(nullptr);
  params.PxmComments = {"first\nsecond\r\nthird"};
  Bytes file = Encode(Small(), params);
  EXPECT_EQ(Text(file).substr(0, 36), "P6 \n# first\n# second\n# third\n3 2 255");
  Plain p = NetpbmPlain(file);
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.samples.size(), 18u);
}

// With Aborting already true the writer still writes the 11-byte header and all 4 x 5 x 3 = 60
// pixel bytes. There are five reports for the five rows, rising by 100 / 5 = 20 percent each.
TEST(EncodePxm, WritesEveryRowWhateverTheAbortFlagAndReportsProgress) {
  TIOParamsVals params(nullptr);
  TPicBitmap picture = testfiles::Gradient(4, 5);
  bool aborting = true;
  std::vector<int> reports;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](vcl::TObject*, int per) { reports.push_back(per); };
  vcl::TMemoryStream stream;
  EncodePxm(stream, picture, params, progress);
  EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(std::string("P6 4 5 255\n").size() + 60));
  EXPECT_EQ(reports, (std::vector<int>{20, 40, 60, 80, 100}));
}

/*
 * Tests for the PCX and DCX encoders: the run-length routine and SwapRedBlue, the header fields
 * and file sizes at each depth, and decoding of the output by ImageMagick, Pillow and netpbm.
 * Further tests cover the two-colour palette, abort handling, and inserting pages into a DCX
 * container. Every encode goes through EncodeWith. It wires a progress object to an abort flag and
 * returns the whole stream, so a DCX test can keep encoding into one stream that already holds a
 * container.
 */
#include <gtest/gtest.h>

#include "writers/PcxWriter.h"
#include "writers/tests/Readers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readers::Bytes;
using readers::U16;
using readers::U32;

namespace {

// Returns every byte of the stream, including content that was there before the call, which the
// DCX tests rely on. When no flag is passed, Aborting points at a local false.
Bytes EncodeWith(void (*encode)(vcl::TStream&, const TPicBitmap&, TIOParamsVals&,
                                TPicWriterProgress&),
                 vcl::TMemoryStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
                 bool* aborting = nullptr) {
  bool flag = false;
  TPicWriterProgress progress;
  progress.Aborting = aborting != nullptr ? aborting : &flag;
  encode(stream, picture, params, progress);
  return stream.Bytes();
}

Bytes Encode(const TPicBitmap& picture, TIOParamsVals& params, bool* aborting = nullptr) {
  vcl::TMemoryStream stream;
  return EncodeWith(EncodePcx, stream, picture, params, aborting);
}

// Sizes the buffer for the worst case, every byte escaped into two plus one pad byte, then trims
// it to the length PcxRleLine returns.
Bytes Rle(const Bytes& input, int count, int step, int offset) {
  Bytes out(2 * static_cast<std::size_t>(count) + 1);
  out.resize(PcxRleLine(out.data(), input.data(), count, step, offset));
  return out;
}

void Set(TIOParamsVals& params, int bits, int samples, bool compressed = true) {
  params.BitsPerSample = bits;
  params.SamplesPerPixel = samples;
  params.PcxCompressed = compressed;
}

}  // namespace

// Runs are capped at 63, so 100 sevens become 0xFF,7 (63) and then 0xE5,7 (37). Any single byte of
// 192 or more gets a 0xC1 count so it can't be read as a count, while 191 stays literal. An odd
// count gets a trailing 0 to keep line lengths even. Step and offset pick one plane out of
// interleaved pixels: offset 2 with step 3 reads 30,30,200.
TEST(PcxRleLine, RunsEscapesAndThePadByte) {
  Bytes run100(100, 7);
  Bytes five = {1, 2, 3, 4, 5};
  // Blue, green, red pixels: the red plane is 30, 30, 200.
  Bytes bgr = {10, 20, 30, 11, 21, 30, 12, 22, 200};
  struct Case {
    const char* what;
    Bytes input;
    int count, step, offset;
    Bytes expected;
  };
  const Case cases[] = {
      {"five different bytes", five, 5, 1, 0, {1, 2, 3, 4, 5, 0}},
      {"run of 100", run100, 100, 1, 0, {0xFF, 7, 0xE5, 7}},
      {"single byte of 200", {200, 1}, 2, 1, 0, {0xC1, 200, 1}},
      {"single byte of 192", {192, 191}, 2, 1, 0, {0xC1, 192, 191}},
      {"red plane", bgr, 3, 3, 2, {0xC2, 30, 0xC1, 200, 0}},
      {"green plane", bgr, 3, 3, 1, {20, 21, 22, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rle(c.input, c.count, c.step, c.offset), c.expected) << c.what;
  Bytes entries = {1, 2, 3, 4, 5, 6};
  // Swaps bytes 0 and 2 of each 3-byte entry, for two entries.
  SwapRedBlue(entries.data(), 2);
  EXPECT_EQ(entries, (Bytes{3, 2, 1, 6, 5, 4}));
}

// The picture is 5x3. Bytes per line are rounded up to even: one bit per pixel needs 1 byte and
// becomes 2, four bits need 3 and become 4, eight bits need 5 and become 6. An uncoded size is 128
// header bytes plus rows times planes times line bytes, plus 769 for an 8-bit palette. Depths the
// writer doesn't support fall back to 24 or 8 bits.
TEST(EncodePcx, HeaderAndLayoutOfEveryDepth) {
  TPicBitmap picture = readers::Blocks(5, 3, 12);
  struct Case {
    const char* what;
    int bits, samples;
    bool compressed;
    int bitsPerPixel, planes, lineBytes, paletteInfo;
    std::size_t size;  // 0: run-length coded, not checked
  };
  const Case cases[] = {
      {"1 bit", 1, 3, false, 1, 1, 2, 1, 128 + 3 * 2},
      {"4 bits", 4, 1, false, 4, 1, 4, 1, 128 + 3 * 4},
      {"8 bits", 8, 1, false, 8, 1, 6, 1, 128 + 3 * 6 + 769},
      {"24 bits", 8, 3, false, 8, 3, 6, 0, 128 + 3 * 3 * 6},
      {"8 bits coded", 8, 1, true, 8, 1, 6, 1, 0},
      {"12 bits fall back to 24", 4, 3, false, 8, 3, 6, 0, 128 + 3 * 3 * 6},
      {"2 bits fall back to 8", 2, 1, false, 8, 1, 6, 1, 128 + 3 * 6 + 769},
  };
  for (const Case& c : cases) {
    // A record without an owner has no resolution defaults, so both DPI values are set explicitly.
    TIOParamsVals params(nullptr);
    Set(params, c.bits, c.samples, c.compressed);
    params.SetDpiX(300);
    params.SetDpiY(72);
    Bytes f = Encode(picture, params);
    ASSERT_GE(f.size(), 128u) << c.what;
    EXPECT_EQ(f[0], 10) << c.what;
    EXPECT_EQ(f[1], 5) << c.what;
    EXPECT_EQ(f[2], c.compressed ? 1 : 0) << c.what;
    EXPECT_EQ(f[3], c.bitsPerPixel) << c.what;
    EXPECT_EQ(U16(f, 4), 0) << c.what;
    // Offsets 8 and 10 hold the last column and row, width minus 1 (4) and height minus 1 (2).
    EXPECT_EQ(U16(f, 8), 4) << c.what;
    EXPECT_EQ(U16(f, 10), 2) << c.what;
    EXPECT_EQ(U16(f, 12), 300) << c.what;
    EXPECT_EQ(U16(f, 14), 72) << c.what;
    EXPECT_EQ(f[65], c.planes) << c.what;
    EXPECT_EQ(U16(f, 66), c.lineBytes) << c.what;
    EXPECT_EQ(U16(f, 68), c.paletteInfo) << c.what;
    if (c.size != 0) {
      EXPECT_EQ(f.size(), c.size) << c.what;
    }
    // Only 8-bit single-plane output ends with the 769-byte trailer starting with 12. The check
    // also requires that byte to be something other than 12 in every other layout.
    bool trailing = c.bitsPerPixel == 8 && c.planes == 1;
    EXPECT_EQ(f[f.size() - 769] == 12, trailing) << c.what;
  }
  // With run-length coding a line of five different bytes below 192 is those bytes and a 0.
  TPicBitmap row(5, 1, TPicPixelFormat::pf24Bgr);
  for (int x = 0; x < 5; ++x) row.SetPixel(x, 0, {static_cast<std::uint8_t>(x * 40), 0, 0});
  TIOParamsVals params(nullptr);
  Set(params, 8, 1);
  Bytes f = Encode(row, params);
  // The five colours are written as indices 0 to 4. The slice skips the 128-byte header and the
  // 769-byte palette, leaving the indices and the pad byte.
  EXPECT_EQ(Bytes(f.begin() + 128, f.end() - 769), (Bytes{0, 1, 2, 3, 4, 0}));
}

TEST(EncodePcx, ReadersSeeThePixels) {
  TPicBitmap gradient = testfiles::Gradient(37, 9);
  TPicBitmap few = readers::Blocks(41, 7, 100);
  TPicBitmap sixteen = readers::Blocks(23, 5, 16);
  // A 140-pixel run has to be split into pieces of at most 63, and channel values of 192 and above
  // have to be escaped.
  TPicBitmap runs(150, 3, TPicPixelFormat::pf24Bgr);  // runs longer than 63, bytes above 192
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 150; ++x)
      runs.SetPixel(x, y, x < 140 ? TPicRGB{250, 200, 195} : TPicRGB{1, 2, 3});
  TPicBitmap bits(19, 4, TPicPixelFormat::pf1Bit);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 19; ++x)
      if ((x + y) % 3 == 0) bits.ScanLine(y)[x >> 3] |= 0x80 >> (x & 7);
  struct Case {
    const char* what;
    int bits, samples;
    const TPicBitmap* picture;
  };
  const Case cases[] = {
      {"24 bits", 8, 3, &gradient}, {"24 bits runs", 8, 3, &runs}, {"8 bits", 8, 1, &few},
      {"8 bits runs", 8, 1, &runs}, {"4 bits", 4, 1, &sixteen},    {"1 bit", 1, 1, &bits},
  };
  // ImageMagick reads one-bit PCX with the bits inverted and Pillow only run-length coded files
  // at 1, 8 and 24 bits; netpbm reads coded files and honours the header's two colours.
  for (const Case& c : cases)
    for (bool compressed : {true, false}) {
      TIOParamsVals params(nullptr);
      Set(params, c.bits, c.samples, compressed);
      Bytes f = Encode(*c.picture, params);
      readers::Rgba want = readers::Expected(*c.picture);
      std::string what = std::string(c.what) + (compressed ? " coded" : " plain");
      if (c.bits != 1) {
        EXPECT_EQ(readers::Difference(readers::Magick(f, ".pcx"), want), "")
            << what << " ImageMagick";
      }
      if (compressed && c.bits != 4) {
        EXPECT_EQ(readers::Difference(readers::Pillow(f, ".pcx"), want), "") << what << " Pillow";
      }
      if (compressed) {
        EXPECT_EQ(readers::Difference(readers::Netpbm(f, ".pcx", "pcxtoppm"), want), "")
            << what << " netpbm";
      }
    }
}

// Pixels where x%3 equals y take one colour and the rest take the other. The header's first two
// palette entries, bytes 16 to 21, must hold the darker colour as entry 0.
TEST(EncodePcx, TwoColoursAtOneBitKeepTheirColoursInTheHeader) {
  TPicBitmap picture(10, 2, TPicPixelFormat::pf24Bgr);
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 2; ++y)
      picture.SetPixel(x, y, x % 3 == y ? TPicRGB{40, 200, 250} : TPicRGB{120, 10, 30});
  TIOParamsVals params(nullptr);
  Set(params, 1, 1);
  Bytes f = Encode(picture, params);
  // Entry 0 the darker colour, entry 1 the other, red, green, blue.
  EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), (Bytes{30, 10, 120, 250, 200, 40}));
  EXPECT_EQ(readers::Difference(readers::Netpbm(f, ".pcx", "pcxtoppm"), readers::Expected(picture)),
            "");
  // Pillow takes one-bit PCX as black and white: the darker colour is black.
  readers::Rgba got = readers::Pillow(f, ".pcx");
  // In RGBA, 0xFFFFFFFF is white and 0x000000FF is opaque black; the darker colour maps to black.
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(got.At(x, y), x % 3 == y ? 0xFFFFFFFFu : 0x000000FFu) << x << "," << y;
}

// Ten rows report progress in steps of 10. Setting the flag at the 30 report leaves exactly three
// 20-byte rows after the 128-byte header, and no palette is appended.
TEST(EncodePcx, AShortWriteOrAbortStopsTheRowsAndLeavesOutThePalette) {
  TPicBitmap picture = readers::Blocks(20, 10, 30);
  TIOParamsVals params(nullptr);
  Set(params, 8, 1, false);
  std::vector<int> reports;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](vcl::TObject*, int per) {
    reports.push_back(per);
    if (per >= 30) aborting = true;
  };
  vcl::TMemoryStream stream;
  EncodePcx(stream, picture, params, progress);
  EXPECT_EQ(reports, (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(stream.Size(), 128 + 3 * 20);  // three rows, no palette
}

// Every call reads the container already in the stream and writes it again with the new page
// inserted at Params' image index. The table is the 4-byte magic, one 32-bit offset per page, and
// a 0 terminator.
TEST(EncodeDcx, ContainerOfPages) {
  TPicBitmap first = readers::Blocks(7, 3, 5), second = readers::Blocks(9, 4, 20),
             third = testfiles::Gradient(6, 5);
  TIOParamsVals params(nullptr);
  Set(params, 8, 3);
  // An empty stream gets the magic, the offsets 12 and 0, then the page.
  vcl::TMemoryStream stream;
  // Starting from an empty stream with one page, the table takes 12 bytes (magic, one offset,
  // terminator), so the page starts at offset 12.
  Bytes one = EncodeWith(EncodeDcx, stream, first, params);
  Bytes page = Encode(first, params);
  ASSERT_EQ(one.size(), 12 + page.size());
  EXPECT_EQ(Bytes(one.begin(), one.begin() + 4), (Bytes{0xB1, 0x68, 0xDE, 0x3A}));
  EXPECT_EQ(U32(one, 4), 12u);
  EXPECT_EQ(U32(one, 8), 0u);
  EXPECT_EQ(Bytes(one.begin() + 12, one.end()), page);

  // Page index 1 of a container of two pages goes between them.
  EncodeWith(EncodeDcx, stream, second, params);  // index 0: before the first
  params.SetImageIndex(1);
  Bytes three = EncodeWith(EncodeDcx, stream, third, params);
  std::vector<std::uint32_t> offsets = {U32(three, 4), U32(three, 8), U32(three, 12)};
  // Three pages make the table 4 + 3*4 + 4 = 20 bytes, so the first page starts at 20 and the
  // terminator sits at 16.
  EXPECT_EQ(offsets[0], 20u);
  EXPECT_EQ(U32(three, 16), 0u);
  const TPicBitmap* order[] = {&second, &third, &first};
  testfiles::TempDir dir;
  std::string path = readers::Store(dir, "a.dcx", three);
  for (int i = 0; i < 3; ++i) {
    // A page runs from its own offset to the next page's offset, or to the end of the file for the
    // last page.
    std::size_t end = i < 2 ? offsets[i + 1] : three.size();
    Bytes embedded(three.begin() + offsets[i], three.begin() + static_cast<std::ptrdiff_t>(end));
    TIOParamsVals p(nullptr);
    Set(p, 8, 3);
    // Each embedded page must be byte for byte the same as a PCX encoded on its own with the same
    // settings.
    EXPECT_EQ(embedded, Encode(*order[i], p)) << i;
    // ImageMagick reads the container's pages.
    std::string raw = testfiles::Run("/usr/bin/convert 'dcx:" + path + "[" + std::to_string(i) +
                                     "]' -depth 8 rgba:-");
    readers::Rgba got{order[i]->Width(), order[i]->Height(), "", Bytes(raw.begin(), raw.end())};
    EXPECT_EQ(readers::Difference(got, readers::Expected(*order[i])), "") << i;
  }
  // A page index past the pages puts the picture last.
  params.SetImageIndex(7);
  Bytes four = EncodeWith(EncodeDcx, stream, first, params);
  EXPECT_EQ(U32(four, 20), 0u);
  EXPECT_EQ(Bytes(four.end() - static_cast<std::ptrdiff_t>(page.size()), four.end()), page);
}

// One input is arbitrary bytes and the other has the magic but a first offset (0xFF) past the
// 12-byte end. In both cases EncodeDcx sets the abort flag and leaves the stream's bytes
// unchanged.
TEST(EncodeDcx, AStreamThatIsNoContainerIsLeftAlone) {
  const Bytes notDcx[] = {{1, 2, 3, 4, 5, 6},
                          // the magic with an offset beyond the end
                          {0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0, 0, 0, 0, 0, 0, 0}};
  for (const Bytes& content : notDcx) {
    vcl::TMemoryStream stream;
    stream.WriteBuffer(content.data(), content.size());
    stream.SetPosition(0);
    TIOParamsVals params(nullptr);
    Set(params, 8, 3);
    bool aborting = false;
    EXPECT_EQ(EncodeWith(EncodeDcx, stream, testfiles::Gradient(3, 3), params, &aborting), content);
    EXPECT_TRUE(aborting);
  }
}

/*
 * Tests EncodeTga, the TGA writer, through its row packer EncodeTgaRleRow, byte checks of the
 * header, extension area and footer, and reading files back with ImageMagick and Pillow. Encode
 * runs the writer into a memory stream with an optional mask and abort flag, and Set puts the four
 * TGA choices into a TIOParamsVals record. The writer also writes back into that record: it clears
 * TgaCompressed where it packs nothing and stores the quantized palette in ColorMap, and the depth
 * test checks both. Readers' Expected, Difference and PatternMask supply the wanted pixels and
 * alpha.
 */
#include <gtest/gtest.h>

#include "writers/TgaWriter.h"
#include "writers/tests/Readers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readers::Bytes;
using readers::U16;
using readers::U32;

namespace {

Bytes Encode(const TPicBitmap& picture, TIOParamsVals& params, const pic::TPicMask* mask = nullptr,
             bool* aborting = nullptr) {
  vcl::TMemoryStream stream;
  bool flag = false;
  TPicWriterProgress progress;
  progress.Aborting = aborting != nullptr ? aborting : &flag;
  EncodeTga(stream, picture, params, mask, progress);
  return stream.Bytes();
}

void Set(TIOParamsVals& params, int samples, int bits, bool gray, bool compressed) {
  params.SamplesPerPixel = samples;
  params.BitsPerSample = bits;
  params.TgaGray = gray;
  params.TgaCompressed = compressed;
}

Bytes Rle(const Bytes& row, int pixelBytes) {
  // The buffer leaves room for twice the row plus two bytes and is then cut to the length that
  // EncodeTgaRleRow returns.
  Bytes out(2 * row.size() + 2);
  out.resize(EncodeTgaRleRow(row.data(), static_cast<int>(row.size()) / pixelBytes, pixelBytes,
                             out.data()));
  return out;
}

}  // namespace

// A packet header holds its count less one: 0x80 and above is a run, below it a raw stretch.
// "mixed" gives a raw pair (0x01), a run of two C (0x81) and a lone D (0x00). 200 equal bytes
// split into runs of 128 (0xFF) and 72 (0xC7). The 24-bit case compares whole three-byte pixels,
// so 1, 2, 3 twice is a run and 1, 2, 4 is raw.
TEST(EncodeTgaRleRow, RunsAndRawStretches) {
  const std::uint8_t A = 10, B = 20, C = 30, D = 40;
  Bytes ramp130(130);
  for (int i = 0; i < 130; ++i) ramp130[i] = static_cast<std::uint8_t>(i);
  // 127 raw pixels, then the last three: a stretch takes in the row's last pixel.
  Bytes ramp130Coded = {126};
  ramp130Coded.insert(ramp130Coded.end(), ramp130.begin(), ramp130.begin() + 127);
  ramp130Coded.insert(ramp130Coded.end(), {2, 127, 128, 129});
  // A row of exactly 128 pixels fits one raw packet with header 127, whereas 130 pixels split as
  // 127 + 3 with headers 126 and 2.
  Bytes ramp128Coded = {127};
  ramp128Coded.insert(ramp128Coded.end(), ramp130.begin(), ramp130.begin() + 128);
  struct Case {
    const char* what;
    Bytes row;
    int pixelBytes;
    Bytes expected;
  };
  const Case cases[] = {
      {"mixed", {A, B, C, C, D}, 1, {0x01, A, B, 0x81, C, 0x00, D}},
      {"run of 200", Bytes(200, A), 1, {0xFF, A, 0xC7, A}},
      {"single pixel", {A}, 1, {0x00, A}},
      {"raw stretch of 130", ramp130, 1, ramp130Coded},
      {"raw stretch ending the row at 128", Bytes(ramp130.begin(), ramp130.begin() + 128), 1,
       ramp128Coded},
      {"24-bit pixels", {1, 2, 3, 1, 2, 3, 1, 2, 4}, 3, {0x81, 1, 2, 3, 0x00, 1, 2, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rle(c.row, c.pixelBytes), c.expected) << c.what;
}

TEST(EncodeTga, HeaderExtensionAreaAndFooter) {
  TIOParamsVals params(nullptr);
  params.TgaAuthor = std::string(50, 'a');
  params.TgaJobName = "job";
  params.TgaDate = 46000.75;  // 9 December 2025, 18:00
  params.TgaKeyColor = {3, 2, 1};
  params.TgaOriginX = 7;
  params.TgaOriginY = 9;
  TPicBitmap picture = testfiles::Gradient(5, 3);
  // Written after other bytes: the footer's offset counts from the writer's start.
  vcl::TMemoryStream stream;
  stream.WriteBuffer("xyz", 3);
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  EncodeTga(stream, picture, params, nullptr, progress);
  // f drops the three leading bytes, so every offset below is relative to the TGA data itself.
  Bytes f(stream.Bytes().begin() + 3, stream.Bytes().end());

  EXPECT_EQ(f[0], 1);   // ID length: the terminating zero
  EXPECT_EQ(f[1], 0);   // no colour map
  EXPECT_EQ(f[2], 10);  // true colour, run-length packed
  // Header fields at offsets 8 to 17: origin 7, 9, size 5 x 3, 24 bits, and descriptor 0x20, whose
  // bit 5 puts the first row at the top.
  EXPECT_EQ(U16(f, 8), 7);
  EXPECT_EQ(U16(f, 10), 9);
  EXPECT_EQ(U16(f, 12), 5);
  EXPECT_EQ(U16(f, 14), 3);
  EXPECT_EQ(f[16], 24);
  EXPECT_EQ(f[17], 0x20);
  EXPECT_EQ(f[18], 0);         // the empty image ID
  EXPECT_EQ(f[19] & 0x80, 0);  // a raw packet: the gradient has no runs

  // The file must hold at least the 26-byte footer and the 495-byte extension area.
  ASSERT_GE(f.size(), 26u + 495u);
  std::size_t footer = f.size() - 26;
  std::uint32_t e = U32(f, footer);
  // The extension area ends right where the footer begins, and the developer-area offset is 0.
  EXPECT_EQ(e, footer - 495);
  EXPECT_EQ(U32(f, footer + 4), 0u);
  EXPECT_EQ(std::string(f.begin() + footer + 8, f.end()), std::string("TRUEVISION-XFILE.\0", 18));
  EXPECT_EQ(U16(f, e), 495);
  // The 50-character author is cut to 40 characters plus a zero, filling a 41-byte field.
  EXPECT_EQ(std::string(f.begin() + e + 2, f.begin() + e + 43), std::string(40, 'a') + '\0');
  const int dateTime[] = {12, 9, 2025, 18, 0, 0};
  // Month, day, year, hour, minute and second follow at offset 367 as 16-bit fields.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(U16(f, e + 367 + 2 * i), dateTime[i]) << i;
  EXPECT_EQ(std::string(f.begin() + e + 379, f.begin() + e + 383), std::string("job\0", 4));
  // Key colour {3, 2, 1}, listed blue first, comes out as a zero byte and then red 1, green 2,
  // blue 3.
  EXPECT_EQ(Bytes(f.begin() + e + 470, f.begin() + e + 474), (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(U16(f, e + 474), 10000);  // aspect 1.0
  EXPECT_EQ(U16(f, e + 476), 10000);
  EXPECT_EQ(U16(f, e + 478), 22000);  // gamma 2.2
  EXPECT_EQ(U16(f, e + 480), 10000);
}

TEST(EncodeTga, DepthTypeAndPackingFollowTheParameters) {
  TPicBitmap colour = readers::Blocks(23, 7, 40);
  TPicBitmap bits(10, 4, TPicPixelFormat::pf1Bit);
  TPicBitmap alpha;
  pic::TPicMask mask = readers::PatternMask(23, 7, alpha);
  pic::TPicMask opaque = mask;
  opaque.SetFull(true);
  struct Case {
    const char* what;
    int samples, bits;
    bool gray, compressed;
    const TPicBitmap* picture;
    const pic::TPicMask* mask;
    int mapType, imageType, mapLength, mapEntry, depth, descriptor;
    bool compressedAfter;
  };
  // Each case fixes the bytes at offsets 1, 2, 5, 7, 16 and 17. A mask with partial alpha gives 32
  // bits, descriptor 0x28 for 8 alpha bits, and raw type 2 even when packing is asked, leaving
  // TgaCompressed false. A full mask is ignored and the file stays 24-bit packed. "16 colours" and
  // "other depth as 8" write 8-bit indices into a raw mapped image of 16 or 256 entries, and "1
  // bit" is raw type 3.
  const Case cases[] = {
      {"24 packed", 3, 8, false, true, &colour, nullptr, 0, 10, 0, 0, 24, 0x20, true},
      {"24 raw", 3, 8, false, false, &colour, nullptr, 0, 2, 0, 0, 24, 0x20, false},
      {"opaque mask", 3, 8, false, true, &colour, &opaque, 0, 10, 0, 0, 24, 0x20, true},
      {"32", 3, 8, false, true, &colour, &mask, 0, 2, 0, 0, 32, 0x28, false},
      {"8 mapped", 1, 8, false, true, &colour, nullptr, 1, 9, 256, 24, 8, 0x20, true},
      {"8 gray", 1, 8, true, true, &colour, nullptr, 0, 11, 0, 0, 8, 0x20, true},
      {"8 gray raw", 1, 8, true, false, &colour, nullptr, 0, 3, 0, 0, 8, 0x20, false},
      {"16 colours", 1, 4, false, true, &colour, nullptr, 1, 1, 16, 24, 8, 0x20, false},
      {"1 bit", 1, 1, false, true, &colour, nullptr, 0, 3, 0, 0, 1, 0x20, false},
      {"one-bit source as 24", 3, 8, false, false, &bits, nullptr, 0, 2, 0, 0, 24, 0x20, false},
      {"other depth as 8", 1, 2, false, false, &colour, nullptr, 1, 1, 256, 24, 8, 0x20, false},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    Set(params, c.samples, c.bits, c.gray, c.compressed);
    Bytes f = Encode(*c.picture, params, c.mask);
    ASSERT_GE(f.size(), 18u) << c.what;
    EXPECT_EQ(f[1], c.mapType) << c.what;
    EXPECT_EQ(f[2], c.imageType) << c.what;
    EXPECT_EQ(U16(f, 5), c.mapLength) << c.what;
    EXPECT_EQ(f[7], c.mapEntry) << c.what;
    EXPECT_EQ(f[16], c.depth) << c.what;
    EXPECT_EQ(f[17], c.descriptor) << c.what;
    EXPECT_EQ(params.TgaCompressed, c.compressedAfter) << c.what;
    // The record keeps the quantized palette, gray pictures' too.
    EXPECT_EQ(params.ColorMapCount, c.samples != 1 || c.bits == 1 ? 0
                                    : c.bits == 4                 ? 16
                                                                  : 256)
        << c.what;
    if (c.mapLength > 0) {
      ASSERT_EQ(params.ColorMap.size(), static_cast<std::size_t>(c.mapLength));
      // The map follows the ID: blue, green, red entries from the record.
      EXPECT_EQ(f[19], params.ColorMap[0].b) << c.what;
      // With the 18-byte header and the 1-byte ID, the first map entry starts at offset 19, so its
      // red byte is at 21.
      EXPECT_EQ(f[21], params.ColorMap[0].r) << c.what;
    }
  }
  // A bitmap of another pixel format writes nothing.
  TIOParamsVals params(nullptr);
  EXPECT_TRUE(Encode(TPicBitmap(4, 4, TPicPixelFormat::pf8Gray), params).empty());
}

TEST(EncodeTga, ReadersSeeThePixels) {
  TPicBitmap few = readers::Blocks(53, 9, 40);      // exact palette at 8 bits
  TPicBitmap sixteen = readers::Blocks(21, 6, 16);  // exact palette at 4 bits
  TPicBitmap gradient = testfiles::Gradient(61, 13);
  TPicBitmap bits(19, 5, TPicPixelFormat::pf1Bit);
  // Pixels where x / 3 + y is even get their bit set, giving stripes three pixels wide that shift
  // by one stripe each row.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x)
      if ((x / 3 + y) % 2 == 0) bits.ScanLine(y)[x >> 3] |= 0x80 >> (x & 7);
  TPicBitmap alpha;
  pic::TPicMask mask = readers::PatternMask(61, 13, alpha);
  struct Case {
    const char* what;
    int samples, bits;
    bool gray, compressed;
    const TPicBitmap* picture;
    const pic::TPicMask* mask;
    bool magick = true;  // ImageMagick has no reader for one-bit TGA, Pillow has
  };
  const Case cases[] = {
      {"24 packed", 3, 8, false, true, &gradient, nullptr},
      {"24 raw", 3, 8, false, false, &gradient, nullptr},
      {"32 with alpha", 3, 8, false, true, &gradient, &mask},
      {"8 mapped packed", 1, 8, false, true, &few, nullptr},
      {"8 mapped raw", 1, 8, false, false, &few, nullptr},
      {"16 colours", 1, 4, false, true, &sixteen, nullptr},
      {"1 bit", 1, 1, false, true, &bits, nullptr, false},
      {"one-bit source as 24", 3, 8, false, true, &bits, nullptr},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    Set(params, c.samples, c.bits, c.gray, c.compressed);
    Bytes f = Encode(*c.picture, params, c.mask);
    // With a mask, the wanted alpha is PatternMask's plane, whose values 0, 100 and 255 must all
    // survive the round trip.
    readers::Rgba want = readers::Expected(*c.picture, c.mask != nullptr ? &alpha : nullptr);
    if (c.magick) {
      EXPECT_EQ(readers::Difference(readers::Magick(f, ".tga"), want), "")
          << c.what << " ImageMagick";
    }
    EXPECT_EQ(readers::Difference(readers::Pillow(f, ".tga"), want), "") << c.what << " Pillow";
  }
}

TEST(EncodeTga, GrayLevelsAreTheLuminanceOfTheQuantizedColours) {
  TPicBitmap picture = readers::Blocks(30, 8, 50);
  // For 8-bit gray the writer quantizes first and then writes each palette colour's luminance, so
  // Pillow must open the file as "L".
  for (bool compressed : {true, false}) {
    TIOParamsVals params(nullptr);
    params.SamplesPerPixel = 1;
    params.TgaGray = true;
    params.TgaCompressed = compressed;
    Bytes f = Encode(picture, params);
    readers::Rgba got = readers::Pillow(f, ".tga");
    EXPECT_EQ(got.mode, "L");
    // Fewer than 256 colours: the quantizer keeps them exactly.
    readers::Rgba want = readers::Expected(picture);
    for (std::size_t i = 0; i < want.pixels.size(); i += 4) {
      // The RGBA bytes are turned back into a blue-first TPicRGB for RgbLuminance. The level is
      // then copied to all three channels, and alpha stays 255.
      auto g = static_cast<std::uint8_t>(
          RgbLuminance({want.pixels[i + 2], want.pixels[i + 1], want.pixels[i]}));
      want.pixels[i] = want.pixels[i + 1] = want.pixels[i + 2] = g;
    }
    EXPECT_EQ(readers::Difference(got, want), "") << compressed;
    EXPECT_EQ(readers::Difference(readers::Magick(f, ".tga"), want), "") << compressed;
  }
}

TEST(EncodeTga, TwoColoursAtOneBitPutTheDarkerAsBlack) {
  TPicBitmap picture(12, 3, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x)
      picture.SetPixel(x, y, x % 4 == y ? TPicRGB{0, 200, 0} : TPicRGB{90, 0, 0});
  TIOParamsVals params(nullptr);
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 1;
  readers::Rgba got = readers::Pillow(Encode(picture, params), ".tga");
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(got.At(x, y), x % 4 == y ? 0xFFFFFFFFu : 0x000000FFu) << x << "," << y;
}

TEST(EncodeTga, TheAbortFlagNeitherStopsNorShortensTheFile) {
  TPicBitmap picture = testfiles::Gradient(9, 6);
  TIOParamsVals params(nullptr);
  Bytes whole = Encode(picture, params);
  // Aborting is already true, yet the bytes must equal those of the run with the flag false.
  bool aborting = true;
  EXPECT_EQ(Encode(picture, params, nullptr, &aborting), whole);
  // An image ID longer than the length byte can say is cut to 254 characters.
  params.TgaImageId = std::string(300, 'i');
  Bytes f = Encode(picture, params);
  // The length byte counts 254 characters plus the terminating zero, 255 in all. The file grows by
  // exactly those 254 characters, and the zero lands at offset 18 + 254.
  EXPECT_EQ(f[0], 255);
  EXPECT_EQ(f.size(), whole.size() + 254);
  EXPECT_EQ(f[18 + 254], 0);
}

/*
 * Unit tests for the colour reduction unit: the fixed palettes, the colour lookups' mapping rules,
 * RowStride and BitsForColors, TDIBWriter's checks and hand-over, and ReduceBitmapColors for each
 * method, its fast-lookup cache and its refusals. The helpers map one colour through a lookup and
 * compare the index and the colour together. Pictures come from BitmapOf and are read back as
 * indices with IndicesOf.
 */
#include "gifwriter/ColorReduction.h"

#include <gtest/gtest.h>

#include "gifwriter/tests/ReductionFixtures.h"

using vcl::RGB;
using vcl::TBitmap;
using vcl::TLogPalette;
using vcl::TPaletteEntry;
using vcl::TPixelFormat;
using vcl::TRGBQuad;

namespace {

struct Mapped {
  int index;
  int r, g, b;
};

// MapColor answers the palette index and writes the chosen colour through its last three
// arguments.
Mapped Map(TColorLookup& lookup, int red, int green, int blue) {
  std::uint8_t r, g, b;
  int index = lookup.MapColor(red, green, blue, r, g, b);
  return {index, r, g, b};
}

// The input colour goes with the index check so that a failure shows which colour it was.
void ExpectMapped(TColorLookup& lookup, int red, int green, int blue, Mapped want) {
  Mapped got = Map(lookup, red, green, blue);
  EXPECT_EQ(got.index, want.index) << red << "," << green << "," << blue;
  EXPECT_EQ(got.r, want.r);
  EXPECT_EQ(got.g, want.g);
  EXPECT_EQ(got.b, want.b);
}

// Entries get flags 0, so palettes with other flags are compared only after clearing theirs.
TLogPalette Grays(std::initializer_list<std::uint8_t> grays) {
  TLogPalette palette;
  for (auto v : grays) palette.push_back({v, v, v, 0});
  return palette;
}

}  // namespace

TEST(FixedPalettes, HoldTheirColoursInOrder) {
  TLogPalette web = MakeWebPalette();
  ASSERT_EQ(web.size(), 216u);
  // Index r x 36 + g x 6 + b in steps of 51: r = 5, g = 0, b = 2 is entry 182 with colour (255, 0,
  // 102).
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        EXPECT_EQ(
            web[r * 36 + g * 6 + b],
            (TPaletteEntry{std::uint8_t(51 * r), std::uint8_t(51 * g), std::uint8_t(51 * b), 0}));

  TLogPalette gray = MakeGrayPalette();
  ASSERT_EQ(gray.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    auto v = std::uint8_t(i);
    EXPECT_EQ(gray[i], (TPaletteEntry{v, v, v, vcl::PC_NOCOLLAPSE}));
  }
  EXPECT_EQ(MakeBlackWhitePalette(),
            (TLogPalette{{0, 0, 0, vcl::PC_NOCOLLAPSE}, {255, 255, 255, vcl::PC_NOCOLLAPSE}}));
  // The four grays carry PC_NOCOLLAPSE like the 256 grays; the flags are cleared before the
  // colours are compared with Grays.
  TLogPalette four = MakeFourGrayPalette();
  for (auto& e : four) EXPECT_EQ(e.peFlags, vcl::PC_NOCOLLAPSE);
  for (auto& e : four) e.peFlags = 0;
  EXPECT_EQ(four, Grays({0, 128, 192, 255}));
}

TEST(FixedPalettes, HalftoneHasTheSystemColoursAtBothEndsAndTheCubeBetween) {
  const std::uint32_t system[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                    0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
                                    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                    0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  // Packs an entry as red, green, blue from the high byte down, the layout of the table above.
  auto rgb = [](const TPaletteEntry& e) {
    return std::uint32_t(e.peRed) << 16 | std::uint32_t(e.peGreen) << 8 | e.peBlue;
  };
  TLogPalette stock = vcl::StockDefaultPalette();
  ASSERT_EQ(stock.size(), 20u);
  TLogPalette halftone = MakeHalftonePalette();
  ASSERT_EQ(halftone.size(), 256u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rgb(stock[i]), system[i]) << i;
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rgb(halftone[i]), system[i]) << i;
    EXPECT_EQ(rgb(halftone[246 + i]), system[10 + i]) << i;
  }
  // Entry 10 + i holds the cube's index i in the web palette's layout, so i = 215 is white at
  // entry 225.
  for (int i = 0; i < 216; ++i) {
    TPaletteEntry e = halftone[10 + i];
    EXPECT_EQ(e.peRed, 51 * (i / 36));
    EXPECT_EQ(e.peGreen, 51 * (i / 6 % 6));
    EXPECT_EQ(e.peBlue, 51 * (i % 6));
  }
  // The twenty entries between the cube and the high system colours are grays off the cube's steps
  // of 51.
  for (int i = 226; i < 246; ++i) {
    EXPECT_EQ(halftone[i].peRed, halftone[i].peGreen);
    EXPECT_EQ(halftone[i].peRed, halftone[i].peBlue);
    EXPECT_NE(halftone[i].peRed % 51, 0) << "a gray between the cube's grays";
  }
}

TEST(ColorLookups, MonochromeGrayAndCubeRules) {
  TMonochromeLookup mono(nullptr);
  EXPECT_EQ(mono.ColorCount, 2);
  // The weights 77, 150 and 29 sum to 256; (127, 127, 128) gives 32541, above 127 x 256 = 32512,
  // so it turns white.
  ExpectMapped(mono, 127, 127, 128, {1, 255, 255, 255});  // 77 x 127 + 150 x 127 + 29 x 128
  ExpectMapped(mono, 127, 127, 127, {0, 0, 0, 0});        // exactly 127 x 256 stays black
  ExpectMapped(mono, 0, 255, 0, {1, 255, 255, 255});
  ExpectMapped(mono, 255, 0, 255, {0, 0, 0, 0});

  TGrayScaleLookup gray(nullptr);
  EXPECT_EQ(gray.ColorCount, 256);
  // The gray level is the same weighted sum over 256, truncated: 29 x 255 / 256 = 28.9 gives 28,
  // and red and green give 76 and 149.
  ExpectMapped(gray, 255, 255, 255, {255, 255, 255, 255});
  ExpectMapped(gray, 0, 0, 255, {28, 28, 28, 28});
  ExpectMapped(gray, 255, 0, 0, {76, 76, 76, 76});
  ExpectMapped(gray, 0, 255, 0, {149, 149, 149, 149});

  TNetscapeColorLookup web(nullptr);
  EXPECT_EQ(web.ColorCount, 216);
  // Each channel takes one of six levels, index r x 36 + g x 6 + b; the cases pin the cut-offs: 48
  // rises to 51 while 47 stays 0, and 252 rises to 255 while 251 falls to 204.
  ExpectMapped(web, 50, 50, 50, {43, 51, 51, 51});
  ExpectMapped(web, 47, 47, 47, {0, 0, 0, 0});
  ExpectMapped(web, 48, 0, 0, {36, 51, 0, 0});
  ExpectMapped(web, 0, 251, 0, {24, 0, 204, 0});
  ExpectMapped(web, 0, 0, 252, {5, 0, 0, 255});
  ExpectMapped(web, 255, 255, 255, {215, 255, 255, 255});
}

TEST(FastColorLookup, NearestBySumOfDifferencesWithTheLowestIndexOnTies) {
  TLogPalette four = MakeFourGrayPalette();
  TFastColorLookup lookup(&four);
  EXPECT_EQ(lookup.ColorCount, 4);
  ExpectMapped(lookup, 100, 100, 100, {1, 128, 128, 128});  // 84 from 128, 300 from 0
  ExpectMapped(lookup, 64, 64, 64, {0, 0, 0, 0});           // 192 from both
  // Same 5-5-5 key as (64, 64, 64): the cached index, though 128 is nearer.
  ExpectMapped(lookup, 70, 70, 70, {0, 0, 0, 0});
  // Distances: 8 + 12 + 2 = 22 from 192 against 195 from 255.
  ExpectMapped(lookup, 200, 180, 190, {2, 192, 192, 192});

  // A new lookup starts with an empty cache: 70 is 174 from 128 and 210 from 0, and its index 1
  // then serves 64 through the shared key.
  TFastColorLookup fresh(&four);
  ExpectMapped(fresh, 70, 70, 70, {1, 128, 128, 128});
  ExpectMapped(fresh, 64, 64, 64, {1, 128, 128, 128});
}

TEST(FastColorLookup, PaletteColoursOwnTheirKeys) {
  // (0, 0, 0) shares the key of entry 0 and takes it, although entry 1 matches exactly.
  TLogPalette nearer = {{7, 7, 7, 0}, {0, 0, 0, 0}};
  // (7, 7, 7) and (0, 0, 0) both have key 0.
  TFastColorLookup a(&nearer);
  ExpectMapped(a, 0, 0, 0, {0, 7, 7, 7});
  // Two entries on one key: the lower index keeps it.
  TLogPalette shared = {{8, 8, 8, 0}, {15, 15, 15, 0}};
  TFastColorLookup b(&shared);
  // 8 and 15 both keep 1 in each channel's top five bits.
  ExpectMapped(b, 15, 15, 15, {0, 8, 8, 8});
  // Key keeps each channel's top five bits, red lowest, then green, then blue.
  EXPECT_EQ(TFastColorLookup::Key(0xF8, 0, 0), 31);
  EXPECT_EQ(TFastColorLookup::Key(0, 0xF8, 0), 31 << 5);
  EXPECT_EQ(TFastColorLookup::Key(0, 0, 0xFF), 31 << 10);
}

TEST(FastColorLookup, ReadsAtMost256EntriesAndNoneWithoutAPalette) {
  TFastColorLookup none(nullptr);
  EXPECT_EQ(none.ColorCount, 0);
  TLogPalette empty;
  EXPECT_EQ(TFastColorLookup(&empty).ColorCount, 0);
  TLogPalette large(300, TPaletteEntry{1, 2, 3, 0});
  // A palette of more than 256 entries counts as 256.
  EXPECT_EQ(TFastColorLookup(&large).ColorCount, 256);
}

TEST(UnitHelpers, RowStrideAndBitsForColors) {
  // Width x bits rounded up to a multiple of 32 bits, in bytes: 5 x 8 = 40 bits becomes 64, 8
  // bytes, and 33 one-bit pixels also take 8 bytes.
  EXPECT_EQ(RowStride(1, 8, 32), 4);
  EXPECT_EQ(RowStride(5, 8, 32), 8);
  EXPECT_EQ(RowStride(3, 24, 32), 12);
  EXPECT_EQ(RowStride(33, 1, 32), 8);
  EXPECT_EQ(RowStride(0, 24, 32), 0);
  // Count and expected bits: the least n of at least 1 with 2 to the n at least the count, and 0
  // for no colours; 129 needs 8.
  const int bits[][2] = {{0, 0}, {1, 1}, {2, 1},   {3, 2},   {4, 2},  {5, 3},
                         {8, 3}, {9, 4}, {128, 7}, {129, 8}, {256, 8}};
  for (auto [count, want] : bits) EXPECT_EQ(BitsForColors(count), want) << count;
}

TEST(DIBWriter, RefusesBadFormatsAndSizes) {
  TBitmap target;
  TLogPalette bw = MakeBlackWhitePalette();
  // Answers the message the constructor raises, or an empty string when it builds; height comes
  // before width.
  auto message = [&](TPixelFormat format, int height, int width) -> std::string {
    try {
      TDIBWriter writer(target, &bw, height, width, format);
    } catch (const GIFException& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message(TPixelFormat::pf4bit, 2, 2), "Unsupported PixelFormat");
  EXPECT_EQ(message(TPixelFormat::pf32bit, 2, 2), "Unsupported PixelFormat");
  EXPECT_EQ(message(TPixelFormat::pf8bit, 0, 2), "Invalid image dimensions");
  EXPECT_EQ(message(TPixelFormat::pf8bit, 2, 0), "Invalid image dimensions");
  EXPECT_EQ(message(TPixelFormat::pf8bit, -2, 2), "Invalid image dimensions");
  EXPECT_EQ(message(TPixelFormat::pf8bit, 2, 2), "");

  TDIBWriter writer(target, &bw, 2, 3, TPixelFormat::pf8bit);
  // Rows run from 0 to height - 1, so 2 of a height of 2 is past the end.
  EXPECT_THROW(writer.RowAddress(2), vcl::EInvalidGraphicOperation);
  EXPECT_THROW(writer.RowAddress(-1), vcl::EInvalidGraphicOperation);
}

TEST(DIBWriter, HandsItsImageOverWhenDestroyed) {
  TBitmap target;
  TLogPalette palette = {{10, 20, 30, 4}, {40, 50, 60, 0}};
  {
    TDIBWriter writer(target, &palette, 2, 3, TPixelFormat::pf8bit);
    writer.RowAddress(0)[2] = 1;
    writer.RowAddress(1)[0] = 1;
    EXPECT_TRUE(target.Empty()) << "nothing is handed over before the end";
  }
  EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(target.Height(), 2);
  // Indices run row by row from the top: row 0 is 0, 0, 1 from the write to its column 2.
  EXPECT_EQ(IndicesOf(target), (std::vector<int>{0, 0, 1, 1, 0, 0}));
  ASSERT_EQ(target.ColorTable().size(), 256u);
  // Palette entries become quads in blue, green, red order with the reserved byte 0, so entry 0's
  // flags 4 are not kept; the other 254 entries stay zero.
  EXPECT_EQ(target.ColorTable()[0], (TRGBQuad{30, 20, 10, 0}));
  EXPECT_EQ(target.ColorTable()[1], (TRGBQuad{60, 50, 40, 0}));
  for (int i = 2; i < 256; ++i) EXPECT_EQ(target.ColorTable()[i], TRGBQuad{}) << i;

  TBitmap direct;
  {
    TDIBWriter writer(direct, nullptr, 1, 2, TPixelFormat::pf24bit);
    std::uint8_t* row = writer.RowAddress(0);
    // Bytes 3 to 5 are the second pixel as blue, green, red, so it reads back as RGB(3, 2, 1).
    row[3] = 1, row[4] = 2, row[5] = 3;
  }
  EXPECT_EQ(direct.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(direct.Pixel(1, 0), RGB(3, 2, 1));

  TBitmap untouched;
  { TDIBWriter writer(untouched, nullptr, 4, 4, TPixelFormat::pf8bit); }
  EXPECT_TRUE(untouched.Empty()) << "an image never built is not handed over";
}

TEST(ReduceBitmapColors, NoneCopiesAt24BitsAndLeavesTheSource) {
  TBitmap source = BitmapOf(2, 1, {RGB(1, 2, 3), RGB(250, 128, 7)}, TPixelFormat::pf32bit);
  auto result = ReduceBitmapColors(source, rdNone, dtFloydSteinberg, nullptr, 8);
  EXPECT_EQ(source.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(result->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(result->Pixel(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(result->Pixel(1, 0), RGB(250, 128, 7));
}

TEST(ReduceBitmapColors, BlackWhiteGivesATwoColourTableOf256Entries) {
  TBitmap source = BitmapOf(3, 2,
                            {RGB(127, 127, 128), RGB(127, 127, 127), RGB(255, 255, 255),
                             RGB(0, 0, 0), RGB(0, 255, 0), RGB(255, 0, 255)},
                            TPixelFormat::pf32bit);
  auto result = ReduceBitmapColors(source, rdBlackWhite, dtNearest, nullptr, 8);
  EXPECT_EQ(source.PixelFormat(), TPixelFormat::pf24bit) << "the source is converted in place";
  ASSERT_EQ(result->PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(result->Width(), 3);
  EXPECT_EQ(result->Height(), 2);
  // As in the monochrome lookup: (127, 127, 128) is white, (127, 127, 127) black, pure green
  // white, magenta black.
  EXPECT_EQ(IndicesOf(*result), (std::vector<int>{1, 0, 1, 0, 1, 0}));
  std::vector<TRGBQuad> table(256);
  table[1] = {255, 255, 255, 0};
  // Only entry 1 is set; entry 0 is black and so equal to a zero quad.
  EXPECT_EQ(result->ColorTable(), table);
}

TEST(ReduceBitmapColors, EachMethodUsesItsPaletteAndLookup) {
  const std::vector<vcl::TColor> colors = {RGB(255, 0, 0), RGB(51, 102, 153), RGB(0, 0, 255),
                                           RGB(100, 100, 100)};
  const TLogPalette original = {{10, 10, 10, 0}, {0, 0, 250, 0}};
  TLogPalette given = original;
  // firstEntries checks only the leading table entries as blue-first quads; an empty list checks
  // none.
  struct Case {
    TReductionMethod method;
    std::vector<int> indices;
    std::vector<TRGBQuad> firstEntries;
  };
  // (51, 102, 153) lies on the cube at 1, 2, 3, web index 36 + 12 + 3 = 51 and 10 more in the
  // halftone palette; gray 100 takes level 2. Gray256 gives (77 x 51 + 150 x 102 + 29 x 153) / 256
  // = 92. With the given palette, red is 265 from (10, 10, 10) and 505 from (0, 0, 250), so index
  // 0; (51, 102, 153) is 276 against 250, so 1.
  const Case cases[] = {
      {rdSystem20, {13, 6, 16, 12}, {{0, 0, 0, 0}, {0, 0, 0x80, 0}}},
      {rdHalftone256, {10 + 180, 10 + 36 + 12 + 3, 10 + 5, 10 + 36 * 2 + 6 * 2 + 2}, {}},
      {rdGray4, {0, 1, 0, 1}, {{0, 0, 0, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}}},
      {rdGray256, {76, 92, 28, 100}, {{0, 0, 0, 0}, {1, 1, 1, 0}}},
      {rdWeb216, {180, 36 + 12 + 3, 5, 36 * 2 + 6 * 2 + 2}, {{0, 0, 0, 0}, {51, 0, 0, 0}}},
      {rdGivenPalette, {0, 1, 1, 0}, {{10, 10, 10, 0}, {250, 0, 0, 0}, {}}},
  };
  for (const Case& c : cases) {
    TBitmap source = BitmapOf(4, 1, colors);
    auto result = ReduceBitmapColors(source, c.method, dtNearest, &given, 8);
    ASSERT_EQ(result->PixelFormat(), TPixelFormat::pf8bit) << int(c.method);
    EXPECT_EQ(IndicesOf(*result), c.indices) << int(c.method);
    ASSERT_EQ(result->ColorTable().size(), 256u);
    for (std::size_t i = 0; i < c.firstEntries.size(); ++i)
      EXPECT_EQ(result->ColorTable()[i], c.firstEntries[i]) << int(c.method) << " entry " << i;
  }
  EXPECT_EQ(given, original) << "the caller's palette is only read";
}

TEST(ReduceBitmapColors, OctreeMakesThePaletteOfThePicture) {
  TBitmap source = BitmapOf(4, 1, {RGB(255, 0, 0), RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 255, 0)});
  auto result = ReduceBitmapColors(source, rdOctree, dtNearest, nullptr, 8);
  // Leaf order: blue (path 1), green (2), red (4).
  EXPECT_EQ(IndicesOf(*result), (std::vector<int>{2, 0, 2, 1}));
  EXPECT_EQ(result->ColorTable()[0], (TRGBQuad{255, 0, 0, 0}));
  EXPECT_EQ(result->ColorTable()[2], (TRGBQuad{0, 0, 255, 0}));

  // A single colour bit keeps every index below 2.
  auto two = ReduceBitmapColors(source, rdOctree, dtNearest, nullptr, 1);
  for (int index : IndicesOf(*two)) EXPECT_LT(index, 2);
  // Colour bits beyond 0 .. 8 would overflow the 256-entry palette: they are taken into range.
  EXPECT_EQ(IndicesOf(*ReduceBitmapColors(source, rdOctree, dtNearest, nullptr, 12)),
            IndicesOf(*result));
  EXPECT_EQ(IndicesOf(*ReduceBitmapColors(source, rdOctree, dtNearest, nullptr, -1)),
            (std::vector<int>{0, 0, 0, 0}));

  auto system = ReduceBitmapColors(source, rdOctreeSystem, dtNearest, nullptr, 8);
  // The leaves follow the ten low system colours and own their keys before the high ten,
  // which hold pure red, green and blue as well.
  EXPECT_EQ(IndicesOf(*system), (std::vector<int>{12, 10, 12, 11}));
}

TEST(ReduceBitmapColors, TheSerpentineWalkDecidesTheFastLookupsCache) {
  // Row 1 is walked right to left: 70 is looked up before 64 and its index 1 fills the key.
  TBitmap source = BitmapOf(2, 2, {RGB(0, 0, 0), RGB(0, 0, 0), RGB(64, 64, 64), RGB(70, 70, 70)});
  // With four grays, 70 is nearer 128 and takes index 1; 64 is tied at 192 and takes 0 only when
  // looked up first.
  auto result = ReduceBitmapColors(source, rdGray4, dtNearest, nullptr, 8);
  EXPECT_EQ(IndicesOf(*result), (std::vector<int>{0, 0, 1, 1}));
  TBitmap flipped = BitmapOf(2, 2, {RGB(64, 64, 64), RGB(70, 70, 70), RGB(0, 0, 0), RGB(0, 0, 0)});
  // Here row 0 runs left to right, so 64 fills the key with 0 and 70 reuses it; row 1 is black.
  EXPECT_EQ(IndicesOf(*ReduceBitmapColors(flipped, rdGray4, dtNearest, nullptr, 8)),
            (std::vector<int>{0, 0, 0, 0}));
}

TEST(ReduceBitmapColors, UnsupportedChoicesGiveAnEmptyBitmap) {
  TLogPalette empty;
  struct Case {
    TReductionMethod method;
    TDitherMethod dither;
    const TLogPalette* palette;
  };
  // An unknown method, an unknown dither, an empty given palette and a missing one.
  for (Case c :
       {Case{TReductionMethod(10), dtNearest, nullptr}, Case{rdWeb216, TDitherMethod(7), nullptr},
        Case{rdGivenPalette, dtNearest, &empty}, Case{rdGivenPalette, dtFloydSteinberg, nullptr}}) {
    TBitmap source = BitmapOf(2, 1, {RGB(1, 2, 3), RGB(4, 5, 6)}, TPixelFormat::pf32bit);
    std::unique_ptr<TBitmap> result;
    ASSERT_NO_THROW(result = ReduceBitmapColors(source, c.method, c.dither, c.palette, 8));
    EXPECT_TRUE(result->Empty());
    // The source is converted to 24 bits even when nothing is made.
    EXPECT_EQ(source.PixelFormat(), TPixelFormat::pf24bit);
  }
}

TEST(ReduceBitmapColors, LargePicturesStillGiveEightBits) {
  TBitmap large(600, 900, TPixelFormat::pf24bit);
  large.Fill(RGB(200, 10, 10));
  auto empty = ReduceBitmapColors(large, TReductionMethod(10), dtNearest, nullptr, 8);
  EXPECT_TRUE(empty->Empty());
  EXPECT_EQ(empty->PixelFormat(), TPixelFormat::pf1bit) << "the large-picture format stays";
  auto result = ReduceBitmapColors(large, rdWeb216, dtNearest, nullptr, 8);
  EXPECT_EQ(result->PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(result->Width(), 600);
  // By the web lookup's cut-offs, 200 lies more than 3 below 204 and goes to 153, while 10 goes to
  // 0.
  EXPECT_EQ(result->Pixel(599, 899), RGB(153, 0, 0));
}

TEST(ReduceBitmapColors, AnEmptySourceIsRefused) {
  // Reduction refuses a zero width, while rdNone answers an empty bitmap without raising.
  TBitmap source(0, 5, TPixelFormat::pf24bit);
  try {
    ReduceBitmapColors(source, rdGray256, dtNearest, nullptr, 8);
    FAIL() << "no exception";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid image dimensions");
  }
  EXPECT_TRUE(ReduceBitmapColors(source, rdNone, dtNearest, nullptr, 8)->Empty());
}

#include "gifwriter/Octree.h"

#include <gtest/gtest.h>

#include "gifwriter/tests/ReductionFixtures.h"

using vcl::RGB;
using vcl::TBitmap;
using vcl::TColor;
using vcl::TLogPalette;
using vcl::TPaletteEntry;

namespace {

TLogPalette PaletteOf(const std::vector<TColor>& pixels, int colors, bool system = false) {
  TBitmap bitmap = BitmapOf(static_cast<int>(pixels.size()), 1, pixels);
  return MakeOctreePaletteFromBitmap(bitmap, colors, 8, system);
}

// The entries after the given ones are black.
TLogPalette Padded(TLogPalette entries, std::size_t size) {
  entries.resize(size);
  return entries;
}

std::vector<TColor> Repeated(std::initializer_list<std::pair<int, TColor>> runs) {
  std::vector<TColor> pixels;
  for (auto [count, color] : runs) pixels.insert(pixels.end(), count, color);
  return pixels;
}

}  // namespace

TEST(Octree, FewColoursAreKeptExactlyInLeafOrder) {
  EXPECT_EQ(PaletteOf({RGB(255, 255, 255), RGB(0, 0, 0), RGB(255, 255, 255)}, 256),
            Padded({{0, 0, 0, 0}, {255, 255, 255, 0}}, 256));
  // Red bit before green bit before blue bit, from the top bit down.
  EXPECT_EQ(
      PaletteOf({RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 0, 128), RGB(0, 0, 127)},
                16),
      Padded({{0, 0, 127, 0}, {0, 0, 128, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}}, 16));
}

TEST(Octree, FoldingAveragesTheFoldedColours) {
  // The third colour makes three leaves; the single-child chains fold until the root does.
  EXPECT_EQ(PaletteOf({RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)}, 2),
            Padded({{85, 85, 85, 0}}, 2));
  // 13005 div 151, 12750 div 151, 12750 div 151.
  EXPECT_EQ(
      PaletteOf(Repeated({{100, RGB(0, 0, 0)}, {50, RGB(255, 255, 255)}, {1, RGB(255, 0, 0)}}), 2),
      Padded({{86, 84, 84, 0}}, 2));
  // A colour arriving after its path was folded adds to the folded node: no new leaf.
  EXPECT_EQ(PaletteOf({RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 0, 0)}, 2),
            Padded({{127, 63, 63, 0}}, 2));
}

TEST(Octree, FoldsTheNewestNodeOfTheDeepestLevel) {
  // Two near blues share a path down to level 7 and fold there into their mean; red and green
  // stay apart.
  TLogPalette palette =
      PaletteOf({RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 200), RGB(0, 0, 201)}, 3);
  EXPECT_EQ(palette, (TLogPalette{{0, 0, 200, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}}));

  TColorQuantizer quantizer(3, 8);
  TBitmap bitmap = BitmapOf(4, 1, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 200), RGB(0, 0, 201)});
  TDIBReader reader(bitmap, vcl::TPixelFormat::pf24bit);
  EXPECT_TRUE(quantizer.FeedBitmap(reader));
  EXPECT_EQ(quantizer.LeafCount(), 3);
}

TEST(Octree, SystemColoursSitAtBothEnds) {
  const TLogPalette stock = vcl::StockDefaultPalette();
  for (const auto& pixels : {std::vector<TColor>{}, NoiseColors(500, 7)}) {
    const int width = static_cast<int>(pixels.size());
    TBitmap bitmap = BitmapOf(width, width ? 1 : 0, pixels);
    TLogPalette palette = MakeOctreePaletteFromBitmap(bitmap, 256, 8, true);
    ASSERT_EQ(palette.size(), 256u);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(palette[i], stock[i]) << i;
      EXPECT_EQ(palette[246 + i], stock[10 + i]) << i;
    }
    // Between them the 236-colour palette of the picture, black after the last leaf.
    TColorQuantizer quantizer(236, 8);
    TDIBReader reader(bitmap, vcl::TPixelFormat::pf24bit);
    quantizer.FeedBitmap(reader);
    vcl::TRGBQuad table[256] = {};
    quantizer.FillColorTable(table);
    for (int i = 0; i < 236; ++i)
      EXPECT_EQ(palette[10 + i],
                (TPaletteEntry{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0}))
          << i;
    EXPECT_EQ(quantizer.LeafCount() > 200, width > 0);
  }
}

TEST(Octree, AnEmptyPictureGivesBlackEntries) {
  TBitmap empty;
  EXPECT_EQ(MakeOctreePaletteFromBitmap(empty, 4, 8, false), TLogPalette(4));
}

// A uniform white picture of 3000 x 3000 sums 2 295 000 000 in each channel of its one leaf,
// beyond a 32-bit sum.
TEST(Octree, SumsOfLargePicturesDoNotOverflow) {
  TBitmap white(3000, 3000, vcl::TPixelFormat::pf24bit);
  std::fill_n(white.Bits(), white.BitsSize(), std::uint8_t(255));
  EXPECT_EQ(MakeOctreePaletteFromBitmap(white, 2, 8, false),
            (TLogPalette{{255, 255, 255, 0}, {0, 0, 0, 0}}));
}

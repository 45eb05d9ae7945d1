/*
 * Checks how SaveRowFor turns a file extension and a TSaveOptions into a TSaveRow: bit depth and
 * samples per pixel, JPEG quality and Exif, TGA and TIFF compression, BMP two-colour handling and
 * threading, and icon size, bit count and transparency. Each case builds options, asks for a row
 * and dereferences the result, which is empty for an unknown extension.
 */
#include "app/run/SaveTable.h"

#include <gtest/gtest.h>

namespace {

using B = TSaveOptions::TBmpColors;
using C = TSaveOptions::TColors;

struct TDepth {
  int bps, spp;
};

// Dereferences both depth fields, so it is only used on rows that carry a depth; a JPEG row leaves
// them empty.
TDepth DepthOf(const TSaveRow& row) {
  return {*row.BitsPerSample, *row.SamplesPerPixel};
}

TEST(SaveTable, JpegSetsQualityAndAsksForExifButNoDepth) {
  TSaveOptions o;
  o.JpegQuality = 30;
  const TSaveRow row = *SaveRowFor(".jpg", o);
  EXPECT_EQ(row.JpegQuality, 30);
  EXPECT_TRUE(row.JpegExif);
  EXPECT_FALSE(row.BitsPerSample);
  EXPECT_FALSE(row.SamplesPerPixel);
}

TEST(SaveTable, BmpDepthsAndTwoColours) {
  // Two colours come from the GIF unit's colour reduction, which stays on the run's thread.
  constexpr TSaveThreads kWorkers = TSaveThreads::Workers, kRunThread = TSaveThreads::RunThreadOnly;
  const struct {
    B colours;
    int bps, spp;
    TTwoColour two;
    TSaveThreads threads;
  } cases[] = {{B::BlackWhite, 1, 1, TTwoColour::Nearest, kRunThread},
               {B::BlackWhiteDithering, 1, 1, TTwoColour::Stucki, kRunThread},
               {B::Colors16, 4, 1, TTwoColour::None, kWorkers},
               {B::Colors256, 8, 1, TTwoColour::None, kWorkers},
               {B::TrueColor, 8, 3, TTwoColour::None, kWorkers}};
  // Each BMP colour choice gives its own depth, e.g. Colors16 yields 4 bits and one sample,
  // TrueColor 8 bits and three samples.
  for (const auto& c : cases) {
    TSaveOptions o;
    o.Bmp = c.colours;
    const TSaveRow row = *SaveRowFor(".bmp", o);
    EXPECT_EQ(DepthOf(row).bps, c.bps);
    EXPECT_EQ(DepthOf(row).spp, c.spp);
    EXPECT_EQ(row.TwoColour, c.two);
    EXPECT_EQ(row.Threads, c.threads);
  }
}

TEST(SaveTable, TgaAndTiff) {
  const struct {
    C colours;
    int bps, spp;
  } depths[] = {{C::Monochrome, 1, 1}, {C::Colors256, 8, 1}, {C::TrueColor, 8, 3}};
  // Tga and Tif get the same colour choice, so one loop checks both formats; TgaCompression shows
  // only in the TGA row.
  for (const auto& d : depths)
    for (bool compress : {false, true}) {
      TSaveOptions o;
      o.Tga = d.colours;
      o.Tif = d.colours;
      o.TgaCompression = compress;
      const TSaveRow tga = *SaveRowFor(".tga", o);
      EXPECT_EQ(DepthOf(tga).bps, d.bps);
      EXPECT_EQ(DepthOf(tga).spp, d.spp);
      EXPECT_EQ(tga.TgaCompressed, compress);
      const TSaveRow tif = *SaveRowFor(".tif", o);
      EXPECT_EQ(DepthOf(tif).bps, d.bps);
      EXPECT_EQ(DepthOf(tif).spp, d.spp);
    }
  const struct {
    int item;
    std::optional<int> code, jpegQuality;
  } compressions[] = {{0, 0, {}}, {1, 5, {}}, {2, 7, 90}, {3, 9, {}}, {-1, {}, {}}};
  // Each item index maps to its own code, and only item 2 also sets a TIFF JPEG quality (90); item
  // -1 gives no code at all.
  for (const auto& c : compressions) {
    TSaveOptions o;
    o.TifCompressionItem = c.item;
    const TSaveRow row = *SaveRowFor(".tif", o);
    // Streaming the item names the failing case in the test output.
    EXPECT_EQ(row.TiffCompression, c.code) << c.item;
    EXPECT_EQ(row.TiffJpegQuality, c.jpegQuality) << c.item;
  }
}

TEST(SaveTable, PcxPngStillGifAndIcons) {
  // With default options all three formats give 8 bits and one sample.
  for (const char* ext : {".pcx", ".png", ".gif"}) {
    const TSaveRow row = *SaveRowFor(ext, {});
    EXPECT_EQ(DepthOf(row).bps, 8);
    EXPECT_EQ(DepthOf(row).spp, 1);
  }
  const struct {
    int size, bits, bps, spp;
  } icons[] = {{16, 4, 4, 1}, {32, 8, 8, 1}, {64, 32, 8, 3}};
  for (const auto& i : icons) {
    TSaveOptions o;
    o.IcoSize = i.size;
    o.IcoBitCount = i.bits;
    const TSaveRow row = *SaveRowFor(".ico", o);
    EXPECT_EQ(row.IconSize, i.size);
    EXPECT_EQ(row.IconBitCount, i.bits);
    EXPECT_EQ(DepthOf(row).bps, i.bps);
    EXPECT_EQ(DepthOf(row).spp, i.spp);
    EXPECT_FALSE(row.TransparentColor);
  }
  // The transparent colour only appears once IcoTransparent is set.
  TSaveOptions o;
  o.IcoTransparent = true;
  o.IcoColor = vcl::RGB(1, 2, 3);
  EXPECT_EQ(SaveRowFor(".ico", o)->TransparentColor, vcl::RGB(1, 2, 3));
  // An unknown extension yields an empty result rather than a row.
  EXPECT_FALSE(SaveRowFor(".xyz", o));
}

}  // namespace

/*
 * Checks TBitmap's storage: row padding to four bytes for each pixel format, the bit layout of 16-
 * and 15-bit pixels, colours kept through format changes and pixels kept through resizing.
 */
#include <gtest/gtest.h>

#include "platform/vcl/Graphics.h"

using namespace vcl;

TEST(TBitmap, RowsArePaddedToFourBytes) {
  struct Case {
    int width;
    TPixelFormat format;
    std::size_t rowBytes;
  };
  // Rows round up to whole 32-bit words. 33 pixels at 1 bit are 33 bits, two words, 8 bytes; 3
  // pixels at 24 bits are 9 bytes, padded to 12.
  for (auto c : {Case{1, TPixelFormat::pf1bit, 4}, Case{33, TPixelFormat::pf1bit, 8},
                 Case{3, TPixelFormat::pf4bit, 4}, Case{5, TPixelFormat::pf8bit, 8},
                 Case{3, TPixelFormat::pf16bit, 8}, Case{3, TPixelFormat::pf24bit, 12},
                 Case{1, TPixelFormat::pf24bit, 4}, Case{3, TPixelFormat::pf32bit, 12}}) {
    TBitmap b(c.width, 2, c.format);
    EXPECT_EQ(b.RowBytes(), c.rowBytes) << c.width << " px at " << BitsOf(c.format) << " bits";
    EXPECT_EQ(b.BitsSize(), 2 * c.rowBytes);
  }
}

TEST(TBitmap, SixteenBitFormatsKeepBlueInTheLowBits) {
  TBitmap b(1, 1, TPixelFormat::pf16bit);
  b.SetPixel(0, 0, RGB(0, 0, 255));
  // 5-6-5 layout, low byte first: pure blue is 0x001F, and pure red is 0xF800, so its high byte is
  // 0xF8.
  EXPECT_EQ(b.ScanLine(0)[0], 0x1F);
  EXPECT_EQ(b.ScanLine(0)[1], 0x00);
  b.SetPixel(0, 0, RGB(255, 0, 0));
  EXPECT_EQ(b.ScanLine(0)[1], 0xF8);

  TBitmap c(1, 1, TPixelFormat::pf15bit);
  c.SetPixel(0, 0, RGB(0, 0, 255));
  EXPECT_EQ(c.ScanLine(0)[0], 0x1F);
  c.SetPixel(0, 0, RGB(255, 0, 0));
  // 5-5-5 layout: pure red is 0x7C00, so its high byte is 0x7C.
  EXPECT_EQ(c.ScanLine(0)[1], 0x7C);
}

TEST(TBitmap, FormatChangesKeepTheColours) {
  const TColor colours[] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 255, 0),
                            RGB(0, 0, 255), RGB(128, 128, 128)};
  TBitmap b(6, 1, TPixelFormat::pf32bit);
  for (int x = 0; x < 6; ++x) b.SetPixel(x, 0, colours[x]);
  // All six colours must come back exactly at 24 and at 8 bits, and again after returning to 32
  // bits.
  for (auto f : {TPixelFormat::pf24bit, TPixelFormat::pf8bit, TPixelFormat::pf32bit}) {
    b.SetPixelFormat(f);
    ASSERT_EQ(b.PixelFormat(), f);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Pixel(x, 0), colours[x]) << "pixel " << x;
  }
  b.SetPixelFormat(TPixelFormat::pf1bit);
  EXPECT_EQ(b.Pixel(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(b.Pixel(1, 0), RGB(255, 255, 255));
}

TEST(TBitmap, ResizeKeepsTheTopLeftPixels) {
  TBitmap b(2, 2, TPixelFormat::pf24bit);
  b.SetPixel(1, 1, RGB(1, 2, 3));
  b.SetSize(5, 3);
  EXPECT_EQ(b.Pixel(1, 1), RGB(1, 2, 3));
  // Pixels added by growing read as black.
  EXPECT_EQ(b.Pixel(4, 2), RGB(0, 0, 0));
  b.SetSize(0, 3);
  EXPECT_TRUE(b.Empty());
}

/*
 * Checks TDibBitmap's round trip through vcl bitmaps and BilinearScale's arithmetic on small
 * gradients with easily predicted values. Gradient builds a 32-bit bitmap with red 10 per column,
 * green 20 per row and blue 7.
 */
#include "platform/dib/DibBitmap.h"

#include <gtest/gtest.h>

namespace {

vcl::TBitmap Gradient(int w, int h) {
  vcl::TBitmap bmp(w, h, vcl::TPixelFormat::pf32bit);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, vcl::RGB(x * 10, y * 20, 7));
  return bmp;
}

TEST(DibBitmapTest, LoadAndDrawKeepPixels) {
  const vcl::TBitmap source = Gradient(5, 3);
  dib::TDibBitmap d;
  d.LoadFromBitmap(source);
  EXPECT_EQ(d.BitCount(), 32);
  vcl::TBitmap back(7, 4, vcl::TPixelFormat::pf24bit);
  back.Fill(vcl::RGB(1, 2, 3));
  // The 5 x 3 DIB at (2, 1) on 7 x 4 covers exactly columns 2..6 and rows 1..3, so (6, 3) is its
  // last pixel and (0, 0) keeps the fill.
  d.DrawTo(back, 2, 1);
  EXPECT_EQ(back.Pixel(0, 0), vcl::RGB(1, 2, 3));
  EXPECT_EQ(back.Pixel(2, 1), source.Pixel(0, 0));
  EXPECT_EQ(back.Pixel(6, 3), source.Pixel(4, 2));
}

TEST(DibBitmapTest, SameSizeScaleIsACopy) {
  dib::TDibBitmap s, t;
  s.LoadFromBitmap(Gradient(9, 6));
  t.Resize(9, 6, 32);
  // The step is exactly 1.0 and every weight is 0, so each byte is copied; 36 bytes are 9 pixels
  // of 4 bytes.
  dib::BilinearScale(s, t);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 36; ++x) ASSERT_EQ(t.ScanLine(y)[x], s.ScanLine(y)[x]);
}

TEST(DibBitmapTest, EnlargingInterpolatesAndRepeatsTheEdge) {
  vcl::TBitmap row(2, 1, vcl::TPixelFormat::pf24bit);
  row.SetPixel(0, 0, vcl::RGB(0, 0, 0));
  row.SetPixel(1, 0, vcl::RGB(200, 100, 50));
  dib::TDibBitmap s, t;
  s.LoadFromBitmap(row);
  t.Resize(4, 2, 24);
  // Step 0.5: x 1 lies halfway (red 100), and x 2 and 3 land on or past the last column, which
  // repeats (200); green halves along with red.
  dib::BilinearScale(s, t);
  const int red[] = {0, 100, 200, 200};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(t.ScanLine(y)[x * 3 + 2], red[x]) << x;
      EXPECT_EQ(t.ScanLine(y)[x * 3 + 1], red[x] / 2) << x;
    }
}

TEST(DibBitmapTest, ShrinkingPicksBlendsInsideTheSource) {
  dib::TDibBitmap s, t;
  s.LoadFromBitmap(Gradient(8, 8));
  t.Resize(4, 4, 32);
  dib::BilinearScale(s, t);
  // Step 2.0: target x samples source x 0, 2, 4, 6 exactly.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(t.ScanLine(3)[x * 4 + 2], x * 20);
  // Byte 1 is green: row 3 samples source row 6, and 6 x 20 = 120.
  EXPECT_EQ(t.ScanLine(3)[1], 120);
}

TEST(DibBitmapTest, BitCountsMustMatch) {
  dib::TDibBitmap s, t;
  s.Resize(2, 2, 24);
  t.Resize(2, 2, 32);
  EXPECT_THROW(dib::BilinearScale(s, t), std::invalid_argument);
  // A 32-bit bitmap into a 24-bit DIB, and an 8-bit bitmap into a 32-bit DIB, both fail the
  // bit-count check.
  EXPECT_THROW(dib::BilinearScale(Gradient(2, 2), s), std::invalid_argument);
  EXPECT_THROW(dib::BilinearScale(vcl::TBitmap(2, 2, vcl::TPixelFormat::pf8bit), t),
               std::invalid_argument);
}

TEST(DibBitmapTest, ScalingABitmapMatchesScalingItsDib) {
  // Odd widths pad the 24-bit rows; both directions and both depths.
  for (const auto format : {vcl::TPixelFormat::pf24bit, vcl::TPixelFormat::pf32bit}) {
    vcl::TBitmap source = Gradient(13, 7);
    source.SetPixelFormat(format);
    const int bits = format == vcl::TPixelFormat::pf24bit ? 24 : 32;
    for (const auto& [w, h] : {std::pair{5, 3}, std::pair{29, 11}}) {
      dib::TDibBitmap loaded, viaDib, direct;
      loaded.LoadFromBitmap(source);
      viaDib.Resize(w, h, bits);
      direct.Resize(w, h, bits);
      dib::BilinearScale(loaded, viaDib);
      // The comparison runs over RowBytes, padding included, which both fresh targets keep at 0; 5
      // x 3 shrinks the 13 x 7 source and 29 x 11 enlarges it.
      dib::BilinearScale(source, direct);
      for (int y = 0; y < h; ++y)
        for (std::size_t x = 0; x < direct.RowBytes(); ++x)
          ASSERT_EQ(direct.ScanLine(y)[x], viaDib.ScanLine(y)[x]) << bits << " " << w << " " << y;
    }
  }
}

}  // namespace

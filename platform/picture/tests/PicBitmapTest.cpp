/*
 * Tests TPicBitmap's row padding, one-bit packing, threshold conversion, wrapping of a VCL bitmap
 * and reuse of its alpha plane. Also tests TPictureBox's resolution setters and its notifications.
 */
#include <gtest/gtest.h>

#include "platform/picture/PicBitmap.h"
#include "platform/picture/PictureBox.h"

using namespace pic;

TEST(TPicBitmap, RowsArePaddedToFourBytes) {
  // Each length is the row's bytes rounded up to four: 33 one-bit pixels need 5 bytes and take 8,
  // and three 48-bit pixels need 18 and take 20.
  for (auto [width, format, len] : {std::tuple{1, TPicPixelFormat::pf1Bit, 4u},
                                    {33, TPicPixelFormat::pf1Bit, 8u},
                                    {5, TPicPixelFormat::pf8Gray, 8u},
                                    {3, TPicPixelFormat::pf16Gray, 8u},
                                    {3, TPicPixelFormat::pf24Bgr, 12u},
                                    {1, TPicPixelFormat::pf24Bgr, 4u},
                                    {3, TPicPixelFormat::pf48Rgb, 20u}}) {
    EXPECT_EQ(TPicBitmap(width, 2, format).RowLen(), len) << width;
  }
}

TEST(TPicBitmap, OneBitRowsAreMostSignificantBitFirstZeroBlack) {
  TPicBitmap b(9, 1, TPicPixelFormat::pf1Bit);
  b.SetPixel(0, 0, {255, 255, 255});
  b.SetPixel(8, 0, {255, 255, 255});
  // Pixel 0 is the top bit of byte 0 and pixel 8 the top bit of byte 1, so each byte reads 0x80.
  EXPECT_EQ(b.ScanLine(0)[0], 0x80);
  EXPECT_EQ(b.ScanLine(0)[1], 0x80);
  EXPECT_EQ(b.Pixel(1, 0), (TPicRGB{0, 0, 0}));
}

TEST(TPicBitmap, ThresholdConversionUsesTheAverageGray) {
  // Grays 10, 20, 200: row mean 76, threshold 76; only 200 is white.
  TPicBitmap b(3, 1, TPicPixelFormat::pf24Bgr);
  b.SetPixel(0, 0, {10, 10, 10});
  b.SetPixel(1, 0, {20, 20, 20});
  b.SetPixel(2, 0, {200, 200, 200});
  b.ConvertTo(TPicPixelFormat::pf1Bit);
  // Pixel 2 is the third bit from the top, 0x80 >> 2 = 0x20; the two darker pixels stay 0.
  EXPECT_EQ(b.ScanLine(0)[0], 0x20);
  // A picture with no pixels stays empty instead of dividing by zero.
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {0, 0}}) {
    TPicBitmap empty(w, h, TPicPixelFormat::pf24Bgr);
    empty.ConvertTo(TPicPixelFormat::pf1Bit);
    EXPECT_EQ(empty.PixelFormat(), TPicPixelFormat::pf1Bit);
    EXPECT_EQ(empty.Width(), w);
    EXPECT_EQ(empty.Height(), h);
  }
}

TEST(TPicBitmap, WrapsAVclBitmapWithoutCopying) {
  vcl::TBitmap v(4, 2, vcl::TPixelFormat::pf32bit);
  v.SetPixel(1, 1, vcl::RGB(10, 20, 30));
  TPicBitmap b;
  b.Wrap(v);
  // Wrap changes the VCL bitmap's own format.
  EXPECT_EQ(v.PixelFormat(), vcl::TPixelFormat::pf24bit);  // other formats become 24-bit
  EXPECT_EQ(b.PixelFormat(), TPicPixelFormat::pf24Bgr);
  EXPECT_EQ(b.Pixel(1, 1), (TPicRGB{30, 20, 10}));
  b.SetPixel(0, 0, {1, 2, 3});
  // A write through the wrap lands in the VCL bitmap's pixels, with the same channel reversal as
  // the read above.
  EXPECT_EQ(v.Pixel(0, 0), vcl::RGB(3, 2, 1));
  // A copy owns its pixels.
  TPicBitmap copy(b);
  copy.SetPixel(0, 0, {9, 9, 9});
  EXPECT_EQ(v.Pixel(0, 0), vcl::RGB(3, 2, 1));
}

TEST(TPictureBox, ResolutionSettersIgnoreZeroAndCallbacksHearChanges) {
  std::vector<bool> heard;
  {
    TPictureBox view;
    view.SetDpiX(72);
    view.SetDpiX(0);
    EXPECT_EQ(view.DpiX(), 72);
    int h =
        view.RegisterNotify([&](TPictureBox*, bool destroying) { heard.push_back(destroying); });
    view.Bitmap().SetSize(3, 3);
    view.Update();
    // The picture bitmap reports the new width only because Update re-wrapped it.
    EXPECT_EQ(view.PicBitmap()->Width(), 3);
    view.UnregisterNotify(h);
    view.RegisterNotify([&](TPictureBox*, bool destroying) { heard.push_back(destroying); });
  }
  // false comes from the first callback at Update. true comes from the second, registered after
  // the first was removed, when the view is destroyed at the end of the block.
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

TEST(TPicBitmap, WrappingAgainKeepsTheAlphaWhileTheSizeHolds) {
  vcl::TBitmap v(2, 2, vcl::TPixelFormat::pf24bit);
  TPicBitmap b;
  b.Wrap(v);
  b.AlphaChannel().ScanLine(0)[0] = 9;
  // At the same size, the second Wrap keeps the plane and its values. Once the bitmap grows to 3 x
  // 2, the plane is dropped.
  b.Wrap(v);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaPlane()->ScanLine(0)[0], 9);
  v.SetSize(3, 2);
  b.Wrap(v);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Width(), 3);
}

/*
 * Pins each effect to exact values on small grids. Gray writes one value into all three colour
 * channels, and Channel reads a channel back row by row. Several tests run at both 24 and 32 bits
 * to show the pixel stride is honoured. Blur is checked against an independent in-place loop, and
 * Noise against the statistics of a seeded generator.
 */
#include "platform/dib/DibEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

using dib::TDibBitmap;

// A DIB whose three channels all hold the given values, rows top-down.
TDibBitmap Gray(int w, int h, const std::vector<int>& values, int bits = 24) {
  TDibBitmap d;
  d.Resize(w, h, bits);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch)
        d.ScanLine(y)[x * d.BytesPerPixel() + ch] = static_cast<std::uint8_t>(values[y * w + x]);
  return d;
}

// Channel ch of every pixel, rows top-down.
std::vector<int> Channel(const TDibBitmap& d, int ch) {
  std::vector<int> out;
  for (int y = 0; y < d.Height(); ++y)
    for (int x = 0; x < d.Width(); ++x) out.push_back(d.ScanLine(y)[x * d.BytesPerPixel() + ch]);
  return out;
}

const std::vector<int> kThreeByThree = {0, 40, 80, 120, 160, 200, 240, 20, 60};

TEST(DibEffectsTest, EmbossTakesTheRightNeighbourAndEndsRowsAt127) {
  for (int bits : {24, 32}) {
    TDibBitmap d = Gray(3, 2, {10, 200, 50, 255, 0, 255}, bits);
    // Marks the first pixel's fourth byte to show that Emboss leaves it alone.
    if (bits == 32) d.ScanLine(0)[3] = 9;
    dib::Emboss(d);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_EQ(Channel(d, ch), (std::vector<int>{222, 52, 127, 0, 255, 127})) << bits;
    if (bits == 32) {
      EXPECT_EQ(d.ScanLine(0)[3], 9);  // the fourth byte is no colour
    }
  }
}

TEST(DibEffectsTest, BlurPassOneFeedsChangedPixelsForward) {
  TDibBitmap d = Gray(3, 3, kThreeByThree);
  dib::Blur(d, 1);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_EQ(Channel(d, ch), (std::vector<int>{80, 120, 140, 115, 130, 85, 126, 96, 92}));
}

// Written apart from the library: the three passes over a plain grid, pass k at distance k.
std::vector<int> ReferenceBlur(std::vector<int> g, int w, int h, int passes) {
  auto at = [&](int x, int y) -> int& {
    return g[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
  };
  for (int k = 1; k <= passes; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        at(x, y) = (at(x - k, y - k) + at(x + k, y - k) + at(x - k, y + k) + at(x + k, y + k)) / 4;
  return g;
}

TEST(DibEffectsTest, BlurPassesWidenTheirDistance) {
  std::vector<int> values;
  for (int i = 0; i < 7 * 5; ++i) values.push_back((i * 97 + 31) % 256);
  for (int bits : {24, 32}) {
    TDibBitmap d = Gray(7, 5, values, bits);
    dib::Blur(d, 3);
    // Only channel 1 is compared, since all three start equal and get the same arithmetic.
    EXPECT_EQ(Channel(d, 1), ReferenceBlur(values, 7, 5, 3)) << bits;
  }
}

TEST(DibEffectsTest, SharpenIsTenTimesOwnLessTheDiagonalsOverSixClamped) {
  TDibBitmap d = Gray(3, 3, kThreeByThree, 32);
  dib::Sharpen(d, 6);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_EQ(Channel(d, ch), (std::vector<int>{0, 0, 60, 156, 206, 255, 255, 0, 13}));
}

TEST(DibEffectsTest, MonochromeNoiseAddsOneOffsetPerPixelInItsRange) {
  TDibBitmap d = Gray(64, 64, std::vector<int>(64 * 64, 128), 32);
  // A fixed seed makes the draws repeatable.
  std::mt19937 random(7);
  dib::Noise(d, 25, true, random);
  std::set<int> offsets;
  long sum = 0;
  const std::vector<int> blue = Channel(d, 0);
  EXPECT_EQ(Channel(d, 1), blue);
  EXPECT_EQ(Channel(d, 2), blue);
  for (int v : blue) {
    offsets.insert(v - 128);
    sum += v - 128;
  }
  EXPECT_EQ(*offsets.begin(), -25);
  EXPECT_EQ(*offsets.rbegin(), 24);
  EXPECT_EQ(offsets.size(), 50u);  // every offset of the range occurs
  // The offsets -25..24 have mean -0.5.
  EXPECT_NEAR(static_cast<double>(sum) / blue.size(), -0.5, 0.6);

  // Offsets clamp at the ends of the range.
  TDibBitmap dark = Gray(16, 16, std::vector<int>(256, 3));
  dib::Noise(dark, 25, true, random);
  const std::vector<int> darkBlue = Channel(dark, 0);
  EXPECT_EQ(*std::min_element(darkBlue.begin(), darkBlue.end()), 0);
  // 3 minus up to 25 clamps to 0; the top is 3 + 24 = 27.
  EXPECT_LE(*std::max_element(darkBlue.begin(), darkBlue.end()), 27);

  // Without monochrome the channels move apart.
  TDibBitmap colour = Gray(8, 8, std::vector<int>(64, 128));
  dib::Noise(colour, 25, false, random);
  // Each channel draws its own offset.
  EXPECT_NE(Channel(colour, 0), Channel(colour, 1));
}

TEST(DibEffectsTest, InvertTurnsEveryByteOfThePixels) {
  TDibBitmap d = Gray(2, 1, {0, 200}, 32);
  d.ScanLine(0)[3] = 0;
  d.ScanLine(0)[7] = 255;
  dib::Invert(d);
  const std::uint8_t* p = d.ScanLine(0);
  // All 8 bytes invert, the fourth ones included: 0 becomes 255, 200 becomes 55, 255 becomes 0.
  EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{255, 255, 255, 255, 55, 55, 55, 0}));
}

TEST(DibEffectsTest, ChannelFilterTables) {
  struct Case {
    int amount, v, expected;
  };
  // 0 keeps, -255 clears; others in 16.16 fixed point.
  const Case cases[] = {{0, 0, 0},      {0, 128, 128},   {0, 254, 254},   {0, 255, 255},
                        {-255, 255, 0}, {-255, 77, 0},   {-128, 100, 50}, {-128, 255, 127},
                        {100, 0, 100},  {100, 128, 178}, {100, 255, 255}, {255, 0, 255}};
  for (const Case& c : cases) {
    TDibBitmap d = Gray(1, 1, {c.v});
    // Red takes the case's amount, green 0 keeps v, and blue -255 clears; the bytes are stored
    // blue, green, red.
    dib::ChannelFilter(d, c.amount, 0, -255);
    EXPECT_EQ(d.ScanLine(0)[2], c.expected) << c.amount << " " << c.v;
    EXPECT_EQ(d.ScanLine(0)[1], c.v);
    EXPECT_EQ(d.ScanLine(0)[0], 0);
  }
  // Whole range: the red filter keeps red and clears the rest.
  std::vector<int> ramp(256);
  for (int v = 0; v < 256; ++v) ramp[v] = v;
  TDibBitmap d = Gray(256, 1, ramp, 32);
  dib::ChannelFilter(d, 0, -255, -255);
  EXPECT_EQ(Channel(d, 2), ramp);
  EXPECT_EQ(Channel(d, 1), std::vector<int>(256, 0));
  EXPECT_EQ(Channel(d, 0), std::vector<int>(256, 0));
}

TEST(DibEffectsTest, GrayCopyWeighsTheChannelsAlike) {
  TDibBitmap d;
  d.Resize(3, 1, 32);
  const std::uint8_t bgr[3][3] = {{90, 60, 30}, {255, 255, 255}, {0, 0, 0}};
  for (int x = 0; x < 3; ++x) std::copy(bgr[x], bgr[x] + 3, d.ScanLine(0) + x * 4);
  const vcl::TBitmap gray = dib::GrayCopy(d);
  ASSERT_EQ(gray.PixelFormat(), vcl::TPixelFormat::pf8bit);
  // 90, 60 and 30 become 30 + 20 + 10 through t[v] = (v x 22102) >> 16.
  EXPECT_EQ(gray.ScanLine(0)[0], 10 + 20 + 30);
  EXPECT_EQ(gray.ScanLine(0)[1], 255);
  EXPECT_EQ(gray.ScanLine(0)[2], 0);
  EXPECT_EQ(gray.ColorTable()[60], (vcl::TRGBQuad{60, 60, 60, 0}));
  // Palette entry 60 is gray 60, so the pixel reads back as that gray.
  EXPECT_EQ(gray.Pixel(0, 0), vcl::RGB(60, 60, 60));
}

}  // namespace

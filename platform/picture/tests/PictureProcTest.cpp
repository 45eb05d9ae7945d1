/*
 * Tests the resampler for exact output size, clamped sizes, flat colours, identity at equal size,
 * and nearest doubling that keeps 32 bits. Then tests the 24-bit copy and transparent colours. A
 * double-precision reference built from the same kernels checks that each channel rounds to the
 * nearest level. When ImageMagick's convert is on the path, its resize must agree within 2 levels.
 */
#include "platform/picture/PictureProc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/TempDir.h"

namespace {

using pic::TResampleFilter;
using vcl::TBitmap;
using vcl::TPixelFormat;

// Red ramps along x and green along y from 0 to 255, and blue mixes both. max(1, w - 1) keeps a
// width or height of 1 from dividing by zero.
TBitmap Pattern(int w, int h, TPixelFormat format = TPixelFormat::pf24bit) {
  TBitmap b(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 vcl::RGB(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1),
                          (x * 7 + y * 13) % 256));
  return b;
}

const TResampleFilter kFilters[] = {TResampleFilter::rfNone, TResampleFilter::rfTriangle,
                                    TResampleFilter::rfBSpline, TResampleFilter::rfLanczos3};

TEST(PictureProc, EveryFilterGivesExactlyTheAskedSize) {
  const TBitmap source = Pattern(33, 17);
  const std::pair<int, int> sizes[] = {{1, 1}, {33, 17}, {100, 3}, {7, 60}, {640, 480}, {2, 2}};
  for (TResampleFilter filter : kFilters)
    for (auto [w, h] : sizes) {
      TBitmap b;
      b.Assign(source);
      pic::TPictureProc proc(&b);
      proc.Resample(w, h, filter);
      EXPECT_EQ(b.Width(), w);
      EXPECT_EQ(b.Height(), h);
      // The 24-bit source stays 24-bit under every filter.
      EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
    }
}

TEST(PictureProc, SizeBelowOneBecomesOne) {
  TBitmap b = Pattern(10, 10);
  // Width 0 and height -5 both become 1.
  pic::TPictureProc(&b).Resample(0, -5, TResampleFilter::rfBSpline);
  EXPECT_EQ(b.Width(), 1);
  EXPECT_EQ(b.Height(), 1);
}

TEST(PictureProc, PlainColourStaysPlainAndSameSizeIsNearlyUnchanged) {
  TBitmap flat(20, 12, TPixelFormat::pf24bit);
  flat.Fill(vcl::RGB(200, 10, 77));
  for (TResampleFilter filter : kFilters) {
    // Grows the width and shrinks the height at once. The exact match rests on the fixed-point
    // weights summing to exactly one.
    const TBitmap out = pic::Resampled(flat, 57, 5, filter);
    for (int y = 0; y < out.Height(); ++y)
      for (int x = 0; x < out.Width(); ++x) ASSERT_EQ(out.Pixel(x, y), vcl::RGB(200, 10, 77));
  }
  // At the same size nearest and bilinear are the identity.
  const TBitmap source = Pattern(31, 9);
  for (TResampleFilter filter : {TResampleFilter::rfNone, TResampleFilter::rfTriangle}) {
    // At scale 1, nearest takes floor(i + 0.5) = i. Triangle centres on source i, with weight 1
    // there and 0 at distance 1.
    const TBitmap out = pic::Resampled(source, 31, 9, filter);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 31; ++x) ASSERT_EQ(out.Pixel(x, y), source.Pixel(x, y));
  }
}

TEST(PictureProc, NearestDoublesEachPixelAndKeeps32Bits) {
  TBitmap source = Pattern(4, 3, TPixelFormat::pf32bit);
  const TBitmap out = pic::Resampled(source, 8, 6, TResampleFilter::rfNone);
  EXPECT_EQ(out.PixelFormat(), TPixelFormat::pf32bit);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.Pixel(x, y), source.Pixel(x / 2, y / 2));
}

TEST(PictureProc, AssignAs24BitsKeepsEveryColour) {
  for (TPixelFormat format :
       {TPixelFormat::pf32bit, TPixelFormat::pf24bit, TPixelFormat::pf16bit}) {
    const TBitmap source = Pattern(7, 5, format);
    // The 2 x 2 8-bit target forces new storage. The 16-bit source takes the conversion path and
    // is compared with its own stored colours.
    TBitmap target(2, 2, TPixelFormat::pf8bit);
    pic::AssignAs24Bits(source, target);
    ASSERT_EQ(target.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(target.Width(), 7);
    ASSERT_EQ(target.Height(), 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(target.Pixel(x, y), source.Pixel(x, y));
  }
}

TEST(PictureProc, TransparentColourGetsAlphaZero) {
  pic::TPicBitmap b(3, 2, pic::TPicPixelFormat::pf24Bgr);
  const pic::TPicRGB key{10, 20, 30};
  b.SetPixel(1, 0, key);
  b.SetPixel(2, 1, key);
  b.SetPixel(0, 1, {10, 20, 31});  // one step away stays opaque
  pic::SetTransparentColors(b, key, key, 0);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_FALSE(b.Full());
  // Alpha is 0 where the key matched and 255 elsewhere, including the near miss at (0, 1).
  const int expected[2][3] = {{255, 0, 255}, {255, 255, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.AlphaPlane()->ScanLine(y)[x], expected[y][x]);
}

// The resampler's sums in doubles, rounded to nearest once at the end: the kernel at each source
// sample around the output sample's centre, widened by the scale when shrinking, the weights
// taken over the samples inside the picture and made to sum to one.
double Kernel(TResampleFilter filter, double x) {
  x = std::fabs(x);
  const double pi = 3.14159265358979323846;
  auto sinc = [pi](double v) { return v == 0 ? 1.0 : std::sin(pi * v) / (pi * v); };
  switch (filter) {
    case TResampleFilter::rfTriangle:
      return x < 1 ? 1 - x : 0;
    case TResampleFilter::rfBSpline:
      // The same B-spline as the resampler's, written as one polynomial.
      return x < 1   ? (4 - 6 * x * x + 3 * x * x * x) / 6
             : x < 2 ? (2 - x) * (2 - x) * (2 - x) / 6
                     : 0;
    default:
      return x < 3 ? sinc(x) * sinc(x / 3) : 0;
  }
}

double KernelSupport(TResampleFilter filter) {
  return filter == TResampleFilter::rfTriangle ? 1 : filter == TResampleFilter::rfBSpline ? 2 : 3;
}

// Source index and weight pairs of output sample i.
std::vector<std::pair<int, double>> Taps(TResampleFilter filter, int from, int to, int i) {
  const double scale = double(from) / to;
  if (filter == TResampleFilter::rfNone)
    return {{std::min(int(std::floor((i + 0.5) * scale)), from - 1), 1.0}};
  const double stretch = std::max(1.0, scale), support = KernelSupport(filter) * stretch;
  const double centre = (i + 0.5) * scale - 0.5;
  std::vector<std::pair<int, double>> taps;
  double sum = 0;
  // The tap range and its cut at the picture edges follow Contributions, but this version has no
  // stride cap and no zero-sum fallback.
  for (int s = std::max(0, int(std::ceil(centre - support)));
       s <= std::min(from - 1, int(std::floor(centre + support))); ++s) {
    taps.push_back({s, Kernel(filter, (s - centre) / stretch)});
    sum += taps.back().second;
  }
  // Renormalised so that the taps of each output sample sum to one.
  for (auto& tap : taps) tap.second /= sum;
  return taps;
}

TEST(PictureProc, EveryFilterRoundsItsSumsToTheNearestLevel) {
  TBitmap source(64, 48, TPixelFormat::pf24bit);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      source.SetPixel(x, y,
                      vcl::RGB(std::uint8_t(128 + 100 * std::sin(x / 6.0)),
                               std::uint8_t((x * 37 + y * 91) % 256), std::uint8_t((x + y) * 2)));
  for (TResampleFilter filter : kFilters)
    for (auto [w, h] : {std::pair{40, 30}, std::pair{100, 70}, std::pair{37, 53}}) {
      const TBitmap ours = pic::Resampled(source, w, h, filter);
      int off = 0, checked = 0;
      for (int y = 0; y < h; ++y) {
        // One set of row taps serves every x of the output row.
        const auto rows = Taps(filter, 48, h, y);
        for (int x = 0; x < w; ++x) {
          const auto columns = Taps(filter, 64, w, x);
          for (int shift : {0, 8, 16}) {
            double sum = 0;
            for (auto [sy, wy] : rows)
              for (auto [sx, wx] : columns) sum += wy * wx * (source.Pixel(sx, sy) >> shift & 255);
            // Clamped before rounding, as Clamp8 does with its fixed-point sum.
            sum = std::clamp(sum, 0.0, 255.0);
            // The fixed-point weights may tip a sum within a hair of a half either way.
            if (std::fabs(sum - std::floor(sum) - 0.5) < 0.05) continue;
            ++checked;
            // Counts channels whose value differs from the reference rounded to nearest.
            off += int(ours.Pixel(x, y) >> shift & 255) != int(std::lround(sum));
          }
        }
      }
      EXPECT_EQ(off, 0) << int(filter) << ' ' << w << 'x' << h << ", of " << checked;
    }
}

// An independent resampler (ImageMagick, which resizes in the stored values) agrees with ours
// within rounding on a smooth picture, for shrinking and growing.
void WritePpm(const TBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  // Binary PPM: magic, width, height and maximum 255, then RGB byte triples row by row.
  f << "P6\n" << b.Width() << ' ' << b.Height() << "\n255\n";
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const vcl::TColor c = b.Pixel(x, y);
      const char rgb[3] = {char(vcl::GetRValue(c)), char(vcl::GetGValue(c)),
                           char(vcl::GetBValue(c))};
      f.write(rgb, 3);
    }
}

TBitmap ReadPpm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  // max is read but not used; every sample is taken as one byte.
  f >> magic >> w >> h >> max;
  // Skips the single whitespace byte between the maximum and the pixel data.
  f.get();
  TBitmap b(w, h, TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char rgb[3];
      f.read(reinterpret_cast<char*>(rgb), 3);
      b.SetPixel(x, y, vcl::RGB(rgb[0], rgb[1], rgb[2]));
    }
  return b;
}

TEST(PictureProc, AgreesWithAnIndependentResampler) {
  // The test is skipped when the shell finds no convert.
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const testfiles::TempDir dir("pictureproc_");
  TBitmap source(64, 48, TPixelFormat::pf24bit);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      source.SetPixel(
          x, y,
          vcl::RGB(std::uint8_t(128 + 100 * std::sin(x / 6.0)),
                   std::uint8_t(128 + 90 * std::cos(y / 5.0)), std::uint8_t((x + y) * 2)));
  WritePpm(source, dir / "in.ppm");
  const struct {
    TResampleFilter filter;
    const char* name;
  } cases[] = {{TResampleFilter::rfTriangle, "Triangle"},
               {TResampleFilter::rfBSpline, "Spline"},
               {TResampleFilter::rfLanczos3, "Lanczos"}};
  for (const auto& c : cases)
    for (auto [w, h] : {std::pair{40, 30}, std::pair{100, 70}}) {
      const std::string out = dir / "out.ppm";
      // The ! makes convert produce exactly w x h without keeping the aspect ratio. Triangle,
      // Spline and Lanczos are its filter names, paired in cases with ours.
      const std::string cmd = "convert '" + (dir / "in.ppm") + "' -filter " + c.name + " -resize " +
                              std::to_string(w) + "x" + std::to_string(h) + "! '" + out + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      const TBitmap theirs = ReadPpm(out);
      const TBitmap ours = pic::Resampled(source, w, h, c.filter);
      ASSERT_EQ(theirs.Width(), w) << c.name;
      ASSERT_EQ(theirs.Height(), h) << c.name;
      ASSERT_EQ(ours.Width(), w) << c.name;
      ASSERT_EQ(ours.Height(), h) << c.name;
      int worst = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int shift : {0, 8, 16})
            worst = std::max(worst, std::abs(int(ours.Pixel(x, y) >> shift & 255) -
                                             int(theirs.Pixel(x, y) >> shift & 255)));
      // Any channel of any pixel may differ by at most 2 levels.
      EXPECT_LE(worst, 2) << c.name << ' ' << w << 'x' << h;
    }
}

}  // namespace

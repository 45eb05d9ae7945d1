/*
 * Checks the error-diffusion walkers against ReferenceDither, a separate implementation that keeps
 * one error sum per pixel of the whole picture. Both walk serpentine: even rows run left to right
 * and odd rows right to left. Each kernel lists its shares as rows down, steps ahead and weight
 * over a divisor. The walkers are run through ReduceBitmapColors with a black-and-white and a
 * six-level lookup, and directly through Walk with a four-level lookup, and their indices must
 * match the reference's. Other tests check the column order, hand-worked corrected values caught
 * by RecordingLookup, and that diffusion turns flat gray into a black and white mix.
 */
#include "gifwriter/Ditherers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "gifwriter/tests/ReductionFixtures.h"

using vcl::RGB;
using vcl::TBitmap;
using vcl::TColor;

namespace {

// ---- A reference diffusion, kept apart from the walkers: one error sum per pixel of the
// whole picture, shares added where they land, bounds tested. ----

struct RefShare {
  int dy;      // rows below
  int k;       // pixels ahead in the walk direction
  int weight;  // of the divisor
};
// Each weight is over the divisor. A kernel with divisor 1 and no shares, like kRefNearest, moves
// no error, so every pixel is simply looked up.
struct RefKernel {
  int divisor;
  std::vector<RefShare> shares;
};

// Chooses an index for a corrected colour and gives the palette colour.
using RefLookup = std::function<int(const int t[3], int chosen[3])>;

// Visits pixels in serpentine order. Each pixel takes its rounded accumulated error, is clamped,
// and goes to the lookup. The difference between the clamped value and the chosen colour is then
// added, times each share's weight, to the pixels that share points at. Returns the lookup's
// indices by position.
std::vector<int> ReferenceDither(int width, int height, const std::vector<TColor>& pixels,
                                 const RefKernel& kernel, const RefLookup& lookup) {
  // Sums are kept in units of 1/divisor and divided only when a pixel is visited, so no rounding
  // builds up along the way.
  std::vector<std::array<int, 3>> sums(static_cast<std::size_t>(width) * height, {0, 0, 0});
  std::vector<int> indices(sums.size());
  for (int y = 0; y < height; ++y) {
    // d flips the walk on odd rows, and s.k * d below mirrors each share's horizontal offset to
    // match.
    const int d = y % 2 == 0 ? 1 : -1;
    for (int i = 0; i < width; ++i) {
      const int x = d > 0 ? i : width - 1 - i;
      const TColor c = pixels[y * width + x];
      const int v[3] = {vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c)};
      int t[3], chosen[3];
      for (int ch = 0; ch < 3; ++ch) {
        // Adding divisor/2 and then dividing truncates toward zero, so negative sums round up in
        // size less: (-196 + 8) / 16 = -188 / 16 = -11, not -12.
        int correction = (sums[y * width + x][ch] + kernel.divisor / 2) / kernel.divisor;
        // The error below is measured from this clamped value, so a correction past 0 or 255 is
        // not carried on.
        t[ch] = std::clamp(v[ch] + correction, 0, 255);
      }
      indices[y * width + x] = lookup(t, chosen);
      for (int ch = 0; ch < 3; ++ch) {
        const int err = t[ch] - chosen[ch];
        for (const RefShare& s : kernel.shares) {
          const int xx = x + s.k * d, yy = y + s.dy;
          // Shares falling off either side or below the last row are dropped. dy is never negative
          // in these kernels, so yy needs no lower test.
          if (xx >= 0 && xx < width && yy < height) sums[yy * width + xx][ch] += s.weight * err;
        }
      }
    }
  }
  return indices;
}

// The kernels as the published diffusions give them.
const RefKernel kRefNearest{1, {}};
// In every kernel the weights add up to the divisor, here 7 + 3 + 5 + 1 = 16, so all the error
// moves on wherever every share lands inside the picture.
const RefKernel kRefFloydSteinberg{16, {{0, 1, 7}, {1, -1, 3}, {1, 0, 5}, {1, 1, 1}}};
const RefKernel kRefStucki{42,
                           {{0, 1, 8},
                            {0, 2, 4},
                            {1, -2, 2},
                            {1, -1, 4},
                            {1, 0, 8},
                            {1, 1, 4},
                            {1, 2, 2},
                            {2, -2, 1},
                            {2, -1, 2},
                            {2, 0, 4},
                            {2, 1, 2},
                            {2, 2, 1}}};
const RefKernel kRefSierra{32,
                           {{0, 1, 5},
                            {0, 2, 3},
                            {1, -2, 2},
                            {1, -1, 4},
                            {1, 0, 5},
                            {1, 1, 4},
                            {1, 2, 2},
                            {2, -1, 2},
                            {2, 0, 3},
                            {2, 1, 2}}};
const RefKernel kRefJaJuNi{48,
                           {{0, 1, 7},
                            {0, 2, 5},
                            {1, -2, 3},
                            {1, -1, 5},
                            {1, 0, 7},
                            {1, 1, 5},
                            {1, 2, 3},
                            {2, -2, 1},
                            {2, -1, 3},
                            {2, 0, 5},
                            {2, 1, 3},
                            {2, 2, 1}}};
// Reaches three rows down and skips alternate columns: the offsets on a row are all odd or all
// even.
const RefKernel kRefSteveArche{200,
                               {{0, 2, 32},
                                {1, -3, 12},
                                {1, -1, 26},
                                {1, 1, 30},
                                {1, 3, 16},
                                {2, -2, 12},
                                {2, 0, 26},
                                {2, 2, 12},
                                {3, -3, 5},
                                {3, -1, 12},
                                {3, 1, 12},
                                {3, 3, 5}}};
const RefKernel kRefBurkes{
    32, {{0, 1, 8}, {0, 2, 4}, {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}};

// Pairs each dither method with the reference kernel it must reproduce. kMethods covers the seven
// methods.
struct Method {
  TDitherMethod method;
  const RefKernel* kernel;
};
const Method kMethods[] = {{dtNearest, &kRefNearest}, {dtFloydSteinberg, &kRefFloydSteinberg},
                           {dtStucki, &kRefStucki},   {dtSierra, &kRefSierra},
                           {dtJaJuNi, &kRefJaJuNi},   {dtSteveArche, &kRefSteveArche},
                           {dtBurkes, &kRefBurkes}};

int RefMonochrome(const int t[3], int chosen[3]) {
  // The weights add to 77 + 150 + 29 = 256, so 32512 = 127 × 256 means white when the weighted
  // mean is above 127. Gray 128 gives 32768 and is white.
  const bool white = 77 * t[0] + 150 * t[1] + 29 * t[2] > 32512;
  chosen[0] = chosen[1] = chosen[2] = white ? 255 : 0;
  return white ? 1 : 0;
}

// The level is (t + 3) / 51, in 0..5 (255 gives 258 / 51 = 5). The three levels form base-6 digits
// r, g, b, so indices run from 0 to 215.
int RefWebCube(const int t[3], int chosen[3]) {
  int index = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const int level = (t[ch] + 3) / 51;
    chosen[ch] = 51 * level;
    index = index * 6 + level;
  }
  return index;
}

// Four levels a channel, nearest level, index 16 r + 4 g + b: errors of both signs.
class LevelsLookup : public TColorLookup {
 public:
  // ColorCount 64 is 4 levels cubed.
  LevelsLookup() : TColorLookup(nullptr) { ColorCount = 64; }
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                        std::uint8_t& g, std::uint8_t& b) override {
    const int t[3] = {red, green, blue};
    int chosen[3];
    int index = RefLevels(t, chosen);
    r = chosen[0], g = chosen[1], b = chosen[2];
    return static_cast<std::uint8_t>(index);
  }
  static int RefLevels(const int t[3], int chosen[3]) {
    int index = 0;
    for (int ch = 0; ch < 3; ++ch) {
      // The level is (t + 42) / 85, so 42 maps to 0, 43 maps to 85, and 255 gives 297 / 85 = 3.
      // The chosen value can lie above or below t.
      const int level = (t[ch] + 42) / 85;
      chosen[ch] = 85 * level;
      index = index * 4 + level;
    }
    return index;
  }
};

// Returns index 0 and one fixed gray for every colour, and keeps the red values it was given:
// the corrected values of a gray picture, in walk order.
class RecordingLookup : public TColorLookup {
 public:
  // Only index 0 is ever returned, so one colour is declared.
  explicit RecordingLookup(std::uint8_t gray) : TColorLookup(nullptr), gray_(gray) {
    ColorCount = 1;
  }
  std::uint8_t MapColor(std::uint8_t red, std::uint8_t, std::uint8_t, std::uint8_t& r,
                        std::uint8_t& g, std::uint8_t& b) override {
    // Only red is kept; the pictures fed to it are gray, so red stands for all three channels.
    seen.push_back(red);
    r = g = b = gray_;
    return 0;
  }
  std::vector<int> seen;

 private:
  std::uint8_t gray_;
};

// Drives a walker over a picture as the reduction does; gives the indices by position.
std::vector<int> Walk(TDitherEngine& walker, int width, int height,
                      const std::vector<TColor>& pixels) {
  // Positions start at -1, so a pixel the walker never visits shows up as a mismatch.
  std::vector<int> indices(pixels.size(), -1);
  for (int y = 0; y < height; ++y) {
    // The walker hands out the next column in its own direction and the row ends when it runs off
    // either side. This relies on DitherPixel advancing the column.
    for (int x = walker.Column(); x >= 0 && x < width; x = walker.Column()) {
      const TColor c = pixels[y * width + x];
      std::uint8_t r, g, b;
      indices[y * width + x] =
          walker.DitherPixel(vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c), r, g, b);
    }
    // Turns the walk for the next row, as the serpentine test shows.
    walker.EndRow();
  }
  return indices;
}

// Each value in rowValues becomes one full row of width gray pixels.
std::vector<TColor> GrayRows(int width, std::initializer_list<int> rowValues) {
  std::vector<TColor> pixels;
  for (int v : rowValues)
    for (int x = 0; x < width; ++x)
      pixels.push_back(RGB(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)));
  return pixels;
}

// Gives the red values the walker passed to the lookup, in walk order, after its corrections and
// clamping.
std::vector<int> Recorded(TDitherMethod method, std::uint8_t gray, int width,
                          std::initializer_list<int> rowValues) {
  RecordingLookup lookup(gray);
  auto walker = MakeDitherer(method, width, lookup);
  Walk(*walker, width, static_cast<int>(rowValues.size()), GrayRows(width, rowValues));
  return lookup.seen;
}

}  // namespace

TEST(Ditherers, TheWalkIsSerpentine) {
  RecordingLookup lookup(0);
  TDitherEngine walker(3, lookup);
  // A fresh walker goes left to right from column 0.
  EXPECT_EQ(walker.Direction(), 1);
  EXPECT_EQ(walker.Column(), 0);
  std::uint8_t r, g, b;
  walker.DitherPixel(1, 0, 0, r, g, b);
  EXPECT_EQ(walker.Column(), 1);
  // EndRow turns the walk and restarts at the far side (column 2) even though the row was left
  // after one pixel.
  walker.EndRow();
  EXPECT_EQ(walker.Direction(), -1);
  EXPECT_EQ(walker.Column(), 2);
  walker.EndRow();
  EXPECT_EQ(walker.Direction(), 1);
  EXPECT_EQ(walker.Column(), 0);
  // A method value with no walker gives nullptr rather than a default walker.
  EXPECT_EQ(MakeDitherer(TDitherMethod(7), 3, lookup), nullptr);
}

// Values worked out by hand from the kernels; the lookup always answers the gray given.
TEST(Ditherers, CorrectedValuesWorkedByHand) {
  struct Case {
    const char* what;
    TDitherMethod method;
    std::uint8_t gray;
    int width;
    std::initializer_list<int> rows;
    std::vector<int> seen;
  };
  const Case cases[] = {
      // err -28, carry -196: the next pixel gets trunc((0 - 196 + 8) / 16) = -11.
      {"first pixels", dtFloydSteinberg, 128, 2, {100}, {100, 89}},
      // Only the 5/16 share reaches the next row: trunc((-140 + 8) / 16) = -8.
      {"one pixel wide", dtFloydSteinberg, 128, 1, {100, 100}, {100, 92}},
      // Row sums 149, 209, 153 (in sixteenths); row 1 walks from the right.
      {"two rows", dtFloydSteinberg, 0, 3, {16, 0}, {16, 23, 26, 10, 17, 17}},
      // 359 and 362 clamp to 255 and the error counts from 255.
      {"clamped", dtFloydSteinberg, 0, 3, {250, 0}, {250, 255, 255, 96, 185, 207}},
      {"stucki", dtStucki, 0, 3, {42, 0}, {42, 50, 56, 17, 22, 21}},
  };
  // Each expected list runs in walk order, so the second row's entries appear right to left. In
  // "two rows" the last three are (153 + 8) / 16 = 10, then (209 + 70 + 8) / 16 = 17, then (149 +
  // 119 + 8) / 16 = 17.
  for (const Case& c : cases)
    EXPECT_EQ(Recorded(c.method, c.gray, c.width, c.rows), c.seen) << c.what;
}

TEST(Ditherers, EveryKernelMatchesTheReferenceThroughTheReduction) {
  struct Fixture {
    int width, height;
    std::vector<TColor> pixels;
  };
  std::vector<TColor> ramp;
  // 40 colours give the 8 x 5 ramp fixture. The 1- and 2-wide fixtures make shares fall off both
  // sides.
  for (int i = 0; i < 40; ++i) ramp.push_back(RGB(i * 6, 255 - i * 6, 128 + (i % 5) * 20));
  const Fixture fixtures[] = {{9, 6, NoiseColors(54, 1)},
                              {1, 7, NoiseColors(7, 2)},
                              {2, 5, NoiseColors(10, 3)},
                              {8, 5, ramp},
                              {24, 16, NoiseColors(384, 4)}};
  struct Reduction {
    TReductionMethod method;
    RefLookup lookup;
  };
  // Each reduction is paired with the reference lookup that makes the same palette choice, so any
  // difference comes from the diffusion.
  const Reduction reductions[] = {{rdBlackWhite, RefMonochrome}, {rdWeb216, RefWebCube}};
  for (const Reduction& reduction : reductions)
    for (const Method& m : kMethods)
      for (const Fixture& f : fixtures) {
        TBitmap source = BitmapOf(f.width, f.height, f.pixels);
        auto result = ReduceBitmapColors(source, reduction.method, m.method, nullptr, 8);
        EXPECT_EQ(IndicesOf(*result),
                  ReferenceDither(f.width, f.height, f.pixels, *m.kernel, reduction.lookup))
            << "reduction " << int(reduction.method) << ", dither " << int(m.method) << ", "
            << f.width << " x " << f.height;
      }
}

TEST(Ditherers, EveryKernelMatchesTheReferenceWithErrorsOfBothSigns) {
  std::vector<TColor> pixels = NoiseColors(7 * 6, 9);
  // Near the ends, so corrections clamp.
  pixels[3] = RGB(250, 250, 5);
  pixels[4] = RGB(200, 230, 40);
  pixels[10] = RGB(255, 255, 0);
  pixels[20] = RGB(3, 1, 252);
  for (const Method& m : kMethods) {
    // Each method gets a new lookup and walker, so no state carries across methods.
    LevelsLookup lookup;
    auto walker = MakeDitherer(m.method, 7, lookup);
    EXPECT_EQ(Walk(*walker, 7, 6, pixels),
              ReferenceDither(7, 6, pixels, *m.kernel, LevelsLookup::RefLevels))
        << "dither " << int(m.method);
  }
}

TEST(Ditherers, DitheringSpreadsWhatNearestDrops) {
  // A flat mid gray: nearest black-and-white gives one colour, every diffusion a mix.
  std::vector<TColor> pixels(8 * 8, RGB(128, 128, 128));
  for (const Method& m : kMethods) {
    TBitmap source = BitmapOf(8, 8, pixels);
    auto indices = IndicesOf(*ReduceBitmapColors(source, rdBlackWhite, m.method, nullptr, 8));
    // Index 1 is white in the black-and-white reduction, as in RefMonochrome.
    auto whites = std::count(indices.begin(), indices.end(), 1);
    // Gray 128 is above the 127 threshold, so without diffusion all 64 pixels turn white. The
    // diffusions must land within 3 of half.
    if (m.method == dtNearest)
      EXPECT_EQ(whites, 64);
    else
      EXPECT_NEAR(whites, 32, 3) << "dither " << int(m.method);
  }
}

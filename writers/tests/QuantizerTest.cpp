/*
 * Tests TPicQuantizer and the two palette builders it can draw on, box splitting and NeuQuant.
 * Small hand-made bitmaps pin the exact, gray and palette cases. Larger Colourful bitmaps are
 * compared, palette entry by entry and pixel index by pixel index, with a Python reference script
 * run through the shell. RunReference writes the bitmap as a binary PPM for the script and parses
 * its answer, and Indices maps each pixel through ColorKey and a lookup in the same row-major
 * order the script uses. The last test checks the quantizer's answer for every pixel against a
 * freshly built NeuQuant network.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "writers/PicQuantizer.h"
#include "writers/WriterHelpers.h"
#include "writers/tests/TestFiles.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// A colourful fixture: smooth ramps with a few speckles, deterministic.
TPicBitmap Colourful(int width, int height) {
  TPicBitmap b(width, height, TPicPixelFormat::pf24Bgr);
  // A linear congruential generator with a fixed seed, so every run builds the same bitmap.
  // Unsigned arithmetic wraps modulo 2^32, and shifting down by 16 and taking the remainder by 24
  // gives noise from 0 to 23.
  unsigned seed = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      int noise = (seed >> 16) % 24;
      // TPicRGB lists blue, green, red. Blue ramps across x, green mixes x, y and noise, and red
      // ramps down the rows plus noise, the cast keeping only its low 8 bits.
      b.SetPixel(x, y,
                 {static_cast<std::uint8_t>((x * 255) / width),
                  static_cast<std::uint8_t>(((x + y) * 97 + noise) % 256),
                  static_cast<std::uint8_t>((y * 255) / height + noise)});
    }
  return b;
}

struct Reference {
  std::vector<TPicRGB> palette;
  std::vector<int> indices;
};

// The palette and every pixel's index as the independent reference reckons them.
Reference RunReference(const TPicBitmap& picture, const char* method, int n) {
  testfiles::TempDir dir;
  std::ofstream ppm(dir / "a.ppm", std::ios::binary);
  // The PPM header followed by raw bytes in red, green, blue order, which is what the script
  // reads.
  ppm << "P6 " << picture.Width() << " " << picture.Height() << " 255\n";
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      TPicRGB c = picture.Pixel(x, y);
      ppm.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
    }
  ppm.close();
  std::istringstream out(testfiles::Run(
      "/usr/bin/python3 '" STILLEX_SOURCE_DIR "/writers/tests/quantizer_reference.py' " +
      std::string(method) + " " + std::to_string(n) + " '" + (dir / "a.ppm") + "'"));
  Reference ref;
  std::string line;
  // The script prints one "r g b" line per palette entry, then a "--" line, then one index per
  // pixel. TPicRGB wants blue first, so the fields are reversed when stored.
  while (std::getline(out, line) && line != "--") {
    int r, g, b;
    std::istringstream(line) >> r >> g >> b;
    ref.palette.push_back(
        {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r)});
  }
  for (int i; out >> i;) ref.indices.push_back(i);
  return ref;
}

template <class Index>
std::vector<int> Indices(const TPicBitmap& picture, Index index) {
  // Row-major like the PPM, so this list lines up with the reference's indices.
  std::vector<int> out;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) out.push_back(index(ColorKey(picture.Pixel(x, y))));
  return out;
}

}  // namespace

// Three distinct colours take entries 0 to 2 in order of first appearance, and repeats add
// nothing. Entry 3 keeps the 7, 7, 7 fill, so only the colours found are written. A colour absent
// from the picture gives -1.
TEST(TPicQuantizer, ExactColoursInOrderOfFirstAppearance) {
  TPicBitmap b(3, 2, TPicPixelFormat::pf24Bgr);
  b.SetPixel(0, 0, {0, 0, 200});
  b.SetPixel(1, 0, {0, 200, 0});
  b.SetPixel(2, 0, {0, 0, 200});
  b.SetPixel(0, 1, {200, 0, 0});
  b.SetPixel(1, 1, {0, 200, 0});
  b.SetPixel(2, 1, {0, 0, 200});
  TPicRGB palette[16];
  std::fill(std::begin(palette), std::end(palette), TPicRGB{7, 7, 7});
  TPicQuantizer q(b, palette, 16);
  EXPECT_EQ(palette[0], (TPicRGB{0, 0, 200}));
  EXPECT_EQ(palette[1], (TPicRGB{0, 200, 0}));
  EXPECT_EQ(palette[2], (TPicRGB{200, 0, 0}));
  EXPECT_EQ(palette[3], (TPicRGB{7, 7, 7}));  // untouched
  EXPECT_EQ(q.ColorToIndex({200, 0, 0}), 2);
  EXPECT_EQ(q.ColorToIndex({1, 2, 3}), -1);
}

// 256 gray levels fit a 256-entry palette exactly, with entry v being level v. With 16 entries the
// ramp steps by 16 (entry 1 is 16, entry 15 is 240), so level 100 lands in entry 100 / 16 = 6.
TEST(TPicQuantizer, GrayPicturesGetARamp) {
  TPicBitmap gray(256, 1, TPicPixelFormat::pf24Bgr);
  for (int x = 0; x < 256; ++x) {
    auto v = static_cast<std::uint8_t>(x);
    gray.SetPixel(x, 0, {v, v, v});
  }
  TPicRGB palette[256];
  TPicQuantizer all(gray, palette, 256);
  EXPECT_TRUE(all.AllGray());
  for (int v : {0, 17, 255}) {
    EXPECT_EQ(palette[v].g, v);
    EXPECT_EQ(all.ColorToIndex({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
                                static_cast<std::uint8_t>(v)}),
              v);
  }
  TPicQuantizer sixteen(gray, palette, 16);
  EXPECT_EQ(palette[1].r, 16);
  EXPECT_EQ(palette[15].r, 240);
  EXPECT_EQ(sixteen.ColorToIndex({100, 100, 100}), 100 / 16);
  // A one-bit picture is gray whatever it holds: two colours give 0 and 128.
  TPicBitmap bits(4, 4, TPicPixelFormat::pf1Bit);
  TPicQuantizer two(bits, palette, 2);
  EXPECT_EQ(palette[0].r, 0);
  EXPECT_EQ(palette[1].r, 128);
}

TEST(TPicQuantizer, PalettePicturesKeepTheirPalette) {
  TPicBitmap b(2, 1, TPicPixelFormat::pf8Palette);
  b.Palette().assign(4, TPicRGB{});
  b.Palette()[1] = {1, 2, 3};
  b.Palette()[3] = {9, 9, 200};
  TPicRGB palette[4];
  TPicQuantizer q(b, palette, 4);
  EXPECT_EQ(palette[3], (TPicRGB{9, 9, 200}));
  EXPECT_EQ(q.ColorToIndex({9, 9, 200}), 3);
  EXPECT_EQ(q.ColorToIndex({50, 50, 51}), 4);  // not there: the palette's length
}

// The colour count picks the method: 127 gives method 1, while 128 gives method 0, the path whose
// answers the last test compares with NeuQuantIndex.
TEST(TPicQuantizer, MethodByColourCount) {
  TPicBitmap b = Colourful(40, 30);
  TPicRGB palette[256];
  EXPECT_EQ(TPicQuantizer(b, palette, 127).Method(), 1);
  EXPECT_EQ(TPicQuantizer(b, palette, 128).Method(), 0);
}

// With quality -1 the factor follows the pixel count: 1 below 2000 pixels, 2 at 2000, 15 at 150000
// and 30 at a million. A given quality overrides the count, even for five million pixels: 100
// gives 1, 50 gives 15 and 0 gives 30.
TEST(NeuQuantSampleFactor, BySizeAndQuality) {
  for (auto [pixels, factor] :
       {std::pair{1999LL, 1}, {2000LL, 2}, {150000LL, 15}, {1000000LL, 30}, {10LL, 1}})
    EXPECT_EQ(NeuQuantSampleFactor(pixels, -1), factor) << pixels;
  for (auto [quality, factor] : {std::pair{100, 1}, {0, 30}, {50, 15}})
    EXPECT_EQ(NeuQuantSampleFactor(5000000, quality), factor) << quality;
}

TEST(BuildBoxSplitPalette, TwoColoursStopAtTwoBoxes) {
  TPicBitmap b(4, 1, TPicPixelFormat::pf24Bgr);
  b.SetPixel(0, 0, {10, 20, 200});
  b.SetPixel(1, 0, {10, 20, 200});
  b.SetPixel(2, 0, {200, 150, 10});
  b.SetPixel(3, 0, {10, 20, 200});
  TPicRGB palette[16];
  std::fill(std::begin(palette), std::end(palette), TPicRGB{1, 1, 1});
  // Only two colours, so splitting stops at two boxes and entry 2 keeps its 1, 1, 1 fill.
  auto map = BuildBoxSplitPalette(b, palette, 16);
  // 5-bit cells (red, green, blue): three pixels at (25, 2, 1), one at (1, 18, 25); red mean 19.
  // The red cut runs from round((1 + 19) / 2) = 10 to round((26 + 19) / 2) = 22 and takes the
  // first best score, at 10: the lone pixel's box keeps index 0. Entries are the cells times 8.
  EXPECT_EQ(palette[0], (TPicRGB{200, 144, 8}));
  EXPECT_EQ(palette[1], (TPicRGB{8, 16, 200}));
  EXPECT_EQ(palette[2], (TPicRGB{1, 1, 1}));
  // Keys pack red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7. This key is the
  // three-pixel colour {10, 20, 200} and maps to entry 1.
  EXPECT_EQ(BoxSplitIndex(*map, 200 << 16 | 20 << 8 | 10), 1);
  EXPECT_EQ(BoxSplitIndex(*map, 10 << 16 | 150 << 8 | 200), 0);
}

TEST(BuildBoxSplitPalette, MatchesTheReference) {
  TPicBitmap b = Colourful(31, 23);
  // For 2, 16 and 100 colours, the builder's palette and each pixel's index must equal the
  // script's.
  for (int n : {2, 16, 100}) {
    Reference ref = RunReference(b, "boxsplit", n);
    std::vector<TPicRGB> palette(n, TPicRGB{});
    auto map = BuildBoxSplitPalette(b, palette.data(), n);
    // The vector is cut to the reference's length before comparing, since the reference may list
    // fewer entries than were asked for.
    palette.resize(ref.palette.size());
    EXPECT_EQ(palette, ref.palette) << n << " colours";
    EXPECT_EQ(Indices(b, [&](int key) { return BoxSplitIndex(*map, key); }), ref.indices)
        << n << " colours";
  }
}

TEST(BuildNeuQuantPalette, MatchesTheReference) {
  // 1200 pixels learn from every pixel; 20 x 12 is smaller than the step between samples.
  for (auto [w, h, n] : {std::tuple{40, 30, 128}, {20, 12, 256}, {50, 41, 200}}) {
    TPicBitmap b = Colourful(w, h);
    Reference ref = RunReference(b, "neuquant", n);
    std::vector<TPicRGB> palette(n);
    auto network = BuildNeuQuantPalette(b, palette.data(), -1, n);
    // The label names the size and colour count, so a failure shows which case broke.
    std::string label = std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(n);
    EXPECT_EQ(palette, ref.palette) << label;
    EXPECT_EQ(Indices(b, [&](int key) { return NeuQuantIndex(*network, key); }), ref.indices)
        << label;
  }
}

TEST(TPicQuantizer, RememberedIndicesAreTheSearchsAnswers) {
  // More distinct colours than the memory has slots, asked twice in different orders, so
  // colours share and retake slots.
  TPicBitmap b(512, 300, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 512; ++x)
      b.SetPixel(x, y,
                 {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 7 + x / 256),
                  static_cast<std::uint8_t>(x * 3 + y)});
  std::vector<TPicRGB> palette(256), again(256);
  TPicQuantizer quantizer(b, palette.data(), 256);
  ASSERT_EQ(quantizer.Method(), 0);
  // A second network is built with NeuQuantQuality for 256 colours. The quantizer must give that
  // network's index for every colour, so any remembered answer that differs from a fresh search
  // fails.
  auto network = BuildNeuQuantPalette(b, again.data(), NeuQuantQuality, 256);
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 512 * 300; ++i) {
      // The second pass runs backwards through all 512 x 300 = 153600 pixels, so colours come back
      // in another order.
      int at = pass == 0 ? i : 512 * 300 - 1 - i;
      TPicRGB c = b.Pixel(at % 512, at / 512);
      ASSERT_EQ(quantizer.ColorToIndex(c), NeuQuantIndex(*network, ColorKey(c))) << at;
    }
}

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "writers/GifLzw.h"
#include "writers/tests/ReadBack.h"

using testfiles::TempDir;

namespace {

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& indices, int width, int height,
                                   int bits, bool interlaced = false) {
  vcl::TMemoryStream stream;
  GifLzwCompress(stream, height, width, bits, indices.data(), interlaced);
  return stream.Bytes();
}

// What the reference decoder makes of the image data.
struct Decoded {
  std::vector<std::uint8_t> indices;
  std::vector<int> clearWidths;  // widths of the clear codes after the first
  std::vector<int> blocks;       // sub-block lengths
  bool ended = false;
  int bytesLeft = -1;
};

Decoded Decode(const std::vector<std::uint8_t>& data) {
  TempDir dir;
  std::string file = readback::WriteBytes(dir, data, "data");
  std::istringstream out(testfiles::Run(
      "/usr/bin/python3 " STILLEX_SOURCE_DIR "/writers/tests/gif_lzw_reference.py " + file));
  Decoded d;
  std::string line, word;
  std::getline(out, line);
  d.indices = readback::FromHex(line);
  std::getline(out, line);
  std::istringstream clears(line);
  clears >> word;
  for (int w; clears >> w;) d.clearWidths.push_back(w);
  std::getline(out, line);
  std::istringstream blocks(line);
  blocks >> word;
  for (int n; blocks >> n;) d.blocks.push_back(n);
  int ended;
  out >> word >> ended >> d.bytesLeft;
  d.ended = ended == 1;
  return d;
}

std::vector<std::uint8_t> Noise(std::size_t count, int colours, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> v(count);
  for (auto& i : v) i = static_cast<std::uint8_t>(random() % colours);
  return v;
}

}  // namespace

TEST(GifLzwCompress, SmallestPicturesCodeAsTheGifDescriptionSays) {
  // One pixel: clear code, the pixel, end code, at the first width.
  struct Case {
    int bits;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      // Code size 2: clear 4, end 5, 3-bit codes: 100 000 101 -> 0x44 0x01.
      {1, {0x02, 0x02, 0x44, 0x01, 0x00}},
      {2, {0x02, 0x02, 0x44, 0x01, 0x00}},
      // Code size 8: clear 256, end 257, 9-bit codes.
      {8, {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(Compress({0}, 1, 1, c.bits), c.expected) << c.bits;
  // No pixels at all: a clear code and the end code.
  EXPECT_EQ(Compress({}, 0, 0, 1), (std::vector<std::uint8_t>{0x02, 0x01, 0x2C, 0x00}));
}

TEST(GifLzwCompress, ReferenceDecoderGetsThePixelsBackAtEveryDepth) {
  struct Case {
    int width, height, bits;
    unsigned seed;
  };
  // Sizes around the table limits: few codes, a full table, several clears.
  const Case cases[] = {{7, 3, 1, 1},     {64, 64, 1, 2},   {50, 40, 2, 3},  {33, 31, 4, 4},
                        {100, 100, 8, 5}, {300, 200, 8, 6}, {1, 1000, 3, 7}, {997, 1, 6, 8}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pixels = Noise(std::size_t(c.width) * c.height, 1 << c.bits, c.seed);
    std::vector<std::uint8_t> data = Compress(pixels, c.width, c.height, c.bits);
    EXPECT_EQ(data[0], std::max(c.bits, 2));
    Decoded d = Decode(data);
    EXPECT_EQ(d.indices, pixels) << c.width << "x" << c.height << " bits " << c.bits;
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.bytesLeft, 0);
    for (std::size_t i = 0; i + 1 < d.blocks.size(); ++i) EXPECT_EQ(d.blocks[i], 254);
  }
}

TEST(GifLzwCompress, AFullTableIsClearedAtTwelveBitsAndStartsAgain) {
  // Noise of 256 colours makes a new string almost every pixel: the 4096 codes run out often.
  std::vector<std::uint8_t> pixels = Noise(200 * 200, 256, 11);
  Decoded d = Decode(Compress(pixels, 200, 200, 8));
  EXPECT_EQ(d.indices, pixels);
  ASSERT_GE(d.clearWidths.size(), 5u);
  for (int w : d.clearWidths) EXPECT_EQ(w, 12);
  // A run of one colour never fills the table: no clear after the first.
  std::vector<std::uint8_t> flat(200 * 200, 9);
  d = Decode(Compress(flat, 200, 200, 8));
  EXPECT_EQ(d.indices, flat);
  EXPECT_TRUE(d.clearWidths.empty());
}

TEST(GifLzwCompress, CodesOfExactlyOneSubBlockMakeOneFullBlock) {
  // Search the pixel count whose codes fill exactly 254 bytes.
  std::vector<std::uint8_t> all = Noise(2000, 2, 21);
  bool found = false;
  for (std::size_t n = 1; n <= all.size() && !found; ++n) {
    std::vector<std::uint8_t> pixels(all.begin(), all.begin() + n);
    std::vector<std::uint8_t> data = Compress(pixels, static_cast<int>(n), 1, 1);
    if (data.size() != 1 + 1 + 254 + 1) continue;
    found = true;
    EXPECT_EQ(data[1], 0xFE);
    EXPECT_EQ(data.back(), 0x00);
    Decoded d = Decode(data);
    EXPECT_EQ(d.blocks, std::vector<int>{254});
    EXPECT_EQ(d.indices, pixels);
  }
  EXPECT_TRUE(found);
}

TEST(GifLzwCompress, InterlacedPicturesAreReadInTheFourPasses) {
  struct Case {
    int height;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {2, {0, 1}},
      {1, {0}},
      {5, {0, 4, 2, 1, 3}},
      {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  const int width = 3;
  for (const Case& c : cases) {
    // Each row holds its own number, so the decoded order shows the row order.
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < c.height; ++y) pixels.insert(pixels.end(), width, std::uint8_t(y));
    Decoded d = Decode(Compress(pixels, width, c.height, 8, true));
    std::vector<std::uint8_t> expected;
    for (int row : c.rows) expected.insert(expected.end(), width, std::uint8_t(row));
    EXPECT_EQ(d.indices, expected) << c.height;
  }
}

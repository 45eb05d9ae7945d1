/*
 * Tests TLZWEncoder and TRLEEncoder output: exact bytes for tiny frames, refusal of pixels at the
 * colour limit, the hash table, sub-block lengths, and round trips. For the round trips the
 * encoded data is wrapped by WrapInFile into a one-frame GIF and decoded by
 * giftest::DecodeWithPillow. IndicesOf turns the decoded colours back into indices for comparison
 * with the input.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "gifwriter/GIFException.h"
#include "gifwriter/GIFLZW.h"
#include "gifwriter/tests/GIFTestUtil.h"

using giftest::Bytes;

namespace {

// Empty pixels are passed as nullptr. The encoder takes height before width.
Bytes Encode(std::uint8_t bits, int limit, const Bytes& pixels, int width, int height,
             bool interlaced = false) {
  std::ostringstream out;
  TLZWEncoder encoder;
  encoder.Encode(out, bits, limit, pixels.empty() ? nullptr : pixels.data(), interlaced, height,
                 width);
  return giftest::ToBytes(out.str());
}

// The data sub-blocks after the code size byte: their lengths, checking the terminator.
std::vector<int> BlockLengths(const Bytes& data) {
  std::vector<int> lengths;
  // Starts at 1 to skip the code size byte.
  std::size_t at = 1;
  while (at < data.size() && data[at] != 0) {
    lengths.push_back(data[at]);
    at += data[at] + 1;
  }
  // Also fails if a length byte points past the end of the data.
  EXPECT_EQ(at, data.size() - 1) << "terminator is the last byte";
  return lengths;
}

// A one-frame GIF around encoded image data, for the independent reader.
Bytes WrapInFile(int width, int height, int bits, const Bytes& imageData, bool interlaced) {
  Bytes f = giftest::ToBytes("GIF89a");
  auto word = [&](int v) {
    f.push_back(v & 0xFF);
    f.push_back(v >> 8);
  };
  word(width);
  word(height);
  // Screen packed byte, background and aspect are 0, so the file has no global table.
  f.insert(f.end(), {0, 0, 0});
  f.push_back(0x2C);
  word(0);
  word(0);
  word(width);
  word(height);
  // 0x80 sets a local table, 0x40 sets interlacing, and the low bits give the table size as bits -
  // 1.
  f.push_back(static_cast<std::uint8_t>(0x80 | (interlaced ? 0x40 : 0) | ((bits - 1) & 7)));
  for (int i = 0; i < (1 << bits); ++i)
    f.insert(f.end(), {std::uint8_t(i), std::uint8_t(i * 7), 1});
  f.insert(f.end(), imageData.begin(), imageData.end());
  f.push_back(0x3B);
  return f;
}

// Pixel indices back from the reader's colours (index i is shown as (i, 7i, 1)).
Bytes IndicesOf(const giftest::Decoded& d) {
  Bytes indices;
  if (d.Frames.empty()) return indices;
  // The decoded frame holds three bytes a pixel; the red byte is the index.
  for (std::size_t p = 0; p < d.Frames[0].size(); p += 3) indices.push_back(d.Frames[0][p]);
  return indices;
}

}  // namespace

TEST(GIFLZW, SinglePixelFrame) {
  // Code size 2 makes clear 4 and end 5 in 3-bit codes. Clear 4, pixel 0 and end 5 packed low bit
  // first give bit 2 and bit 6 (0x44) and then bit 8 (0x01).
  EXPECT_EQ(Encode(1, 2, {0}, 1, 1), (Bytes{0x02, 0x02, 0x44, 0x01, 0x00}));
}

TEST(GIFLZW, FrameWithoutPixelsHoldsOnlyTheEndCode) {
  // 0x05 is the end code alone, with no clear code before it.
  EXPECT_EQ(Encode(1, 2, {}, 4, 4), (Bytes{0x02, 0x01, 0x05, 0x00}));
  EXPECT_EQ(Encode(1, 2, {0, 0}, 0, 2), (Bytes{0x02, 0x01, 0x05, 0x00}));
}

TEST(GIFLZW, PixelAtTheColourLimitIsRefused) {
  try {
    // The limit is 3, so pixel value 3 is out of the table.
    Encode(2, 3, {0, 1, 2, 3}, 4, 1);
    FAIL() << "no exception";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Color not in color table");
  }
}

TEST(GIFLZW, HashTableProbesAndWipes) {
  EXPECT_EQ(THashTable::NextSlot(0), 8008);
  EXPECT_EQ(THashTable::NextSlot(5000), 1991);  // 2h mod 8009
  THashTable table;
  // Keys that share a slot are told apart by the probe chain.
  std::uint32_t a = 1, b = a;
  // Steps b until its slot equals a's, so both keys need the same slot.
  while (THashTable::SlotOf(++b) != THashTable::SlotOf(a)) {
  }
  table.StoreCode(a, 300);
  table.StoreCode(b, 301);
  EXPECT_EQ(table.FetchCode(a), 300);
  EXPECT_EQ(table.FetchCode(b), 301);
  // A key never stored gives -1.
  EXPECT_EQ(table.FetchCode(a + 1000), -1);
  table.Wipe();
  EXPECT_EQ(table.FetchCode(a), -1);
}

TEST(GIFLZW, SubBlocksAreFullExceptTheLastAndNeverEmpty) {
  std::mt19937 random(7);
  bool exact255 = false;
  for (int n = 200; n < 400 && !exact255; ++n) {
    Bytes pixels(n);
    for (auto& p : pixels) p = random() % 256;
    Bytes data = Encode(8, 256, pixels, n, 1);
    std::vector<int> lengths = BlockLengths(data);
    // One length byte plus 255 data bytes between the code size byte and the terminator: a full
    // block must not be followed by an empty one.
    if (data.size() == 1 + 256 + 1) {
      exact255 = true;
      EXPECT_EQ(lengths, std::vector<int>{255});
    }
  }
  EXPECT_TRUE(exact255) << "no frame coded to exactly 255 bytes";

  Bytes big(300 * 200);
  for (auto& p : big) p = random() % 256;
  std::vector<int> lengths = BlockLengths(Encode(8, 256, big, 300, 200));
  ASSERT_GT(lengths.size(), 2u);
  // Every block but the last is full, and the last is never empty.
  for (std::size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 255);
  EXPECT_GT(lengths.back(), 0);
}

TEST(GIFLZW, OneColourFramesGrowStringsUntilTheTableIsFull) {
  // 100 x 100 fit in one table; 3000 x 3000 need strings past code 4094, so a clear follows.
  for (int side : {100, 3000}) {
    Bytes pixels(static_cast<std::size_t>(side) * side, 1);
    Bytes data = Encode(2, 4, pixels, side, side);
    // The first data byte's low 3 bits are the first code, and clear is 1 << 2 = 4.
    EXPECT_EQ(data[2] & 7, 4) << "the first code is the clear code";
    giftest::Decoded d = giftest::DecodeWithPillow(WrapInFile(side, side, 2, data, false),
                                                   "lzw_run" + std::to_string(side));
    EXPECT_EQ(IndicesOf(d), pixels) << side;
  }
}

TEST(GIFLZW, InterlacedRowsFollowThePasses) {
  // Heights of 1, 3, 5 and 8 leave some passes empty or short. Each pixel's value depends on its
  // row, so rows put in the wrong place show up.
  for (int height : {1, 3, 5, 8, 13, 37}) {
    int width = 5;
    Bytes pixels(width * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[y * width + x] = static_cast<std::uint8_t>((y * 3 + x) % 64);
    Bytes data = Encode(6, 64, pixels, width, height, true);
    giftest::Decoded d = giftest::DecodeWithPillow(WrapInFile(width, height, 6, data, true),
                                                   "lzw_interlace" + std::to_string(height));
    EXPECT_EQ(IndicesOf(d), pixels) << "height " << height;
  }
}

TEST(GIFLZW, RandomFramesOfEveryDepthDecodeExactly) {
  std::mt19937 random(1234);
  for (int bits = 1; bits <= 8; ++bits) {
    int colors = 1 << bits;
    // Noise fills the code table and forces clears; smoother content grows long strings.
    for (int kind = 0; kind < 2; ++kind) {
      int width = 1 + random() % 300, height = 1 + random() % 200;
      Bytes pixels(width * height);
      for (int i = 0; i < width * height; ++i)
        pixels[i] = kind == 0 ? random() % colors : ((i / 7 + (i % width) / 13) % colors);
      Bytes data = Encode(static_cast<std::uint8_t>(bits), colors, pixels, width, height);
      giftest::Decoded d = giftest::DecodeWithPillow(
          WrapInFile(width, height, std::max(bits, 1), data, false),
          "lzw_random" + std::to_string(bits) + "_" + std::to_string(kind));
      EXPECT_EQ(IndicesOf(d), pixels) << bits << " bits, kind " << kind;
    }
  }
}

TEST(GIFLZW, RunLengthCodesDecodeAsLZW) {
  std::mt19937 random(77);
  for (int bits : {1, 2, 3, 4, 5, 8}) {
    int colors = 1 << bits;
    int width = 50 + random() % 250, height = 20 + random() % 150;
    Bytes pixels(width * height);
    // Runs of every length, from single pixels to whole rows and beyond.
    for (std::size_t i = 0; i < pixels.size();) {
      // One run in four is up to 2000 pixels long, so runs span rows.
      std::size_t run = 1 + (random() % 4 == 0 ? random() % 2000 : random() % 12);
      std::uint8_t value = random() % colors;
      for (std::size_t j = 0; j < run && i < pixels.size(); ++j) pixels[i++] = value;
    }
    std::ostringstream out;
    TRLEEncoder encoder;
    encoder.Encode(out, static_cast<std::uint8_t>(bits), colors, pixels.data(), false, height,
                   width);
    giftest::Decoded d = giftest::DecodeWithPillow(
        WrapInFile(width, height, bits, giftest::ToBytes(out.str()), false),
        "rle" + std::to_string(bits));
    EXPECT_EQ(IndicesOf(d), pixels) << bits << " bits";
  }
  // One colour over a whole large frame: runs long enough to fill the decoder's table.
  Bytes flat(2000 * 2000, 3);
  std::ostringstream out;
  TRLEEncoder encoder;
  encoder.Encode(out, 2, 4, flat.data(), false, 2000, 2000);
  giftest::Decoded d = giftest::DecodeWithPillow(
      WrapInFile(2000, 2000, 2, giftest::ToBytes(out.str()), false), "rle_flat");
  EXPECT_EQ(IndicesOf(d), flat);

  // The image picks the coder by its selector.
  TGIFImage image;
  image.Encoder = 1;
  Bytes two(200, 0);
  two[150] = 1;
  giftest::AddRawFrame(image, 0, 0, 200, 1, {1, 2, 3}, two);
  std::ostringstream rle, lzw;
  image.Frames().GetFrame(0)->EncodeFrame(rle);
  image.Encoder = 0;
  image.Frames().GetFrame(0)->EncodeFrame(lzw);
  // Selector 1 is taken as the run-length coder; one odd pixel among 200 zeros makes the two
  // outputs differ.
  EXPECT_NE(rle.str(), lzw.str());
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "writers/TiffLzw.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// A TIFF LZW decoder of its own: a table of whole strings, codes read from the high bit, the
// width one code early. Keeps every code and its width.
struct Decoded {
  Bytes data;
  std::vector<int> codes;
  std::vector<int> widths;
  bool ended = false;
};

Decoded Decode(const Bytes& in) {
  Decoded out;
  std::vector<Bytes> table;
  auto reset = [&] {
    table.assign(258, {});
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<std::uint8_t>(i)};
  };
  reset();
  int width = 9;
  std::size_t bit = 0;
  int previous = -1;
  while (bit + width <= in.size() * 8) {
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) code = code << 1 | (in[bit / 8] >> (7 - bit % 8) & 1);
    out.codes.push_back(code);
    out.widths.push_back(width);
    if (code == 256) {
      reset();
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) {
      out.ended = true;
      break;
    }
    Bytes entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[code];
    } else if (code == static_cast<int>(table.size()) && previous >= 0) {
      entry = table[previous];
      entry.push_back(table[previous][0]);
    } else {
      ADD_FAILURE() << "code " << code << " beyond the table of " << table.size();
      return out;
    }
    if (previous >= 0) {
      Bytes added = table[previous];
      added.push_back(entry[0]);
      table.push_back(added);
    }
    out.data.insert(out.data.end(), entry.begin(), entry.end());
    previous = code;
    if (static_cast<int>(table.size()) >= (1 << width) - 1 && width < 12) ++width;
  }
  return out;
}

// Codes the rows as one strip, each row in its own call.
Bytes Code(const std::vector<Bytes>& rows, vcl::TMemoryStream* streamOut = nullptr) {
  vcl::TMemoryStream local;
  vcl::TMemoryStream& stream = streamOut != nullptr ? *streamOut : local;
  TTiffLzwState* state = nullptr;
  for (const Bytes& row : rows)
    TiffLzwCompress(row.data(), static_cast<int>(row.size()), stream, state);
  TiffLzwCompress(nullptr, 0, stream, state);
  EXPECT_EQ(state, nullptr);
  return stream.Bytes();
}

Bytes Varied(std::size_t n, unsigned seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes b(n);
  // Runs and noise, so strings both repeat and keep growing the table.
  for (std::size_t i = 0; i < n; ++i)
    b[i] = i % 97 < 40 ? static_cast<std::uint8_t>(i / 97)
                       : static_cast<std::uint8_t>(random() % alphabet);
  return b;
}

}  // namespace

TEST(TiffLzwCompress, OneByteIsClearByteAndEndIn9Bits) {
  EXPECT_EQ(Code({{65}}), (Bytes{0x80, 0x10, 0x60, 0x20}));
}

TEST(TiffLzwCompress, ZerosGrowOneStringACode) {
  Decoded d = Decode(Code({Bytes(300, 0)}));
  ASSERT_TRUE(d.ended);
  EXPECT_EQ(d.data, Bytes(300, 0));
  // 1 + 2 + ... + 23 = 276 bytes, then the 24 left as one more string.
  std::vector<int> expected = {256, 0};
  for (int c = 258; c <= 279; ++c) expected.push_back(c);
  expected.push_back(280);
  expected.push_back(257);
  EXPECT_EQ(d.codes, expected);
  for (int w : d.widths) EXPECT_EQ(w, 9);
}

TEST(TiffLzwCompress, LongStripsWidenEarlyAndClearAt4094) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Bytes data = Varied(200000, seed);
    Decoded d = Decode(Code({data}));
    ASSERT_TRUE(d.ended);
    EXPECT_EQ(d.data, data);
    int clears = 0;
    for (std::size_t i = 1; i < d.codes.size(); ++i) {
      if (d.codes[i] != 256) continue;
      ++clears;
      EXPECT_EQ(d.widths[i], 12);  // the clear goes out in the old width
      if (i + 1 < d.codes.size()) {
        EXPECT_EQ(d.widths[i + 1], 9);
      }
    }
    EXPECT_GE(clears, 2);
    EXPECT_EQ(*std::max_element(d.widths.begin(), d.widths.end()), 12);
  }
}

TEST(TiffLzwCompress, WidthGrowsRightAfterTheCodeWrittenAtNextFree511) {
  // Every code but the last adds a string, so the k-th code after the clear is written while
  // the next free code is 257 + k: the 254th sees 511 and the one after it is 10 bits wide.
  Bytes data = Varied(5000, 7, 17);
  Decoded d = Decode(Code({data}));
  ASSERT_TRUE(d.ended);
  EXPECT_EQ(d.data, data);
  ASSERT_GT(d.codes.size(), 256u);
  EXPECT_EQ(d.widths[254], 9);  // k = 254: next free 511 when written
  EXPECT_EQ(d.widths[255], 10);
}

TEST(TiffLzwCompress, RowsInSeveralCallsGiveTheSameBytes) {
  Bytes data = Varied(30000, 9);
  std::vector<Bytes> rows;
  for (std::size_t at = 0; at < data.size(); at += 333)
    rows.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + 333));
  EXPECT_EQ(Code(rows), Code({data}));
}

TEST(TiffLzwCompress, OutputLeavesIn254ByteBlocksBeforeTheEnd) {
  Bytes data = Varied(5000, 11);
  vcl::TMemoryStream stream;
  TTiffLzwState* state = nullptr;
  TiffLzwCompress(data.data(), static_cast<int>(data.size()), stream, state);
  ASSERT_NE(state, nullptr);
  EXPECT_GT(stream.Size(), 0);
  EXPECT_EQ(stream.Size() % 254, 0);
  TiffLzwCompress(nullptr, 0, stream, state);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(Decode(stream.Bytes()).data, data);
}

TEST(TiffLzwCompress, AFirstCallWithNoBytesStartsNothing) {
  vcl::TMemoryStream stream;
  TTiffLzwState* state = nullptr;
  TiffLzwCompress(nullptr, 0, stream, state);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(stream.Size(), 0);
}

/*
 * Implements a TIFF LZW coder whose state lasts across calls for one strip. TiffLzwCompress
 * creates the state on a strip's first bytes and feeds each later byte through Code. Code looks up
 * prefix-plus-byte strings in an open-addressed hash table and emits a code through Output when a
 * string is new. Output packs codes most significant bit first into a 254-byte buffer that is
 * flushed to the stream when full and at the end code. An empty call emits the last prefix and the
 * end code, then frees the state.
 */
#include "writers/TiffLzw.h"

#include <array>
#include <memory>

namespace {

constexpr int kHashSize = 5003;  // a prime above the 4096 codes
constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kBlockSize = 254;

}  // namespace

struct TTiffLzwState {
  vcl::TStream* stream = nullptr;
  std::uint32_t bits = 0;  // filled from the top bit down
  int bitCount = 0;
  int width = 9;
  int limit = 511;
  int nextFree = kFirstFree;
  bool clearFlag = false;
  int hashShift = 0;
  int prefix = 0;
  std::array<std::int32_t, kHashSize> keys{};
  std::array<std::uint16_t, kHashSize> codes{};
  int outCount = 0;
  std::array<std::uint8_t, kBlockSize> out{};

  void FlushOut() {
    if (outCount > 0) stream->Write(out.data(), outCount);
    outCount = 0;
  }
  void PutByte(std::uint8_t b) {
    out[outCount++] = b;
    if (outCount == kBlockSize) FlushOut();
  }
  void ClearTable() { keys.fill(-1); }

  void Output(int code) {
    // Clears the bits below the ones still pending, so the new code is ORed into zeros.
    bits &= bitCount == 0 ? 0u : ~0u << (32 - bitCount);
    bits |= static_cast<std::uint32_t>(code) << (32 - bitCount - width);
    bitCount += width;
    while (bitCount >= 8) {
      PutByte(static_cast<std::uint8_t>(bits >> 24));
      bits <<= 8;
      bitCount -= 8;
    }
    if (clearFlag) {
      width = 9;
      limit = 511;
      clearFlag = false;
    } else if (nextFree >= limit) {
      // The width grows as soon as nextFree reaches the limit, one code before that width is full:
      // 9 bits up to 511, and 12 at most.
      ++width;
      limit = width == 12 ? 4095 : (1 << width) - 1;
    }
    if (code == kEndCode) {
      if (bitCount > 0) PutByte(static_cast<std::uint8_t>(bits >> 24));
      bitCount = 0;
      FlushOut();
    }
  }

  void Code(int c) {
    std::int32_t key = (c << 12) + prefix;
    // With hashShift 4, a byte up to 255 shifted gives at most 4080, and XOR with a 12-bit prefix
    // gives at most 4095, inside the 5003 slots.
    int i = (c << hashShift) ^ prefix;
    if (keys[i] == key) {
      prefix = codes[i];
      return;
    }
    if (keys[i] >= 0) {
      // On a collision the probe steps backwards by a fixed displacement, wrapping at the start of
      // the table.
      int displacement = i == 0 ? 1 : kHashSize - i;
      do {
        i -= displacement;
        if (i < 0) i += kHashSize;
        if (keys[i] == key) {
          prefix = codes[i];
          return;
        }
      } while (keys[i] > 0);
    }
    Output(prefix);
    prefix = c;
    // Near the 4096-code limit the table is emptied and a clear code is sent at the current width.
    // clearFlag then makes Output reset the width to 9.
    if (nextFree >= 4094) {
      ClearTable();
      nextFree = kFirstFree;
      clearFlag = true;
      Output(kClearCode);
    } else {
      keys[i] = key;
      codes[i] = static_cast<std::uint16_t>(nextFree++);
    }
  }
};

void TiffLzwCompress(const std::uint8_t* bytes, int count, vcl::TStream& stream,
                     TTiffLzwState*& state) {
  if (state == nullptr) {
    if (bytes == nullptr || count <= 0) return;
    auto fresh = std::make_unique<TTiffLzwState>();
    fresh->stream = &stream;
    // Doublings of the table size up to 65536, taken from 8.
    int shift = 0;
    // Example: 5003 doubles four times before passing 65536, so hashShift is 4.
    for (long f = kHashSize; f < 65536; f *= 2) ++shift;
    fresh->hashShift = 8 - shift;
    fresh->ClearTable();
    fresh->prefix = bytes[0];
    // The first byte becomes the prefix without being coded, and the stream opens with a clear
    // code.
    fresh->Output(kClearCode);
    state = fresh.release();
    ++bytes;
    --count;
  } else if (bytes == nullptr || count <= 0) {
    std::unique_ptr<TTiffLzwState> ending(state);
    state = nullptr;
    // The pending string's code goes out before the end code, and unique_ptr frees the state
    // afterwards.
    ending->Output(ending->prefix);
    ending->Output(kEndCode);
    return;
  }
  for (int n = 0; n < count; ++n) state->Code(bytes[n]);
}

void FreeTiffLzwState(TTiffLzwState* state) {
  delete state;
}

#include "writers/GifLzw.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

constexpr int kHashSize = 5003;
constexpr int kMaxBits = 12;
constexpr int kCodeLimit = 1 << kMaxBits;
// 8 minus the doublings that take the table size to 65536 or more.
constexpr int kHashShift = 4;
// Sub-blocks are cut at 254 bytes, one short of what GIF allows.
constexpr int kBlockLength = 254;

// Delivers the pixels in file order: top to bottom, or by the four interlace passes.
class PixelWalk {
 public:
  PixelWalk(const std::uint8_t* indices, int width, int height, bool interlaced)
      : indices_(indices),
        width_(width),
        height_(height),
        remaining_(width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0),
        interlaced_(interlaced) {}

  // -1 once every pixel was delivered.
  int Next() {
    if (remaining_ == 0) return -1;
    int pixel = indices_[at_];
    --remaining_;
    ++at_;
    if (++column_ == width_) {
      column_ = 0;
      NextRow();
      at_ = static_cast<std::size_t>(row_) * width_;
    }
    return pixel;
  }

 private:
  void NextRow() {
    if (!interlaced_) {
      ++row_;
      return;
    }
    static const int kStep[4] = {8, 8, 4, 2};
    static const int kFirst[4] = {0, 4, 2, 1};
    row_ += kStep[pass_];
    // A pass whose rows all lie beyond the picture is passed over.
    while (row_ >= height_ && pass_ < 3) row_ = kFirst[++pass_];
  }

  const std::uint8_t* indices_;
  int width_;
  int height_;
  std::size_t remaining_;
  bool interlaced_;
  std::size_t at_ = 0;
  int column_ = 0;
  int row_ = 0;
  int pass_ = 0;
};

// Packs codes least significant bit first into sub-blocks.
class CodeWriter {
 public:
  CodeWriter(vcl::TStream& stream, int codeSize)
      : stream_(stream),
        initialWidth_(codeSize + 1),
        width_(initialWidth_),
        largest_((1 << width_) - 1),
        clearCode_(1 << codeSize),
        endCode_(clearCode_ + 1),
        nextFree_(clearCode_ + 2) {}

  int ClearCode() const { return clearCode_; }
  int EndCode() const { return endCode_; }
  int NextFree() const { return nextFree_; }
  void Allocated() { ++nextFree_; }
  // The table starts again; the clear code goes out at the current width.
  void Clear() {
    nextFree_ = clearCode_ + 2;
    clearPending_ = true;
    Write(clearCode_);
  }

  void Write(int code) {
    if (pending_ > 0)
      accumulator_ = (accumulator_ & ((1u << pending_) - 1)) | static_cast<std::uint32_t>(code)
                                                                   << pending_;
    else
      accumulator_ = static_cast<std::uint32_t>(code);
    pending_ += width_;
    while (pending_ >= 8) {
      Emit(static_cast<std::uint8_t>(accumulator_));
      accumulator_ >>= 8;
      pending_ -= 8;
    }
    if (nextFree_ > largest_ || clearPending_) {
      if (clearPending_) {
        width_ = initialWidth_;
        largest_ = (1 << width_) - 1;
        clearPending_ = false;
      } else {
        ++width_;
        largest_ = width_ == kMaxBits ? kCodeLimit : (1 << width_) - 1;
      }
    }
    if (code == endCode_) {
      while (pending_ > 0) {
        Emit(static_cast<std::uint8_t>(accumulator_));
        accumulator_ >>= 8;
        pending_ -= 8;
      }
      Flush();
    }
  }

 private:
  void Emit(std::uint8_t byte) {
    block_[fill_++] = byte;
    if (fill_ == kBlockLength) Flush();
  }
  void Flush() {
    if (fill_ == 0) return;
    std::uint8_t length = static_cast<std::uint8_t>(fill_);
    stream_.Write(&length, 1);
    stream_.Write(block_, fill_);
    fill_ = 0;
  }

  vcl::TStream& stream_;
  int initialWidth_;
  int width_;
  int largest_;
  int clearCode_;
  int endCode_;
  int nextFree_;
  bool clearPending_ = false;
  std::uint32_t accumulator_ = 0;
  int pending_ = 0;
  std::uint8_t block_[kBlockLength];
  int fill_ = 0;
};

}  // namespace

void GifLzwCompress(vcl::TStream& stream, int height, int width, int bits,
                    const std::uint8_t* indices, bool interlaced) {
  const int codeSize = std::max(bits, 2);
  const std::uint8_t sizeByte = static_cast<std::uint8_t>(codeSize);
  stream.Write(&sizeByte, 1);

  CodeWriter out(stream, codeSize);
  PixelWalk pixels(indices, width, height, interlaced);
  // Key (pixel << 12) + prefix, -1 for an empty slot; codes in a parallel table.
  std::vector<int> hash(kHashSize, -1);
  std::vector<std::uint16_t> codes(kHashSize, 0);

  int ent = pixels.Next();
  out.Write(out.ClearCode());
  // A picture without pixels is a clear code and the end code.
  if (ent >= 0) {
    for (int c = pixels.Next(); c >= 0; c = pixels.Next()) {
      const int key = (c << kMaxBits) + ent;
      int i = (c << kHashShift) ^ ent;
      if (hash[i] == key) {
        ent = codes[i];
        continue;
      }
      if (hash[i] >= 0) {
        const int step = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          i -= step;
          if (i < 0) i += kHashSize;
          if (hash[i] == key) {
            found = true;
            break;
          }
        } while (hash[i] > 0);
        if (found) {
          ent = codes[i];
          continue;
        }
      }
      out.Write(ent);
      ent = c;
      if (out.NextFree() < kCodeLimit) {
        codes[i] = static_cast<std::uint16_t>(out.NextFree());
        out.Allocated();
        hash[i] = key;
      } else {
        std::fill(hash.begin(), hash.end(), -1);
        out.Clear();
      }
    }
    out.Write(ent);
  }
  out.Write(out.EndCode());
  const std::uint8_t terminator = 0;
  stream.Write(&terminator, 1);
}

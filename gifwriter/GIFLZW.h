// The image data of a GIF frame: variable-width LZW codes packed into data sub-blocks, made by
// the LZW coder or by a run-length coder whose codes any LZW decoder reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Gathers bytes into data sub-blocks of at most 255 bytes; never writes an empty block.
class TGIFWriter {
 public:
  explicit TGIFWriter(std::ostream& stream) : stream_(stream) {}
  TGIFWriter(const TGIFWriter&) = delete;
  TGIFWriter& operator=(const TGIFWriter&) = delete;

  std::size_t Write(const std::uint8_t* buffer, std::size_t count);
  void PutByte(std::uint8_t value) {
    buffer_[used_++] = value;
    if (used_ == buffer_.size()) FlushBlock();
  }
  void FlushBlock();

 private:
  std::ostream& stream_;
  std::array<std::uint8_t, 256> buffer_{};  // [0] receives the block length
  std::size_t used_ = 1;
};

// The string table: open addressing over a prime number of slots, twice the 4096 codes.
class THashTable {
 public:
  static constexpr int kSize = 8009;
  THashTable() { Wipe(); }
  void Wipe();
  void StoreCode(std::uint32_t key, int code);
  int FetchCode(std::uint32_t key) const;
  static int SlotOf(std::uint32_t key) { return static_cast<int>(((key >> 4) ^ key) % kSize); }
  static int NextSlot(int slot) {
    if (slot == 0) return kSize - 1;
    int next = slot - (kSize - slot);
    return next < 0 ? next + kSize : next;
  }

 private:
  std::vector<std::uint32_t> table_ = std::vector<std::uint32_t>(kSize);
};

using TGIFWarning = std::function<void(int severity, const std::string& message)>;

class TGIFEncoder {
 public:
  virtual ~TGIFEncoder() = default;
  // Writes the minimum code size byte, the sub-blocks and the block terminator.
  void Encode(std::ostream& stream, std::uint8_t bitsPerPixel, int colorLimit,
              const std::uint8_t* pixels, bool interlaced, int height, int width);
  void SetWarningHandler(TGIFWarning handler) { warning_ = std::move(handler); }
  static int CodeLimit(int bits) { return (1 << bits) - 1; }

 protected:
  virtual void EmitCode(int code);
  virtual void EmitClear();
  virtual void EncodePixels() = 0;
  bool NextPixel();
  // The pixel at the walk's address, checked against the colour limit.
  std::uint8_t CurrentPixel() const;

  TGIFWarning warning_;
  int colorLimit_ = 0;
  std::uint8_t minCodeSize_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool interlaced_ = false;
  const std::uint8_t* pixels_ = nullptr;
  TGIFWriter* writer_ = nullptr;
  std::uint32_t bucket_ = 0;
  int bitCount_ = 0;
  bool clearFlag_ = false;
  int codeWidth_ = 0;
  int initialCodeWidth_ = 0;
  int maxCode_ = 0;
  int clearCode_ = 0;
  int endCode_ = 0;
  int firstFreeCode_ = 0;
  const std::uint8_t* address_ = nullptr;
  int runLeft_ = 0;
  int row_ = 0;
  int pass_ = 0;
};

class TLZWEncoder : public TGIFEncoder {
 protected:
  void EmitCode(int code) override;
  void EmitClear() override;
  void EncodePixels() override;

 private:
  int nextCode_ = 0;
  THashTable* table_ = nullptr;
};

// Codes for runs of one pixel, built so that the decoder's own table holds runs of growing
// length; no string table of its own.
class TRLEEncoder : public TGIFEncoder {
 protected:
  void EmitClear() override;
  void EncodePixels() override;

 private:
  void EmitPlain(int code);
  void EmitRun(int n);
  void RunAfterClear(int n);
  void RunFromTable(int n);
  // Back to the usual clear count after a run; a clear follows when it is already due.
  void RestoreClearCount();
  static int TriangleRuns(int n, int m);

  int codeCount_ = 0;
  int bumpCount_ = 0, bumpStart_ = 0;
  int clearCount_ = 0, clearStart_ = 0;
  int runPixel_ = -1, runLength_ = 0;
  int prefix_ = -1;
  int maxCodes_ = 0;
};

/*
 * Turns a frame's palette indices into GIF image data. Encode sets up the code sizes and the pixel
 * walk, then calls the subclass's EncodePixels, which reads pixels through CurrentPixel and
 * NextPixel and sends codes through EmitCode. EmitCode packs the codes least significant bit first
 * into a 32-bit bucket and hands whole bytes to TGIFWriter, which frames them as length-prefixed
 * sub-blocks. TLZWEncoder keeps a real string table in THashTable, keyed by prefix code and next
 * pixel; TRLEEncoder sends only codes whose decoded strings are runs of one pixel. The code width
 * and the clear state are shared between the base class and each subclass override.
 */
#include "gifwriter/GIFLZW.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "gifwriter/GIFException.h"
#include "gifwriter/GIFStream.h"

// ---- TGIFWriter ----

std::size_t TGIFWriter::Write(const std::uint8_t* buffer, std::size_t count) {
  std::size_t left = count;
  while (left > 0) {
    // Copies in chunks no larger than the free room in the block, and flushes a full block at
    // once, so used_ never equals buffer_.size() between calls.
    std::size_t n = std::min(left, buffer_.size() - used_);
    std::memcpy(&buffer_[used_], buffer, n);
    used_ += n;
    buffer += n;
    left -= n;
    if (used_ == buffer_.size()) FlushBlock();
  }
  // Always reports the whole count; a failing stream shows up as an exception from FlushBlock.
  return count;
}

void TGIFWriter::FlushBlock() {
  // used_ of 1 means only the length slot is held, so no zero-length block is written; a
  // zero-length block would read as the terminator.
  if (used_ <= 1) return;
  // With a full buffer used_ is 256, so the length byte becomes 255.
  buffer_[0] = static_cast<std::uint8_t>(used_ - 1);
  std::size_t n = used_;
  // used_ is reset before the write, so a second FlushBlock after a throwing write sends nothing
  // more.
  used_ = 1;
  WriteStreamBytes(stream_, buffer_.data(), n);
}

// ---- THashTable ----

namespace {
// Fills every slot of a wiped table; its top 20 bits are all ones.
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
// An entry is empty when its key part (the top 20 bits) is all ones; no key reaches that.
bool IsEmptyEntry(std::uint32_t entry) {
  return (entry >> 12) == 0xFFFFF;
}
}  // namespace

void THashTable::Wipe() {
  std::fill(table_.begin(), table_.end(), kEmpty);
}

void THashTable::StoreCode(std::uint32_t key, int code) {
  // Probes from the hashed slot to the first empty entry. StoreCode does not look for the key, so
  // callers store only keys that FetchCode missed.
  int slot = SlotOf(key);
  while (!IsEmptyEntry(table_[slot])) slot = NextSlot(slot);
  // The key is prefix << 8 | pixel, at most 4095 << 8 | 255, so it fits in the top 20 bits above
  // the 12-bit code.
  table_[slot] = (key << 12) | (static_cast<std::uint32_t>(code) & 0xFFF);
}

int THashTable::FetchCode(std::uint32_t key) const {
  int slot = SlotOf(key);
  for (;;) {
    std::uint32_t entry = table_[slot];
    // An empty slot ends the probe chain, so the key was never stored and -1 reports that.
    if (IsEmptyEntry(entry)) return -1;
    if ((entry >> 12) == key) return static_cast<int>(entry & 0xFFF);
    slot = NextSlot(slot);
  }
}

// ---- TGIFEncoder ----

void TGIFEncoder::Encode(std::ostream& stream, std::uint8_t bitsPerPixel, int colorLimit,
                         const std::uint8_t* pixels, bool interlaced, int height, int width) {
  colorLimit_ = colorLimit;
  pixels_ = pixels;
  interlaced_ = interlaced;
  height_ = height;
  width_ = width;
  // GIF needs a minimum code size of at least 2, so 1-bit images still use size 2.
  minCodeSize_ = std::max<std::uint8_t>(bitsPerPixel, 2);
  initialCodeWidth_ = minCodeSize_ + 1;
  WriteStreamByte(stream, minCodeSize_);

  codeWidth_ = initialCodeWidth_;
  maxCode_ = CodeLimit(codeWidth_);
  // For 8 bits per pixel: clear 256, end 257, first free 258, initial width 9.
  clearCode_ = 1 << minCodeSize_;
  endCode_ = clearCode_ + 1;
  firstFreeCode_ = clearCode_ + 2;
  bucket_ = 0;
  bitCount_ = 0;
  clearFlag_ = false;
  // A non-interlaced frame is walked as one run of width*height pixels; an interlaced one is
  // walked a row at a time, and NextPixel picks each next row.
  runLeft_ = interlaced ? width : width * height;
  row_ = 0;
  pass_ = 0;
  address_ = pixels;

  // The writer lives on this stack frame, so writer_ points at it only while encoding and is reset
  // on both exits.
  TGIFWriter writer(stream);
  writer_ = &writer;
  try {
    // With no pixels or an empty size, the data holds only the end code.
    if (pixels && height > 0 && width > 0) EncodePixels();
    EmitCode(endCode_);
  } catch (...) {
    // The block in hand still goes out; the stream keeps what was written before the fault.
    try {
      writer.FlushBlock();
    } catch (...) {
    }
    writer_ = nullptr;
    throw;
  }
  // Sends the last partial block before the zero byte that ends the sub-block sequence.
  writer.FlushBlock();
  writer_ = nullptr;
  WriteStreamByte(stream, 0);
}

void TGIFEncoder::EmitCode(int code) {
  // The new code goes above the bitCount_ bits still waiting, and the mask keeps only those. For
  // example, 3 waiting bits plus a 9-bit code make 12 bits: one byte goes out and 4 bits stay.
  if (bitCount_ > 0)
    bucket_ = (static_cast<std::uint32_t>(code) << bitCount_) | (bucket_ & ((1u << bitCount_) - 1));
  else
    bucket_ = static_cast<std::uint32_t>(code);
  bitCount_ += codeWidth_;
  while (bitCount_ >= 8) {
    writer_->PutByte(static_cast<std::uint8_t>(bucket_));
    bucket_ >>= 8;
    bitCount_ -= 8;
  }
  // After the end code, the last partial byte goes out with zeros above the code.
  if (code == endCode_) {
    while (bitCount_ > 0) {
      writer_->PutByte(static_cast<std::uint8_t>(bucket_));
      bucket_ >>= 8;
      bitCount_ -= 8;
    }
    // The loop may have left bitCount_ negative, for example 4 - 8, so it is set back to 0.
    bitCount_ = 0;
  }
}

void TGIFEncoder::EmitClear() {
  // clearFlag_ tells the code-width logic that the decoder is resetting its table.
  clearFlag_ = true;
  EmitCode(clearCode_);
}

bool TGIFEncoder::NextPixel() {
  // runLeft_ counts the pixels left in the current run (the whole image or one row); the caller
  // has already moved address_ past the current pixel.
  if (--runLeft_ > 0) return true;
  if (!interlaced_) return false;
  // The GIF interlace passes: rows 0,8,16..., then 4,12..., then 2,6..., then 1,3,5....
  static constexpr int kFirstRow[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  runLeft_ = width_;
  row_ += kStep[pass_];
  // Skips passes whose first row is below the bottom. With height 3, row 8 ends pass 0, pass 1's
  // row 4 is skipped, and pass 2 starts at row 2.
  while (row_ >= height_ && pass_ < 3) {
    ++pass_;
    row_ = kFirstRow[pass_];
  }
  if (row_ >= height_) return false;
  address_ = pixels_ + static_cast<std::size_t>(row_) * width_;
  return true;
}

std::uint8_t TGIFEncoder::CurrentPixel() const {
  std::uint8_t pixel = *address_;
  // An index at or above the colour count has no map entry, so encoding stops with an exception.
  if (pixel >= colorLimit_) RaiseGIFException("Color not in color table");
  return pixel;
}

// ---- TLZWEncoder ----

void TLZWEncoder::EmitCode(int code) {
  // The code goes out in the old width and the width changes only afterwards, in step with when
  // the decoder widens.
  TGIFEncoder::EmitCode(code);
  if (clearFlag_) {
    codeWidth_ = initialCodeWidth_;
    maxCode_ = CodeLimit(codeWidth_);
    clearFlag_ = false;
  } else if (nextCode_ > maxCode_) {
    ++codeWidth_;
    // At 12 bits, maxCode_ 4096 lies above any nextCode_ reached before a clear, so the width
    // stays 12.
    maxCode_ = codeWidth_ == 12 ? 4096 : CodeLimit(codeWidth_);
  }
}

void TLZWEncoder::EmitClear() {
  if (table_) table_->Wipe();
  nextCode_ = clearCode_ + 2;
  // The base sends the clear code through the virtual EmitCode, which sees clearFlag_ and sets the
  // width back.
  TGIFEncoder::EmitClear();
}

void TLZWEncoder::EncodePixels() {
  // The table is owned here. Release sets table_ back to null on every exit, including an
  // exception from CurrentPixel.
  auto table = std::make_unique<THashTable>();
  table_ = table.get();
  struct Release {
    THashTable*& table;
    ~Release() { table = nullptr; }
  } release{table_};

  // Starts with a clear code so the decoder begins with a fresh table.
  EmitClear();
  int prefix = CurrentPixel();
  ++address_;
  while (NextPixel()) {
    std::uint8_t c = CurrentPixel();
    ++address_;
    // The key is the code of the string so far plus the next pixel.
    std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | c;
    int code = table_->FetchCode(key);
    // A known string grows by one pixel without any output.
    if (code >= 0) {
      prefix = code;
      continue;
    }
    // Sends the longest known string; the new string starts at c.
    EmitCode(prefix);
    prefix = c;
    // At 4095 no 12-bit code is free, so the table is reset instead of taking the entry.
    if (nextCode_ >= 4095) {
      EmitClear();
    } else {
      table_->StoreCode(key, nextCode_);
      ++nextCode_;
    }
  }
  // Flushes the string still pending at the end of the pixels.
  EmitCode(prefix);
}

// ---- TRLEEncoder ----

void TRLEEncoder::EmitClear() {
  codeCount_ = 0;
  bumpCount_ = bumpStart_;
  clearCount_ = clearStart_;
  runLength_ = 0;
  TGIFEncoder::EmitClear();
  // TRLEEncoder does not override EmitCode, so the clear code goes out in the old width and the
  // width is reset here.
  codeWidth_ = initialCodeWidth_;
}

void TRLEEncoder::EmitPlain(int code) {
  clearFlag_ = false;
  TGIFEncoder::EmitCode(code);
  // Counts codes since the last clear; bumps and clears are timed by this count.
  ++codeCount_;
  // The decoder's table reaches the next power of two here.
  if (codeCount_ == bumpCount_) {
    // The next bump comes 2^width codes later. For bumpStart_ 255 at width 9: after 255 codes
    // bumpCount_ becomes 767 and the width becomes 10.
    bumpCount_ += 1 << codeWidth_;
    ++codeWidth_;
  }
  // When the clear count is reached, a clear follows at once.
  if (codeCount_ == clearCount_) EmitClear();
}

// Counts the codes needed to send n pixels as runs of length 1,2,...,m, restarting after each full
// set. For n 10 and m 3: one set of 6 pixels is 3 codes, and the remaining 4 need k 3, so 6 in
// all.
int TRLEEncoder::TriangleRuns(int n, int m) {
  int full = m * (m + 1) / 2;
  int codes = n / full * m;
  int r = n % full;
  if (r == 0) return codes;
  // Estimates with sqrt, then adjusts both ways to the smallest k whose triangle number reaches r,
  // so float error cannot shift it.
  int k = static_cast<int>(std::sqrt(2.0 * r));
  while (k * (k + 1) / 2 < r) ++k;
  while (k > 1 && (k - 1) * k / 2 >= r) --k;
  return codes + k;
}

void TRLEEncoder::RestoreClearCount() {
  clearCount_ = clearStart_;
  if (codeCount_ >= clearCount_) EmitClear();
}

// Right after a clear, each code the decoder gets adds the previous string plus one pixel. Sending
// runs of length 1,2,3... therefore makes code firstFreeCode_+k-2 stand for a run of k.
void TRLEEncoder::RunAfterClear(int n) {
  // Raised to maxCodes_ so no clear cuts into the run; RestoreClearCount puts it back.
  clearCount_ = maxCodes_;
  // Records which pixel the decoder's table runs are made of, for RunFromTable to reuse.
  runPixel_ = prefix_;
  int k = 1;
  while (n > 0) {
    if (k == 1) {
      runLength_ = 1;
      --n;
      EmitPlain(prefix_);
    } else if (n < k) {
      // The decoder still adds one entry, a run one longer than before.
      ++runLength_;
      EmitPlain(n == 1 ? prefix_ : firstFreeCode_ + n - 2);
      n = 0;
    } else {
      runLength_ = k;
      n -= k;
      EmitPlain(firstFreeCode_ + k - 2);
    }
    // When EmitPlain has just cleared (codeCount_ back to 0), the pattern restarts at length 1.
    k = codeCount_ == 0 ? 1 : k + 1;
  }
  RestoreClearCount();
}

void TRLEEncoder::RunFromTable(int n) {
  int l = runLength_;
  int q = n / l, r = n % l;
  int rest = r > 0 ? 1 : 0;
  // If q codes would pass maxCodes_, only the codes left before the limit use the long run; the
  // rest is costed as a new triangle after a clear, plus one for the clear code.
  if (q + codeCount_ + rest > maxCodes_) {
    q = maxCodes_ - codeCount_;
    r = n - l * q;
    rest = TriangleRuns(r, maxCodes_) + 1;
  }
  // Clearing now and building runs from length 1 wins when it needs fewer codes than reusing the
  // table.
  if (TriangleRuns(n, maxCodes_) + 1 < q + rest) {
    EmitClear();
    RunAfterClear(n);
    return;
  }
  clearCount_ = maxCodes_;
  for (int i = 0; i < q; ++i) EmitPlain(firstFreeCode_ + l - 2);
  if (r > 0) {
    // A clear inside the loop emptied the table, so the remainder must start a new triangle.
    if (clearFlag_)
      RunAfterClear(r);
    else
      EmitPlain(r == 1 ? prefix_ : firstFreeCode_ + r - 2);
  }
  RestoreClearCount();
}

void TRLEEncoder::EmitRun(int n) {
  if (n == 1) {
    EmitPlain(prefix_);
  } else if (clearFlag_) {
    RunAfterClear(n);
  } else if (runPixel_ == prefix_ && runLength_ > 1) {
    RunFromTable(n);
  } else if (TriangleRuns(n, maxCodes_) + 1 < n) {
    EmitClear();
    RunAfterClear(n);
  } else {
    for (int i = 0; i < n; ++i) EmitPlain(prefix_);
  }
}

void TRLEEncoder::EncodePixels() {
  bumpStart_ = clearCode_ - 1;
  clearStart_ = minCodeSize_ > 3 ? clearCode_ - 2 : 9;
  // The codes left after the first free code; for minimum size 8 this is 3837.
  maxCodes_ = 4095 - firstFreeCode_;
  EmitClear();
  // -1 matches no pixel, so the first pixel always starts a run.
  prefix_ = -1;
  int run = 0;
  // Encode calls this only with pixels and a nonzero size, so at least one pixel exists.
  do {
    int pixel = CurrentPixel();
    ++address_;
    if (pixel == prefix_) {
      ++run;
      continue;
    }
    if (run > 0) EmitRun(run);
    prefix_ = pixel;
    run = 1;
  } while (NextPixel());
  // Sends the run still pending when the pixels end.
  EmitRun(run);
}

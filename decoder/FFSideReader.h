// A second demuxer over the input of an open context, for reading the file's packets without
// disturbing the context's own reading: the duration search reads the tail, the count of a raw
// stream every packet.
#pragma once

#include <cstdint>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

// It sees the file's header and then, at once, its tail: the bytes between are left out of its
// input rather than sought past, since a demuxer that finds no element where it lands goes back to
// the last element it knew, which after a seek would be near the start. Its input ends at the
// file's size when the search began (a recording still running grows) and after a budget of
// bytes. The context's input goes back where it was when this ends, keeping the failure of a read
// of this reader's that failed.
class TSideReader {
 public:
  static constexpr int kBufferSize = 1 << 16;
  // Whether the context's input can be read a second time by a reader of its own.
  static bool CanRead(const AVFormatContext* context);

  // The header is the first `headerEnd` bytes; the tail starts at byte `from` (the header's end
  // for the whole file). The demuxer opens with the context flags given besides its own.
  TSideReader(AVFormatContext* main, std::int64_t size, std::int64_t headerEnd, std::int64_t from,
              std::int64_t budget, int flags = 0);
  ~TSideReader();
  TSideReader(const TSideReader&) = delete;
  TSideReader& operator=(const TSideReader&) = delete;

  bool Opened() const { return context_ && packet_; }
  // Where the demuxer's header reading ended.
  std::int64_t Position() const;
  AVFormatContext* Context() const { return context_; }

  // The next packet, valid until the next call; null at the end of the input.
  AVPacket* Next();

  // The latest end of an audio or video packet of the tail, in microseconds; NoTimeStamp when
  // none. A picture ends where the next would start: the last one is shown until then.
  std::int64_t LastEnd();

 private:
  static int Read(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);

  const AVFormatContext* main_;
  AVIOContext* under_;
  std::int64_t headerEnd_;
  std::int64_t skipped_;  // the bytes between the header and the tail
  std::int64_t end_;      // of the input this reader sees
  std::int64_t left_;
  std::int64_t position_ = 0;  // in the input this reader sees
  std::int64_t saved_ = -1;
  int savedEof_ = 0, savedError_ = 0;
  int failure_ = 0;  // of a read of the input that failed
  AVIOContext* io_ = nullptr;
  AVFormatContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
};

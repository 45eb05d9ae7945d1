// The codec's picture buffers for large pictures: one pool that every codec thread shares, its
// buffers mapped in large pages where the system gives them, so that a picture costs a few page
// faults rather than thousands, and a buffer one thread lets go serves the next.
#pragma once

#include <atomic>
#include <mutex>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;

class TFramePool {
 public:
  TFramePool() = default;
  ~TFramePool();
  TFramePool(const TFramePool&) = delete;
  TFramePool& operator=(const TFramePool&) = delete;

  // The codec's get_buffer2, with the pool as the context's opaque: pictures smaller than a large
  // page, palette and hardware pictures, and codecs that take no buffers of ours go to the
  // codec's own buffers.
  static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) noexcept;
  // Buffers waiting in the pool go back to the system; those pictures hold go when they are let
  // go. The next picture starts a new pool.
  void Trim();
  // Whether a picture found no memory since the last ClearShortage: the codec went on without
  // it, so the pictures after it may lack their references.
  bool ShortOfMemory() const { return shortage_; }
  void ClearShortage() { shortage_ = false; }
  // A codec may find no memory for something of its own (its tables) and only say so in its
  // log, then fail later packets as broken: where the codec context that logged it is one of
  // ours, its pool records the shortage. Any other context is let be.
  static void NoteLoggedShortage(void* logContext) noexcept;

 private:
  int Get(AVCodecContext* context, AVFrame* frame);
  std::mutex mutex_;
  AVBufferPool* pool_ = nullptr;
  int poolSize_ = 0;
  std::atomic<bool> shortage_ = false;
};

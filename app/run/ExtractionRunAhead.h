// The run's advances decoded ahead of the run on threads of their own, handed back in order,
// while the run's thread copies, resizes and saves the pictures before them.
//
// The advances fall into chains: a new chain starts where the stream's index shows a key frame
// between an advance's time and the one before it, so no two chains need the same frames. One
// chain is decoded by the player's own decoder, just as the run's thread would decode it. With
// a chain for every thread at least, the chains go to decoders of the same file of their own,
// one codec thread each, side by side, and the player's decoder keeps the last one, so it ends
// where the run ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/VideoDecoder.h"
#include "app/run/ExtractionRun.h"

// After a decode toward a picture's time that failed: raises std::bad_alloc where the decoder
// found no memory, and what the system said where a read of the video failed, since the frame in
// place is then not the one for that time. Returns at the video's end, whose last frame serves.
template <typename Decoder>
void RaiseUnlessVideoEnded(Decoder& decoder) {
  if (decoder.ShortOfMemory()) throw std::bad_alloc();
  const std::string readFailure = decoder.ReadFailure();
  if (!readFailure.empty()) throw std::runtime_error(readFailure);
}

class TRunAhead {
 public:
  // What decoders of their own may take together, in bytes: a share of the memory the process
  // may still take (MemoryRoom), so the rest stays for the run's own pictures and saves.
  static std::int64_t MemoryLimit();

  struct TAdvance {
    std::unique_ptr<IVideoPicture> picture;  // none while no frame was decoded
    std::int64_t time = kNoTimeStamp;        // of the frame, as FramePTS gives it
    // The decoding raised, or a decoder of its own stopped short: the run's thread goes on with
    // the player's decoder.
    bool failed = false;
  };
  // Frames without a time count by a clock that starts at decodePosition and moves by
  // frameDuration a decode, as the run's own does.
  struct TClock {
    std::int64_t decodePosition = 0;
    std::int64_t frameDuration = 0;
  };

  // times[0] is the time of the frame the player holds now, times[i] that of advance i. Takes
  // the player's frame and starts the threads, at most threads of them for several chains.
  TRunAhead(IVideoDecoder& player, std::vector<std::int64_t> times, TTimeBase base, TClock clock,
            int threads, const TThreadStarter& start = StartThread);
  // Stops the threads, as Finish does.
  ~TRunAhead();
  TRunAhead(const TRunAhead&) = delete;
  TRunAhead& operator=(const TRunAhead&) = delete;

  // The threads at work; none when every chain is left to the run's thread.
  int Threads() const { return static_cast<int>(threads_.size()); }
  int Chains() const { return static_cast<int>(chains_.size()); }
  // Advance i (0: the player's frame when the run began), once decoded.
  TAdvance Take(int i);
  // Stops the threads and leaves the player's decoder holding the frame of advance `last`, or
  // of the last advance taken.
  void Finish(int last);
  void Finish() { Finish(taken_); }
  // The player's decoder's clock: the time of its frame where the frame has none, counted from
  // decodePosition by its own decodes only, as the run's thread counts them without threads.
  std::int64_t PlayerClock() const { return playerClock_; }

 private:
  struct TWorker {
    IVideoDecoder* decoder = nullptr;    // none until the thread opened its own
    std::unique_ptr<IVideoDecoder> own;  // decoders of the same file, for several chains
  };
  void Work(TWorker& worker);
  // Decodes the advances of a chain in order (the lock held between them).
  void DecodeChain(IVideoDecoder& decoder, std::size_t chain, std::int64_t& clock,
                   std::unique_lock<std::mutex>& lock);
  // Decodes advance i with the decoder, as the run's loop does; a thread's decoding stops when
  // the threads are told to.
  TAdvance DecodeAdvance(IVideoDecoder& decoder, int i, std::int64_t& clock, bool onThread);

  IVideoDecoder& player_;
  const std::vector<std::int64_t> times_;
  const TTimeBase base_;
  const TClock clock_;
  std::vector<int> chains_;  // the first advance of each chain
  std::vector<TWorker> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TAdvance> advances_;
  std::vector<bool> done_;
  std::size_t nextChain_ = 0;
  std::size_t poolEnd_ = 0;  // the chains the threads share; the player's keeps those after
  int opening_ = 0;          // threads still opening their decoders
  int opened_ = 0;           // decoders of their own opened
  int taken_ = 0;            // the advance the run took last
  int window_ = 1;           // how far past it the threads may go
  int playerAt_ = 0;         // the advance the player's decoder decoded last
  std::atomic<bool> stopping_ = false;
  bool finished_ = false;
  std::int64_t playerClock_;  // whichever thread decodes with the player's decoder
  std::vector<os::TThread> threads_;
};

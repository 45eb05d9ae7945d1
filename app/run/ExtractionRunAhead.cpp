#include "app/run/ExtractionRunAhead.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "app/run/MemoryRoom.h"

namespace {

// The address space a thread takes besides its pictures: its stack and the allocator's arena.
constexpr std::int64_t kThreadRoom = std::int64_t{72} << 20;

// A picture converted on the thread that decoded it.
class TConvertedPicture : public IVideoPicture {
 public:
  explicit TConvertedPicture(vcl::TBitmap bitmap) : bitmap_(std::move(bitmap)) {}
  bool CopyAs24Bits(vcl::TBitmap& bitmap) override {
    bitmap.Assign(bitmap_);
    return true;
  }

 private:
  vcl::TBitmap bitmap_;
};

}  // namespace

std::int64_t TRunAhead::MemoryLimit() {
  return MemoryRoom() / 4;
}

TRunAhead::TRunAhead(IVideoDecoder& player, std::vector<std::int64_t> times, TTimeBase base,
                     TClock clock, int threads, const TThreadStarter& start)
    : player_(player),
      times_(std::move(times)),
      base_(base),
      clock_(clock),
      advances_(times_.size()),
      done_(times_.size(), false),
      playerClock_(clock.decodePosition) {
  advances_[0].picture = player_.TakePicture();
  advances_[0].time = player_.FramePTS();
  done_[0] = true;
  for (std::size_t i = 1; i < times_.size(); ++i)
    if (i == 1 || player_.KeyFrameBetween(times_[i - 1], times_[i]))
      chains_.push_back(static_cast<int>(i));
  poolEnd_ = chains_.size();
  // The player's decoder first: alone it takes every chain; beside decoders of their own, which
  // each thread opens, one codec thread each, it keeps the last chain, so that it ends where the
  // run ends.
  workers_.push_back({&player_, nullptr});
  // A decoder of its own holds about eight pictures (its references and those waiting) and a
  // thread: no more of them than fit the memory the run may take for them.
  const TVideoFacts video = player_.VideoStream();
  const std::int64_t picture =
      std::max(1, video.Width) * std::int64_t{std::max(1, video.Height)} * 3;
  threads = static_cast<int>(
      std::min<std::int64_t>(threads, MemoryLimit() / (8 * picture + kThreadRoom)));
  // Apart only with a chain for every thread: a long chain decodes faster on the player's
  // decoder, whose codec has as many threads as the machine.
  const int apart = static_cast<int>(chains_.size()) >= threads ? threads : 1;
  if (apart > 1) workers_.resize(1 + apart);
  window_ = apart > 1 ? 2 * apart : 1;
  // Room first: a thread that started must not be dropped for want of it.
  threads_.reserve(workers_.size());
  std::lock_guard<std::mutex> lock(mutex_);
  for (TWorker& worker : workers_) {
    try {
      threads_.push_back(start([this, &worker] { Work(worker); }));
    } catch (const std::exception&) {
      break;  // the threads that started share the chains; without any the run's thread decodes
    }
  }
  workers_.resize(threads_.size());
  opening_ = static_cast<int>(threads_.size()) - 1;
}

TRunAhead::~TRunAhead() {
  Finish();
}

TRunAhead::TAdvance TRunAhead::DecodeAdvance(IVideoDecoder& decoder, int i, std::int64_t& clock,
                                             bool onThread) {
  TAdvance advance;
  try {
    auto time = [&] {
      const std::int64_t pts = decoder.FramePTS();
      if (pts != kNoTimeStamp) return pts;
      // The clock counts from the frame the player's decoder began on; a decoder of its own
      // began elsewhere and cannot tell where a frame without a time stands.
      if (&decoder != &player_) throw std::runtime_error("frame without a time");
      return clock;
    };
    // A decoder of its own starts without a frame.
    while (!decoder.PictureReady() || !FrameReaches(time(), times_[i], base_)) {
      if (onThread && stopping_) break;
      if (decoder.DecodeToward(times_[i])) {
        clock += clock_.frameDuration;
        continue;
      }
      RaiseUnlessVideoEnded(decoder);
      // At the end the last frame stays in place, as on the run's thread. The last chain is the
      // player's decoder's, so a decoder of its own that stops has failed (its codec found no
      // memory, say). Whatever is raised here, the run's thread decodes this advance again.
      if (&decoder != &player_) throw std::runtime_error(decoder.LastMessage());
      break;
    }
    advance.picture = decoder.TakePicture();
    advance.time = decoder.FramePTS();
    // A decoder of its own converts too, beside the others; the player's pictures are copied
    // on the run's thread while its decoder goes on.
    if (advance.picture && &decoder != &player_) {
      vcl::TBitmap bitmap;
      if (advance.picture->CopyAs24Bits(bitmap))
        advance.picture = std::make_unique<TConvertedPicture>(std::move(bitmap));
      else
        advance.picture.reset();  // no picture, as when the copy fails on the run's thread
    }
  } catch (const std::exception&) {
    advance.failed = true;
  }
  if (&decoder == &player_) playerAt_ = i;
  return advance;
}

void TRunAhead::DecodeChain(IVideoDecoder& decoder, std::size_t chain, std::int64_t& clock,
                            std::unique_lock<std::mutex>& lock) {
  const int first = chains_[chain];
  const int last =
      chain + 1 < chains_.size() ? chains_[chain + 1] - 1 : static_cast<int>(times_.size()) - 1;
  for (int i = first; i <= last; ++i) {
    // As far ahead as the window lets, so the pictures waiting stay few.
    changed_.wait(lock, [&] { return stopping_ || i <= taken_ + window_; });
    if (stopping_) return;
    lock.unlock();
    TAdvance advance = DecodeAdvance(decoder, i, clock, true);
    lock.lock();
    advances_[i] = std::move(advance);
    done_[i] = true;
    changed_.notify_all();
  }
}

void TRunAhead::Work(TWorker& worker) {
  const bool player = worker.decoder == &player_;
  if (!player) {
    try {
      worker.own = player_.OpenAnother(1);
    } catch (const std::exception&) {
      worker.own.reset();  // the others share the chains
    }
    worker.decoder = worker.own.get();
  }
  // Only the player's decoder judges frames without a time, by its clock.
  std::int64_t ownClock = clock_.decodePosition;
  std::int64_t& clock = player ? playerClock_ : ownClock;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!player) {
    --opening_;
    // The first decoder of its own leaves the last chain to the player's.
    if (worker.decoder && opened_++ == 0) poolEnd_ = chains_.size() - 1;
    changed_.notify_all();
    if (!worker.decoder) return;
  } else {
    changed_.wait(lock, [&] { return opened_ > 0 || opening_ == 0; });
    if (opened_ > 0) return DecodeChain(player_, chains_.size() - 1, clock, lock);
  }
  // Each thread takes the chains in order, so its decoder only goes forward.
  while (!stopping_ && nextChain_ < poolEnd_) {
    const std::size_t chain = nextChain_++;
    DecodeChain(*worker.decoder, chain, clock, lock);
  }
}

TRunAhead::TAdvance TRunAhead::Take(int i) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty() && !done_[i]) {
    // No thread decodes: the player's decoder does, here.
    lock.unlock();
    TAdvance advance = DecodeAdvance(player_, i, playerClock_, false);
    lock.lock();
    advances_[i] = std::move(advance);
    done_[i] = true;
  }
  changed_.wait(lock, [&] { return done_[i]; });
  TAdvance advance = std::move(advances_[i]);
  taken_ = i;
  changed_.notify_all();
  return advance;
}

void TRunAhead::Finish(int last) {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (os::TThread& t : threads_) t.join();
  workers_.clear();
  // What was decoded ahead and not taken goes now: the run may go on short of memory.
  for (int i = last + 1; i < static_cast<int>(advances_.size()); ++i) advances_[i] = {};
  // The player's decoder ends at the last advance taken, as it would without decoding ahead:
  // forward when the run ended before its chain, back when its thread had gone on, also when
  // the run ended on the frame it began with.
  if (playerAt_ == last) return;
  if (playerAt_ > last) {
    player_.Seek(times_[last]);
    playerClock_ = times_[last];  // as the player's own seek sets its clock
  }
  DecodeAdvance(player_, last, playerClock_, false);
}

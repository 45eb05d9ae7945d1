#include "app/ExtractionRunAhead.h"

#include <algorithm>
#include <exception>
#include <utility>

TRunAhead::TRunAhead(IVideoDecoder& player, std::vector<std::int64_t> times, TTimeBase base,
                     TClock clock, int threads, const TThreadStarter& start)
    : player_(player),
      times_(std::move(times)),
      base_(base),
      clock_(clock),
      advances_(times_.size()),
      done_(times_.size(), false),
      inlineClock_(clock.decodePosition) {
  advances_[0].picture = player_.TakePicture();
  advances_[0].time = player_.FramePTS();
  done_[0] = true;
  for (std::size_t i = 1; i < times_.size(); ++i)
    if (i == 1 || player_.KeyFrameBetween(times_[i - 1], times_[i]))
      chains_.push_back(static_cast<int>(i));
  const int apart = std::min(threads, static_cast<int>(chains_.size()));
  if (apart > 1) {
    // Each thread opens a decoder of its own, one codec thread each: the chains are what runs
    // side by side.
    workers_.resize(apart);
    window_ = 2 * apart;
  } else {
    // Every advance in one chain, on the player's decoder.
    chains_.assign(chains_.empty() ? 0 : 1, 1);
    workers_.push_back({&player_, nullptr});
    window_ = 1;
  }
  threads_.reserve(workers_.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    alive_ = static_cast<int>(workers_.size());
  }
  for (TWorker& worker : workers_) {
    try {
      threads_.push_back(start([this, &worker] { Work(worker); }));
    } catch (const std::exception&) {
      break;  // the threads that started share the chains; without any the run's thread decodes
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  alive_ -= static_cast<int>(workers_.size() - threads_.size());
  if (threads_.empty()) workers_.clear();
}

TRunAhead::~TRunAhead() {
  Finish(taken_);
}

TRunAhead::TAdvance TRunAhead::DecodeAdvance(IVideoDecoder& decoder, int i, std::int64_t& clock,
                                             bool onThread) {
  TAdvance advance;
  try {
    auto time = [&] {
      const std::int64_t pts = decoder.FramePTS();
      return pts == kNoTimeStamp ? clock : pts;
    };
    // A decoder of its own starts without a frame.
    while (!decoder.PictureReady() || !FrameReaches(time(), times_[i], base_)) {
      if (onThread && stopping_) break;
      if (!decoder.DecodeToward(times_[i])) break;  // at the end the last frame stays in place
      ++advance.decodes;
      clock += clock_.frameDuration;
    }
    advance.picture = decoder.TakePicture();
    advance.time = decoder.FramePTS();
  } catch (const std::exception&) {
    advance.failed = true;
  }
  return advance;
}

void TRunAhead::Work(TWorker& worker) {
  if (!worker.decoder) {
    try {
      worker.own = player_.OpenAnother(1);
    } catch (const std::exception&) {
      worker.own.reset();
    }
    worker.decoder = worker.own.get();
  }
  std::int64_t clock = clock_.decodePosition;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!worker.decoder) {
    // The others share the chains; when none is left the run's thread decodes what remains.
    --alive_;
    changed_.notify_all();
    return;
  }
  while (!stopping_ && nextChain_ < chains_.size()) {
    const std::size_t chain = nextChain_++;
    const int first = chains_[chain];
    const int last =
        chain + 1 < chains_.size() ? chains_[chain + 1] - 1 : static_cast<int>(times_.size()) - 1;
    for (int i = first; i <= last; ++i) {
      // As far ahead as the window lets, so the pictures waiting stay few.
      changed_.wait(lock, [&] { return stopping_ || i <= taken_ + window_; });
      if (stopping_) return;
      lock.unlock();
      TAdvance advance = DecodeAdvance(*worker.decoder, i, clock, true);
      lock.lock();
      advances_[i] = std::move(advance);
      done_[i] = true;
      changed_.notify_all();
    }
  }
}

TRunAhead::TAdvance TRunAhead::Take(int i) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return done_[i] || alive_ == 0; });
  if (!done_[i]) {
    // No thread decodes: the player's decoder does, here.
    lock.unlock();
    TAdvance advance = DecodeAdvance(player_, i, inlineClock_, false);
    lock.lock();
    advances_[i] = std::move(advance);
    done_[i] = true;
    inlineLast_ = i;
  }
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
  for (std::thread& t : threads_) t.join();
  // Chains decoded apart leave the player's decoder where the run began; it goes on to the last
  // advance taken, reaching it through the key frame its index shows.
  const bool apart = !workers_.empty() && workers_.front().decoder != &player_;
  if (apart && last > 0 && inlineLast_ != last) {
    std::int64_t clock = clock_.decodePosition;
    DecodeAdvance(player_, last, clock, false);
  }
  workers_.clear();
}

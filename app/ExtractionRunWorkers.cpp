#include "app/ExtractionRunWorkers.h"

#include <algorithm>
#include <exception>

int DefaultSaveThreads() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors / 2, 1, 4);
}

TRunSaveWorkers::TRunSaveWorkers(TRunSaver& home, const std::string& extension, int threads)
    : home_(home) {
  if (threads < 1) return;
  for (int i = 0; i <= threads; ++i) {
    std::unique_ptr<TRunSaver> saver = home.Clone(extension);
    if (!saver) {
      slots_.clear();
      return;
    }
    slots_.push_back({std::move(saver)});
  }
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TRunSaveWorkers::~TRunSaveWorkers() {
  Finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TRunSaveWorkers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The oldest waiting save first, so the saves finish roughly in the order taken back.
    auto next = std::find_if(handedOver_.begin(), handedOver_.end(),
                             [&](std::size_t s) { return slots_[s].state == TState::Waiting; });
    if (next == handedOver_.end()) {
      if (stopping_) return;
      changed_.wait(lock);
      continue;
    }
    TSlot& slot = slots_[*next];
    slot.state = TState::Saving;
    lock.unlock();
    bool failed = false;
    try {
      slot.saver->Save(slot.fileName, slot.extension);
    } catch (const std::exception&) {
      failed = true;  // counted when taken back, as a failed save on the run's thread is
    }
    lock.lock();
    slot.failed = failed;
    slot.state = TState::Done;
    changed_.notify_all();
  }
}

void TRunSaveWorkers::TakeBackDone() {
  while (!handedOver_.empty() && slots_[handedOver_.front()].state == TState::Done) {
    TSlot& slot = slots_[handedOver_.front()];
    handedOver_.pop_front();
    // The record as this save left it, which the next save on this thread would have seen; a
    // failed save leaves the one before it.
    if (!slot.failed) slot.saver->CopyRecordTo(home_);
    ++(slot.failed ? failed_ : written_);
    slot.state = TState::Free;
  }
}

TRunSaver& TRunSaveWorkers::FreeSlot() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    TakeBackDone();
    for (TSlot& slot : slots_)
      if (slot.state == TState::Free) return *slot.saver;
    changed_.wait(lock);
  }
}

void TRunSaveWorkers::HandOver(TRunSaver& saver, const std::string& fileName,
                               const std::string& extension) {
  // Once the first save of a run has set the record up, later saves of the same format and size
  // store the same values back, so the record home has now is the one this save would see.
  home_.CopyRecordTo(saver);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t s = 0; s < slots_.size(); ++s) {
      if (slots_[s].saver.get() != &saver) continue;
      slots_[s].fileName = fileName;
      slots_[s].extension = extension;
      slots_[s].state = TState::Waiting;
      handedOver_.push_back(s);
    }
  }
  changed_.notify_all();
}

void TRunSaveWorkers::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    TakeBackDone();
    if (handedOver_.empty()) return;
    changed_.wait(lock);
  }
}

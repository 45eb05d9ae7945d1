#include "app/run/ExtractionRunWorkers.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "app/run/MemoryRoom.h"
#include "platform/os/FilesAtomic.h"

int DefaultSaveThreads() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors / 2, 1, 4);
}

os::TThread StartThread(std::function<void()> work) {
  return os::TThread(std::move(work));
}

namespace {

// Raised in a save whose turn will not come because a save before it failed.
class EWithdrawn : public std::runtime_error {
 public:
  EWithdrawn() : std::runtime_error("Withdrawn after an earlier save failed") {}
};

// The file a save of name replaces: links followed, as the save follows them.
std::string TargetOf(const std::string& name) {
  return std::filesystem::path(os::SaveTarget(name)).lexically_normal().string();
}

}  // namespace

TRunSaveWorkers::TRunSaveWorkers(TRunSaver& home, const std::string& extension, int threads,
                                 const TThreadStarter& start)
    : home_(home) {
  if (threads < 1) return;
  for (int i = 0; i <= threads; ++i) {
    std::unique_ptr<TRunSaver> saver = home.Clone(extension);
    if (!saver) {
      slots_.clear();
      return;
    }
    const std::size_t s = slots_.size();
    saver->SetReplaceGate([this, s] { WaitTurn(s); });
    slots_.push_back({std::move(saver)});
  }
  threads_.reserve(threads);
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.push_back(start([this] { Work(); }));
    } catch (const std::exception&) {
      break;  // a process or memory limit: the run goes on with the workers it has, or none
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.resize(threads_.empty() ? 0 : threads_.size() + 1);
}

TRunSaveWorkers::~TRunSaveWorkers() {
  // The run has taken every save back unless it raised, and then what it would give memory up
  // with may be gone.
  giveUpMemory_ = nullptr;
  Finish();
  EndThreads();
}

void TRunSaveWorkers::EndThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (os::TThread& t : threads_) t.join();
  threads_.clear();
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
      failed = true;  // made again on the run's thread when taken back
    }
    lock.lock();
    slot.failed = failed;
    slot.state = TState::Done;
    changed_.notify_all();
  }
}

void TRunSaveWorkers::WaitTurn(std::size_t s) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (slots_[s].state == TState::Again) return;  // made alone, in its turn
  for (;;) {
    bool turn = true;
    for (std::size_t before : handedOver_) {
      if (before == s) break;
      const TSlot& slot = slots_[before];
      if (slot.state == TState::Done && slot.failed) throw EWithdrawn();
      if (slot.state != TState::Done) turn = false;
    }
    if (turn) return;
    changed_.wait(lock);
  }
}

void TRunSaveWorkers::TakeBackDone(std::unique_lock<std::mutex>& lock) {
  while (!handedOver_.empty() && slots_[handedOver_.front()].state == TState::Done) {
    TSlot& slot = slots_[handedOver_.front()];
    if (slot.failed) return SaveAgainInOrder(lock);
    handedOver_.pop_front();
    // The record as this save left it, which the next save on this thread would have seen.
    slot.saver->CopyRecordTo(home_);
    ++written_;
    slot.state = TState::Free;
  }
}

// A save may have failed only because others wrote beside it (a disk filling up), and those
// behind it were withdrawn; each is made again alone, in order, as the run's thread would.
void TRunSaveWorkers::SaveAgainInOrder(std::unique_lock<std::mutex>& lock) {
  stopped_ = true;
  changed_.wait(lock, [&] {
    return std::all_of(handedOver_.begin(), handedOver_.end(),
                       [&](std::size_t s) { return slots_[s].state == TState::Done; });
  });
  // Nothing is handed over any more: the threads' stacks go back before the saves are made again,
  // which may be short of memory.
  lock.unlock();
  EndThreads();
  lock.lock();
  while (!handedOver_.empty()) {
    TSlot& slot = slots_[handedOver_.front()];
    slot.state = TState::Again;
    lock.unlock();
    const bool written = SaveAgain(slot);
    lock.lock();
    handedOver_.pop_front();
    ++(written ? written_ : failed_);
    slot.state = TState::Free;
  }
}

bool TRunSaveWorkers::SaveAgain(TSlot& slot) {
  for (;;) {
    try {
      home_.CopyRecordTo(*slot.saver);
      slot.saver->Save(slot.fileName, slot.extension);
      slot.saver->CopyRecordTo(home_);
      return true;
    } catch (const std::exception& e) {
      // Short of memory it is made again with less, as on the run's thread. A failed save leaves
      // the record of the one before it.
      if (IsMemoryShortage(e) && MemoryGivenUp()) continue;
      if (firstFailureCause_.empty()) firstFailureCause_ = FailureCause(e);
      return false;
    }
  }
}

bool TRunSaveWorkers::MemoryGivenUp() {
  if (!giveUpMemory_) return false;
  try {
    return giveUpMemory_();
  } catch (const std::exception&) {
    // Raised on, it would leave the save half taken back; the save fails for want of memory.
    return false;
  }
}

TRunSaver* TRunSaveWorkers::FreeSlot() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    TakeBackDone(lock);
    if (stopped_) return nullptr;
    // A failed save further back stops the hand-overs at once: what follows it is made again.
    const bool failing = std::any_of(handedOver_.begin(), handedOver_.end(), [&](std::size_t s) {
      return slots_[s].state == TState::Done && slots_[s].failed;
    });
    if (!failing)
      for (TSlot& slot : slots_)
        if (slot.state == TState::Free) return slot.saver.get();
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
      slots_[s].failed = false;
      slots_[s].state = TState::Waiting;
      handedOver_.push_back(s);
    }
  }
  changed_.notify_all();
}

void TRunSaveWorkers::FinishIfPending(const std::string& fileName) {
  const std::string target = TargetOf(fileName);
  bool pending = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t s : handedOver_) pending = pending || TargetOf(slots_[s].fileName) == target;
  }
  if (pending) Finish();
}

void TRunSaveWorkers::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    TakeBackDone(lock);
    if (handedOver_.empty()) return;
    changed_.wait(lock);
  }
}

// The hand-over of the run's saves to worker threads. The run's thread prepares each picture in
// a free slot and hands it over; workers write the slots' pictures; finished saves are taken
// back strictly in the order they were handed over, so the parameter record and the counts
// move as they would if each save had been made on the run's thread. A save replaces its file
// only after every save handed over before it has replaced its own, and after the first failed
// save the workers stop: that save and the ones behind it are made again one at a time, so a
// full disk keeps the same pictures as a run without workers. One made again that finds no
// memory is made again once the run gave memory up, as on the run's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run/ExtractionRun.h"

class TRunSaveWorkers {
 public:
  // Slots made by home.Clone(extension), one more than the threads made, so one picture can be
  // prepared while every thread writes. Threads that start cannot be made are done without.
  // Empty() when the format is saved on the run's thread only or no thread could be made.
  TRunSaveWorkers(TRunSaver& home, const std::string& extension, int threads,
                  const TThreadStarter& start = StartThread);
  // Finishes what was handed over.
  ~TRunSaveWorkers();
  TRunSaveWorkers(const TRunSaveWorkers&) = delete;
  TRunSaveWorkers& operator=(const TRunSaveWorkers&) = delete;

  bool Empty() const { return slots_.empty(); }

  // Called on the run's thread when a save made again finds no memory: gives memory up and
  // returns true to have the save made again, false with nothing left to give up.
  void SetGiveUpMemory(std::function<bool()> giveUpMemory) {
    giveUpMemory_ = std::move(giveUpMemory);
  }
  int Threads() const { return static_cast<int>(threads_.size()); }

  // A slot whose picture the next save may fill; waits while every slot is handed over. None
  // once a save failed: the run's thread makes the rest.
  TRunSaver* FreeSlot();
  // Hands the slot (from FreeSlot) over to be saved as fileName with the record and options
  // home has now.
  void HandOver(TRunSaver& slot, const std::string& fileName, const std::string& extension);
  // Finishes every save handed over when one of them goes where fileName goes, so that a test
  // of that file sees it as the run's thread would.
  void FinishIfPending(const std::string& fileName);
  // Waits for every save handed over and takes them back.
  void Finish();

  // Saves taken back so far.
  int Written() const { return written_; }
  int Failed() const { return failed_; }
  // The cause of the first save that failed for good.
  const std::string& FirstFailureCause() const { return firstFailureCause_; }

 private:
  enum class TState { Free, Waiting, Saving, Done, Again };
  struct TSlot {
    std::unique_ptr<TRunSaver> saver;
    TState state = TState::Free;
    std::string fileName, extension;
    bool failed = false;
  };

  void Work();
  // Ends the threads once nothing is left for them (the lock not held).
  void EndThreads();
  // Called by slot s's save before its file is replaced: waits for the saves handed over before
  // it; raises when one of them failed (the lock not held).
  void WaitTurn(std::size_t s);
  // Takes back, in order, the saves that are done; from the first failed one on, makes them
  // again on this thread (the lock held).
  void TakeBackDone(std::unique_lock<std::mutex>& lock);
  void SaveAgainInOrder(std::unique_lock<std::mutex>& lock);
  // The slot's save made on this thread (the lock not held); false, its cause kept, where it
  // failed for good.
  bool SaveAgain(TSlot& slot);
  // Whether the run gave memory up for a save made again.
  bool MemoryGivenUp();

  TRunSaver& home_;
  std::vector<TSlot> slots_;
  std::deque<std::size_t> handedOver_;  // slot numbers, in the order they were handed over
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool stopped_ = false;  // a save failed: no more hand-overs
  int written_ = 0;
  int failed_ = 0;
  std::string firstFailureCause_;
  std::function<bool()> giveUpMemory_;
  std::vector<os::TThread> threads_;
};

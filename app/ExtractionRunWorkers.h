// The hand-over of the run's saves to worker threads. The run's thread prepares each picture in
// a free slot and hands it over; workers write the slots' pictures; finished saves are taken
// back strictly in the order they were handed over, so the parameter record and the counts
// move as they would if each save had been made on the run's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ExtractionRun.h"

class TRunSaveWorkers {
 public:
  // Slots made by home.Clone(extension): threads + 1 of them, so one picture can be prepared
  // while every thread writes. Empty() when the format is saved on the run's thread only.
  TRunSaveWorkers(TRunSaver& home, const std::string& extension, int threads);
  // Finishes what was handed over.
  ~TRunSaveWorkers();
  TRunSaveWorkers(const TRunSaveWorkers&) = delete;
  TRunSaveWorkers& operator=(const TRunSaveWorkers&) = delete;

  bool Empty() const { return slots_.empty(); }

  // A slot whose picture the next save may fill; waits while every slot is handed over.
  TRunSaver& FreeSlot();
  // Hands the slot (from FreeSlot) over to be saved as fileName with the record and options
  // home has now.
  void HandOver(TRunSaver& slot, const std::string& fileName, const std::string& extension);
  // Waits for every save handed over and takes them back.
  void Finish();

  // Saves taken back so far.
  int Written() const { return written_; }
  int Failed() const { return failed_; }

 private:
  enum class TState { Free, Waiting, Saving, Done };
  struct TSlot {
    std::unique_ptr<TRunSaver> saver;
    TState state = TState::Free;
    std::string fileName, extension;
    bool failed = false;
  };

  void Work();
  // Takes back, in order, the saves that are done (the lock held).
  void TakeBackDone();

  TRunSaver& home_;
  std::vector<TSlot> slots_;
  std::deque<std::size_t> handedOver_;  // slot numbers, in the order they were handed over
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int written_ = 0;
  int failed_ = 0;
  std::vector<std::thread> threads_;
};

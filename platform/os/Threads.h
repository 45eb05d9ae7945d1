// Thread identity, the process mutex, threads whose stacks go when they end and running work on
// the main thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace os {

// The kernel's id of the calling thread.
std::uint32_t CurrentThreadId();
// The calling thread is the process's first thread.
bool IsMainThread();

// A process-wide mutex that reports failures as texts instead of throwing. Each one made gets a
// new small number, so log lines can tell them apart.
class TMutex {
 public:
  TMutex();
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  int Id() const { return id_; }
  bool Wait();
  // Fails when the calling thread does not hold the mutex.
  bool Release();
  const std::string& ErrorText() const { return error_; }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_;
  int id_;
  std::string error_;
};

// A thread as std::thread makes one, on a stack of the same size, but a stack of its own that
// is given back to the system once the thread is joined. The system's threads keep the stacks of
// ended threads mapped for the threads to come, and a mapped stack counts as the process's data
// (RLIMIT_DATA) however little of it was touched. A thread that cannot be made raises
// std::system_error (EAGAIN, or ENOMEM for its stack).
class TThread {
 public:
  TThread() = default;
  explicit TThread(std::function<void()> work);
  // As std::thread: ending a thread that was not joined ends the program.
  ~TThread();
  TThread(TThread&& other) noexcept { *this = std::move(other); }
  TThread& operator=(TThread&& other) noexcept;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  bool joinable() const { return stack_ != nullptr; }
  void join();

 private:
  pthread_t id_{};
  void* stack_ = nullptr;  // the mapping: guard page, then the stack
  std::size_t mapped_ = 0;
};

// Runs work on the main thread: directly when called there, else through the dispatcher the
// program installed (which must return only after the work has run). A headless program has no
// main loop to hand the work to, so without a dispatcher it runs on the calling thread.
using TMainThreadDispatcher = std::function<void(const std::function<void()>&)>;
void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher);
void CallInMainThread(const std::function<void()>& work);

}  // namespace os

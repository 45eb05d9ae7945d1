// Thread identity, the process mutex and running work on the main thread.
#pragma once

#include <atomic>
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

// Runs work on the main thread: directly when called there, else through the dispatcher the
// program installed (which must return only after the work has run). A headless program has no
// main loop to hand the work to, so without a dispatcher it runs on the calling thread.
using TMainThreadDispatcher = std::function<void(const std::function<void()>&)>;
void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher);
void CallInMainThread(const std::function<void()>& work);

}  // namespace os

#include "platform/os/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <system_error>

namespace os {

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

bool IsMainThread() {
  return CurrentThreadId() == static_cast<std::uint32_t>(getpid());
}

namespace {
std::atomic<int> mutexCount{0};
TMainThreadDispatcher& Dispatcher() {
  static TMainThreadDispatcher dispatcher;
  return dispatcher;
}
std::mutex dispatcherLock;
}  // namespace

TMutex::TMutex() : id_(++mutexCount) {}

bool TMutex::Wait() {
  try {
    mutex_.lock();
  } catch (const std::system_error& e) {
    error_ = e.what();
    return false;
  }
  owner_ = std::this_thread::get_id();
  return true;
}

bool TMutex::Release() {
  if (owner_ != std::this_thread::get_id()) {
    error_ = "the mutex is not held by this thread";
    return false;
  }
  owner_ = std::thread::id();
  mutex_.unlock();
  return true;
}

void SetMainThreadDispatcher(TMainThreadDispatcher dispatcher) {
  std::lock_guard guard(dispatcherLock);
  Dispatcher() = std::move(dispatcher);
}

void CallInMainThread(const std::function<void()>& work) {
  TMainThreadDispatcher dispatcher;
  if (!IsMainThread()) {
    std::lock_guard guard(dispatcherLock);
    dispatcher = Dispatcher();
  }
  if (dispatcher)
    dispatcher(work);
  else
    work();
}

}  // namespace os

/*
 * Gives threads their kernel ids, provides a numbered mutex that reports failures as text, runs
 * threads on stacks mapped here and unmapped at join, and hands work to the main thread. TThread's
 * constructor maps the guard and stack as one block and gives pthread_create a heap copy of the
 * work, which RunWork frees. join unmaps that block once pthread_join returns. The dispatcher
 * lives in a function-local static that is read and set only under dispatcherLock.
 */
#include "platform/os/Threads.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>

namespace os {

std::uint32_t CurrentThreadId() {
  return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

bool IsMainThread() {
  // On Linux the first thread's kernel id equals the process id, so no other thread matches.
  return CurrentThreadId() == static_cast<std::uint32_t>(getpid());
}

namespace {
// Shared by every TMutex; the first one made gets id 1.
std::atomic<int> mutexCount{0};
TMainThreadDispatcher& Dispatcher() {
  static TMainThreadDispatcher dispatcher;
  return dispatcher;
}
std::mutex dispatcherLock;
}  // namespace

namespace {

void* RunWork(void* work) {
  // Takes back the heap copy the constructor made, so it is freed when the work returns.
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();  // an exception that escapes ends the program, as on a std::thread
  return nullptr;
}

}  // namespace

TThread::TThread(std::function<void()> work) {
  // The size and guard the system gives a thread made without attributes.
  pthread_attr_t defaults;
  if (int error = pthread_getattr_default_np(&defaults))
    throw std::system_error(error, std::generic_category(), "pthread_getattr_default_np");
  std::size_t size = 0, guard = 0;
  pthread_attr_getstacksize(&defaults, &size);
  pthread_attr_getguardsize(&defaults, &guard);
  pthread_attr_destroy(&defaults);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages for mmap and mprotect: with 4096-byte pages a size of 10000 becomes
  // 12288, and a guard of 0 stays 0 and maps none.
  size = (size + page - 1) / page * page;
  guard = (guard + page - 1) / page * page;

  // Taken before the stack is mapped: a shortage here leaves no mapping behind.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  void* mapping = ::mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  // The stack grows down: the guard at the mapping's start catches an overflow.
  if (guard > 0 && ::mprotect(mapping, guard, PROT_NONE) != 0) {
    const int error = errno;
    ::munmap(mapping, guard + size);
    throw std::system_error(error, std::generic_category(), "mprotect");
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, static_cast<char*>(mapping) + guard, size);
  const int error = pthread_create(&id_, &attributes, RunWork, owned.get());
  pthread_attr_destroy(&attributes);
  // On this path owned still holds the work and frees it as the exception leaves.
  if (error != 0) {
    ::munmap(mapping, guard + size);
    throw std::system_error(error, std::generic_category(), "pthread_create");
  }
  owned.release();  // the thread's now
  stack_ = mapping;
  mapped_ = guard + size;
}

TThread::~TThread() {
  if (joinable()) std::terminate();
}

TThread& TThread::operator=(TThread&& other) noexcept {
  // The other's fields are cleared so that its destructor finds it not joinable; the move
  // constructor comes through here with an empty this.
  if (joinable()) std::terminate();
  id_ = other.id_;
  stack_ = other.stack_;
  mapped_ = other.mapped_;
  other.stack_ = nullptr;
  other.mapped_ = 0;
  return *this;
}

void TThread::join() {
  if (!joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
  if (int error = pthread_join(id_, nullptr))
    throw std::system_error(error, std::generic_category(), "pthread_join");
  // Once joined the thread no longer runs on its stack.
  ::munmap(stack_, mapped_);
  stack_ = nullptr;
  mapped_ = 0;
}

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
  // Cleared before unlocking, since once unlocked another thread may lock and set its own id,
  // which this store would then erase.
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
  // On the main thread the dispatcher stays empty and the work runs at once. Elsewhere it is
  // copied under the lock and called after the lock is released, so a dispatcher waiting on the
  // main thread does not hold up SetMainThreadDispatcher.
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

#include "decoder/FFLog.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "decoder/FFFramePool.h"
#include "decoder/FFLoad.h"
#include "platform/os/Threads.h"

namespace {

// Recursive: replacing the auto-created logger runs its destructor while the lock is held.
std::recursive_mutex registryLock;
TFFLogger* registered = nullptr;
std::unique_ptr<TFFLogger> autoLogger;

// The level set in the codec library.
std::atomic<int> codecLevel{32};

// State of the callback, shared by every thread that logs. Never freed: codec threads may still
// log while the program's statics are torn down.
struct TCallbackState {
  std::mutex lock;
  std::string lastChunk;
  int repeatCount = 0;
  std::unordered_map<std::uint32_t, std::string> pending;  // per thread id
};
TCallbackState& CallbackState() {
  static auto* state = new TCallbackState;
  return *state;
}

std::string FormatV(const char* format, va_list arguments) {
  char small[2048];
  va_list attempt;
  va_copy(attempt, arguments);
  int length = std::vsnprintf(small, sizeof small, format, attempt);
  va_end(attempt);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  va_copy(attempt, arguments);
  length = std::vsnprintf(text.data(), text.size(), format, attempt);
  va_end(attempt);
  text.resize(std::max(length, 0));
  return text;
}

std::string Address(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}

const char* ItemName(const AVClass* cls, void* context) {
  return cls->item_name ? cls->item_name(context) : cls->class_name;
}

// "[parent @ address] [name @ address]" of a codec-library context.
std::string Prefix(void* context) {
  if (!context) return {};
  const AVClass* cls = *static_cast<const AVClass**>(context);
  if (!cls) return {};
  std::string prefix;
  if (cls->version > 0x320F02 && cls->parent_log_context_offset) {
    void* parent = *reinterpret_cast<void**>(static_cast<std::uint8_t*>(context) +
                                             cls->parent_log_context_offset);
    if (parent && *static_cast<const AVClass**>(parent)) {
      const AVClass* parentClass = *static_cast<const AVClass**>(parent);
      prefix.append("[").append(ItemName(parentClass, parent)).append(" @ ");
      prefix.append(Address(parent)).append("] ");
    }
  }
  prefix.append("[").append(ItemName(cls, context)).append(" @ ");
  return prefix.append(Address(context)).append("]");
}

}  // namespace

int LogLevelToAV(TLogLevel level) {
  return ((static_cast<int>(level) & 0x7F) - 1) * 8;
}

TLogLevel AVToLogLevel(int level) {
  return static_cast<TLogLevel>(std::clamp(level / 8 + 1, 0, 7));
}

int CodecLogLevel() {
  return codecLevel;
}

TFFLogger::TFFLogger() {
  std::lock_guard guard(registryLock);
  if (registered && registered->autoCreated_) autoLogger.reset();
  if (registered) throw std::logic_error("Allow creating only one instance of TFFLogger.");
  TriggerEventInMainThread = true;
  logLevel_ = AVToLogLevel(codecLevel);
  registered = this;
}

TFFLogger::~TFFLogger() {
  std::lock_guard guard(registryLock);
  if (registered == this) registered = nullptr;
}

TFFLogger* DefaultLogger() {
  std::lock_guard guard(registryLock);
  if (!registered) {
    autoLogger = std::make_unique<TFFLogger>();
    autoLogger->autoCreated_ = true;
  }
  return registered;
}

void TFFLogger::SetLogLevel(TLogLevel level) {
  if (level == logLevel_) return;
  logLevel_ = level;
  if (AVUtilLib.av_log_set_level) {
    codecLevel = LogLevelToAV(level);
    AVUtilLib.av_log_set_level(codecLevel);
  }
}

bool TFFLogger::Passes(TLogLevel level) const {
  return level <= logLevel_ || (level == TLogLevel::llVerbose && logLevel_ != TLogLevel::llQuiet);
}

void TFFLogger::Log(const TLogSender* sender, TLogLevel level, const std::string& message) {
  if (OnLog && Passes(level)) Fire(sender, os::CurrentThreadId(), level, message);
}

void TFFLogger::LogFmt(const TLogSender* sender, TLogLevel level, const char* format, ...) {
  if (!OnLog || !Passes(level)) return;
  va_list arguments;
  va_start(arguments, format);
  std::string message = FormatV(format, arguments);
  va_end(arguments);
  Fire(sender, os::CurrentThreadId(), level, message);
}

void TFFLogger::Fire(const TLogSender* sender, std::uint32_t threadId, TLogLevel level,
                     const std::string& message) {
  if (!OnLog) return;
  if (TriggerEventInMainThread)
    os::CallInMainThread([&] { OnLog(sender, threadId, level, message); });
  else
    OnLog(sender, threadId, level, message);
}

void TFFLogger::HookLog() {
  assert(AVUtilLib.av_log_set_callback && AVUtilLib.av_log_set_level);
  AVUtilLib.av_log_set_callback(LogCallback);
  codecLevel = LogLevelToAV(logLevel_);
  AVUtilLib.av_log_set_level(codecLevel);
}

namespace {

// Splits the text into the thread's finished lines; raises when there is no memory for them.
std::vector<std::string> TakeLines(std::uint32_t thread, const std::string& prefix,
                                   const std::string& text) {
  std::vector<std::string> lines;
  TCallbackState& state = CallbackState();
  std::lock_guard guard(state.lock);
  std::string& pending = state.pending[thread];
  std::string chunk = pending.empty() ? prefix + text : text;
  if (!chunk.empty() && chunk.back() == '\n' && chunk == state.lastChunk) {
    ++state.repeatCount;
    return lines;
  }
  pending += chunk;
  if (state.repeatCount > 0) {
    lines.push_back("    Last message repeated " + std::to_string(state.repeatCount) + " times");
    state.repeatCount = 0;
  }
  state.lastChunk = std::move(chunk);
  std::size_t start = 0, end;
  while ((end = pending.find('\n', start)) != std::string::npos) {
    lines.push_back(pending.substr(start, end - start));
    start = end + 1;
  }
  pending.erase(0, start);
  return lines;
}

// The thread's unfinished line, which lost a part, goes: its next line starts afresh.
void DropLine(std::uint32_t thread) noexcept {
  try {
    TCallbackState& state = CallbackState();
    std::lock_guard guard(state.lock);
    state.pending.erase(thread);
  } catch (...) {
    // Without the state there is no line to drop.
  }
}

void Deliver(std::uint32_t thread, void* context, int level, const char* format,
             va_list arguments) {
  const std::vector<std::string> lines =
      TakeLines(thread, Prefix(context), FormatV(format, arguments));
  // Delivered outside the lock, so a handler that waits for the main thread cannot hold up
  // another thread's logging.
  if (lines.empty()) return;
  TFFLogger* logger = DefaultLogger();
  for (const std::string& line : lines) {
    try {
      logger->Fire(logger, thread, AVToLogLevel(level), line);
    } catch (...) {
      // A line the handler could not take is dropped; the next ones may still fit.
    }
  }
}

// Whether a line tells of memory that could not be had ("Could not allocate memory", "Out of
// memory"). Formatted on the stack: there may be no memory for more.
bool SaysNoMemory(const char* format, va_list arguments) noexcept {
  char line[256];
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  if (length < 0) return false;
  for (char* c = line; *c; ++c)
    *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return std::strstr(line, "memory") &&
         (std::strstr(line, "alloc") || std::strstr(line, "out of") ||
          std::strstr(line, "not enough"));
}

}  // namespace

extern "C" void LogCallback(void* context, int level, const char* format,
                            va_list arguments) noexcept {
  // Higher bytes carry colour hints.
  if (level >= 0) level &= 0xFF;
  // Whatever the level shown: a codec's shortage of memory may be told only here.
  if (level <= AV_LOG_ERROR && SaysNoMemory(format, arguments))
    TFramePool::NoteLoggedShortage(context);
  if (level > codecLevel) return;
  // Called from the libraries' C code, on their threads: no exception may pass through it. A line
  // that cannot be kept (no memory for it) is dropped.
  const std::uint32_t thread = os::CurrentThreadId();
  try {
    Deliver(thread, context, level, format, arguments);
  } catch (...) {
    DropLine(thread);
  }
}

// The codec log: one logger for the decoder's own messages and the codec libraries' lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

// Common base of the decoder and the logger.
class TLogSender {
 public:
  virtual ~TLogSender() = default;
};

enum class TLogLevel : std::uint8_t {
  llQuiet,
  llPanic,
  llFatal,
  llError,
  llWarning,
  llInfo,
  llVerbose,
  llDebug
};

// The codec library counts levels in steps of 8, from -8 (quiet) to 48 (debug).
int LogLevelToAV(TLogLevel level);
TLogLevel AVToLogLevel(int level);

using TLogEvent = std::function<void(const TLogSender* Sender, std::uint32_t AThreadID,
                                     TLogLevel ALogLevel, const std::string& ALogMsg)>;

class TFFLogger : public TLogSender {
 public:
  // Only one logger may exist besides the one DefaultLogger makes, which a new one replaces;
  // a second throws std::logic_error.
  TFFLogger();
  ~TFFLogger() override;
  TFFLogger(const TFFLogger&) = delete;
  TFFLogger& operator=(const TFFLogger&) = delete;

  TLogLevel LogLevel() const { return logLevel_; }
  // Also sets the codec library's level once its log calls are bound.
  void SetLogLevel(TLogLevel level);
  bool TriggerEventInMainThread = true;
  TLogEvent OnLog;

  void Log(const TLogSender* sender, TLogLevel level, const std::string& message);
  void LogFmt(const TLogSender* sender, TLogLevel level, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Installs LogCallback and the level in the codec library.
  void HookLog();

  // Hands one message to OnLog (on the main thread when asked to).
  void Fire(const TLogSender* sender, std::uint32_t threadId, TLogLevel level,
            const std::string& message);

 private:
  bool Passes(TLogLevel level) const;
  TLogLevel logLevel_;
  bool autoCreated_ = false;
  friend TFFLogger* DefaultLogger();
};

// The registered logger; made on first use when there is none.
TFFLogger* DefaultLogger();

// The codec library's log callback. Raises nothing: a line it has no memory for is dropped.
extern "C" void LogCallback(void* context, int level, const char* format,
                            va_list arguments) noexcept;

// The codec level the callback filters against.
int CodecLogLevel();

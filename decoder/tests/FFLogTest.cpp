/*
 * Tests how codec library log output reaches the one TFFLogger. Levels are converted both ways,
 * and pieces of text are joined into whole lines per thread. Each line gets a "[class @ address]"
 * prefix for its context and for that context's parents, and repeats fold into one note. Lines
 * above the codec level are dropped, and a failing allocation drops a line without throwing. The
 * Collected fixture owns a logger whose OnLog keeps each line, with its thread and level, under a
 * mutex. Lines are fed through Emit, which calls LogCallback as the codec library would, with fake
 * contexts built by FakeClass.
 */
#include "decoder/FFLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "decoder/FFLoad.h"
#include "platform/os/Threads.h"
#include "tests/FailingAllocation.h"

namespace {

// One delivered line: the calling thread's id, the converted level and the text without its
// newline.
struct TLine {
  std::uint32_t thread;
  TLogLevel level;
  std::string text;
};

// A logger that keeps what reaches it.
class Collected : public ::testing::Test {
 protected:
  Collected() {
    logger.OnLog = [this](const TLogSender*, std::uint32_t thread, TLogLevel level,
                          const std::string& text) {
      // Lines may arrive from several threads at once, as in the per-thread test.
      std::lock_guard guard(lock);
      lines.push_back({thread, level, text});
    };
  }
  // The texts alone, in arrival order.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const TLine& line : lines) texts.push_back(line.text);
    return texts;
  }
  TFFLogger logger;
  std::mutex lock;
  std::vector<TLine> lines;
};

// A codec-library context: its first field points to its class record.
struct TFakeContext {
  const AVClass* cls;
  void* parent;
};

// item_name reads the context's first field as its class record and returns that class's name,
// which the callback puts in the prefix. A nonzero parent offset says where the parent context
// pointer lies in the context; 0 gives none.
AVClass FakeClass(const char* name, int parentOffset) {
  AVClass cls{};
  cls.class_name = name;
  cls.item_name = [](void* context) {
    return (*static_cast<const AVClass**>(context))->class_name;
  };
  cls.version = LIBAVUTIL_VERSION_INT;
  cls.parent_log_context_offset = parentOffset;
  return cls;
}

// Packs the arguments into a va_list, the form in which the codec library calls LogCallback.
void Emit(void* context, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogCallback(context, level, format, arguments);
  va_end(arguments);
}

// The address as uppercase hexadecimal, at least 8 digits, in the form the prefix must show.
std::string Hex(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}

}  // namespace

TEST(LogLevel, ConvertsBothWays) {
  struct {
    TLogLevel level;
    int codec;
  } pairs[] = {{TLogLevel::llQuiet, -8}, {TLogLevel::llPanic, 0},    {TLogLevel::llError, 16},
               {TLogLevel::llInfo, 32},  {TLogLevel::llVerbose, 40}, {TLogLevel::llDebug, 48}};
  for (const auto& p : pairs) {
    EXPECT_EQ(LogLevelToAV(p.level), p.codec);
    EXPECT_EQ(AVToLogLevel(p.codec), p.level);
  }
  // 56, above the debug value, still gives llDebug.
  EXPECT_EQ(AVToLogLevel(56), TLogLevel::llDebug);
  // -16, below the quiet value, still gives llQuiet.
  EXPECT_EQ(AVToLogLevel(-16), TLogLevel::llQuiet);
  // Values between two listed levels: -7 gives llPanic and 31 gives llWarning.
  EXPECT_EQ(AVToLogLevel(-7), TLogLevel::llPanic);
  EXPECT_EQ(AVToLogLevel(31), TLogLevel::llWarning);
}

TEST_F(Collected, LinesGetTheContextPrefixOnceAndFoldRepeats) {
  AVClass demo = FakeClass("demo", 0);
  TFakeContext context{&demo, nullptr};
  std::string prefix = "[demo @ " + Hex(&context) + "]";
  Emit(&context, AV_LOG_INFO, "half a line, ");
  // Text without a newline is held until the line is ended.
  EXPECT_TRUE(lines.empty());
  Emit(&context, AV_LOG_INFO, "then %d more\n", 2);
  for (int i = 0; i < 3; ++i) Emit(&context, AV_LOG_WARNING, "again\n");
  Emit(&context, AV_LOG_ERROR, "other\n");
  // The prefix appears once for a line built from two pieces. Three identical lines give the first
  // and a note counting the other 2.
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{prefix + "half a line, then 2 more", prefix + "again",
                                      "    Last message repeated 2 times", prefix + "other"}));
  // The repeat note arrives with the error level of the line that ended the run, not the warning
  // level of the repeats.
  EXPECT_EQ(lines[2].level, TLogLevel::llError);
  EXPECT_EQ(lines[0].level, TLogLevel::llInfo);
}

TEST_F(Collected, ParentContextComesFirst) {
  // inner's offset points at the parent field of TFakeContext, so the callback can follow child to
  // parent.
  AVClass outer = FakeClass("outer", 0), inner = FakeClass("inner", offsetof(TFakeContext, parent));
  TFakeContext parent{&outer, nullptr};
  TFakeContext child{&inner, &parent};
  Emit(&child, AV_LOG_ERROR, "lost %s\n", "sync");
  // A null context gives a line with no prefix.
  Emit(nullptr, AV_LOG_ERROR, "no context\n");
  // The parent's prefix comes first, then a space, then the child's prefix; the text follows the
  // last "]" directly.
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "[outer @ " + Hex(&parent) + "] [inner @ " + Hex(&child) + "]lost sync",
                         "no context"}));
}

TEST_F(Collected, LevelsAboveTheCodecLevelAreDropped) {
  // 32, the info level, is the codec level before any logger level is bound.
  ASSERT_EQ(CodecLogLevel(), 32);
  Emit(nullptr, AV_LOG_DEBUG, "debug %s\n", "text");
  Emit(nullptr, AV_LOG_VERBOSE, "verbose\n");
  // Colour hints in the higher bytes do not change the level.
  Emit(nullptr, AV_LOG_ERROR | AV_LOG_C(3), "coloured\n");
  // Debug and verbose lie above 32 and are dropped; only the error line passes.
  ASSERT_EQ(Texts(), std::vector<std::string>{"coloured"});
  EXPECT_EQ(lines[0].level, TLogLevel::llError);
}

// Every allocation the callback makes fails in turn, as the codec libraries log on their threads
// however little memory is left: nothing is raised into the library, the line is delivered whole
// or dropped, and the next line arrives as it should.
TEST_F(Collected, ALineWithoutMemoryIsDroppedAndTheNextArrives) {
  AVClass demo = FakeClass("demo", 0);
  TFakeContext context{&demo, nullptr};
  const std::string prefix = "[demo @ " + Hex(&context) + "]";
  // Runs once with no held text and once with a half line held, which the failing line must carry
  // if it arrives.
  for (const std::string start : {"", "half, "}) {
    // Each pass arms a later allocation to fail, until one lies past the callback's last
    // allocation.
    for (int failing = 1;; ++failing) {
      SCOPED_TRACE(start + std::to_string(failing));
      lines.clear();
      if (!start.empty()) Emit(&context, AV_LOG_ERROR, "%s", start.c_str());
      testmemory::ArmAllocations(failing);
      bool raised = false;
      try {
        Emit(&context, AV_LOG_ERROR, "lost %s\n", "sync");
      } catch (...) {
        raised = true;
      }
      // allocations is compared with failing below: fewer means the armed failure was never
      // reached.
      const int allocations = testmemory::DisarmAllocations();
      EXPECT_FALSE(raised);
      // A text of its own each time, which no repeat folds away.
      Emit(&context, AV_LOG_ERROR, "later %d\n", failing);
      std::vector<std::string> texts = Texts();
      ASSERT_FALSE(texts.empty());
      EXPECT_EQ(texts.back(), prefix + "later " + std::to_string(failing));
      texts.pop_back();
      // A failing line either did not arrive at all or arrived whole, with the held half in front.
      if (!texts.empty()) {
        EXPECT_EQ(texts, std::vector<std::string>{prefix + start + "lost sync"});
      }
      if (allocations < failing) {
        // Past the callback's last allocation: the line went through.
        EXPECT_EQ(texts.size(), 1u);
        break;
      }
    }
  }
}

TEST_F(Collected, LongMessagesArriveWhole) {
  std::string text(5000, 'x');
  // Two 5000-character pieces make a line over 10000 bytes, which must arrive untruncated and in
  // one piece.
  Emit(nullptr, AV_LOG_INFO, "%s|%s\n", text.c_str(), text.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, text + "|" + text);
}

TEST_F(Collected, EachThreadAssemblesItsOwnLine) {
  AVClass threaded = FakeClass("threaded", 0);
  TFakeContext context{&threaded, nullptr};
  std::string prefix = "[threaded @ " + Hex(&context) + "]";
  // turn forces the order a1, b1, a2, b2, so both threads hold half lines at the same time.
  std::atomic<int> turn{0};
  auto step = [&](int mine, const char* text) {
    while (turn != mine) std::this_thread::yield();
    Emit(&context, AV_LOG_INFO, "%s", text);
    ++turn;
  };
  std::uint32_t idA = 0, idB = 0;
  std::thread a([&] {
    idA = os::CurrentThreadId();
    step(0, "a1 ");
    step(2, "a2\n");
  });
  std::thread b([&] {
    idB = os::CurrentThreadId();
    step(1, "b1 ");
    step(3, "b2\n");
  });
  a.join();
  b.join();
  // Each thread's pieces make up one line, tagged with that thread's id.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, prefix + "a1 a2");
  EXPECT_EQ(lines[0].thread, idA);
  EXPECT_EQ(lines[1].text, prefix + "b1 b2");
  EXPECT_EQ(lines[1].thread, idB);
}

TEST_F(Collected, LogPassesByLevelAndVerboseUnlessQuiet) {
  // At llInfo, debug is dropped but verbose still passes.
  logger.SetLogLevel(TLogLevel::llInfo);
  logger.Log(nullptr, TLogLevel::llDebug, "debug");
  logger.Log(nullptr, TLogLevel::llVerbose, "verbose");
  logger.LogFmt(&logger, TLogLevel::llError, "error %d", 7);
  // Quiet drops everything, verbose and panic alike.
  logger.SetLogLevel(TLogLevel::llQuiet);
  logger.Log(nullptr, TLogLevel::llVerbose, "quiet verbose");
  logger.Log(nullptr, TLogLevel::llPanic, "quiet panic");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"verbose", "error 7"}));
  // A line made by Log carries the id of the thread that called it.
  EXPECT_EQ(lines[0].thread, os::CurrentThreadId());
  // Unbound, the codec library's level stays where it was.
  EXPECT_EQ(CodecLogLevel(), 32);
}

TEST_F(Collected, EventsOfOtherThreadsGoThroughTheMainThreadDispatcher) {
  int dispatched = 0;
  // Counts each dispatch and runs the work at once, on the calling thread.
  os::SetMainThreadDispatcher([&](const std::function<void()>& work) {
    ++dispatched;
    work();
  });
  logger.Log(nullptr, TLogLevel::llError, "main");
  std::thread([&] { logger.Log(nullptr, TLogLevel::llError, "worker"); }).join();
  // Only the worker's event went through the dispatcher; the main thread's was delivered directly.
  EXPECT_EQ(dispatched, 1);
  // With this off, a worker's event is delivered on the worker without dispatch.
  logger.TriggerEventInMainThread = false;
  std::thread([&] { logger.Log(nullptr, TLogLevel::llError, "direct"); }).join();
  EXPECT_EQ(dispatched, 1);
  // Clears the dispatcher so later cases deliver directly.
  os::SetMainThreadDispatcher(nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"main", "worker", "direct"}));
}

TEST(Logger, OnlyOneInstanceButTheDefaultGivesWay) {
  // With no logger made, DefaultLogger returns an automatic one, the same one on each call.
  TFFLogger* automatic = DefaultLogger();
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(DefaultLogger(), automatic);
  {
    TFFLogger mine;
    // A logger made by the caller replaces the automatic one.
    EXPECT_EQ(DefaultLogger(), &mine);
    try {
      // A second logger made while one exists throws logic_error.
      TFFLogger second;
      FAIL() << "a second logger was made";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(DefaultLogger(), &mine);
  }
  // Once the caller's logger is gone, DefaultLogger returns an instance again.
  EXPECT_NE(DefaultLogger(), nullptr);
}

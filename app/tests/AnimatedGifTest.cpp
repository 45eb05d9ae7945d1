// The animated GIF of a run, read back by an independent decoder (Pillow).
#include "app/run/AnimatedGifRun.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "app/tests/TestFolders.h"
#include "app/tests/TestIO.h"
#include "tests/FailingAllocation.h"
#include "writers/PictureIO.h"

namespace {

namespace fs = std::filesystem;

// What Pillow reads from a GIF: the screen, the loop count, and each composed frame as RGB rows.
struct TDecodedGif {
  int width = 0, height = 0, loop = -1;
  std::vector<int> durations;  // milliseconds
  std::vector<std::string> frames;
};

const char* const kReader = R"(
import sys
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
print(im.size[0], im.size[1], im.info.get("loop", -1))
for i, f in enumerate(ImageSequence.Iterator(im)):
    open(sys.argv[2] + "/frame%d.rgb" % i, "wb").write(f.convert("RGB").tobytes())
    print(f.info.get("duration", 0))  # Pillow leaves out a delay of 0
)";

TDecodedGif ReadGif(const fs::path& file, const fs::path& scratch) {
  fs::create_directories(scratch);
  const fs::path script = scratch / "read.py";
  std::ofstream(script) << kReader;
  std::istringstream out(Capture("/usr/bin/python3 '" + script.string() + "' '" + file.string() +
                                 "' '" + scratch.string() + "'"));
  TDecodedGif gif;
  out >> gif.width >> gif.height >> gif.loop;
  int duration;
  while (out >> duration) {
    gif.durations.push_back(duration);
    gif.frames.push_back(ReadAll(scratch / ("frame" + std::to_string(gif.frames.size()) + ".rgb")));
  }
  return gif;
}

using TColour = std::array<std::uint8_t, 3>;
std::set<TColour> ColoursOf(const std::string& rgb) {
  std::set<TColour> colours;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    colours.insert({std::uint8_t(rgb[i]), std::uint8_t(rgb[i + 1]), std::uint8_t(rgb[i + 2])});
  return colours;
}

// Mean absolute difference per byte.
double Distance(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(int(std::uint8_t(a[i])) - int(std::uint8_t(b[i])));
  return sum / a.size();
}

TEST(FrameDelay, TextToHundredthsAndBack) {
  struct {
    const char* text;
    int hundredths;
    const char* shown;
  } cases[] = {
      {"0.05", 5, "0.05"},    {"0.1", 10, "0.1"},    {"0", 0, "0"},        {"5", 500, "5"},
      {"abc", 10, "0.1"},     {"", 10, "0.1"},       {"1.2.3", 10, "0.1"}, {".5", 50, "0.5"},
      {"0.125", 12, "0.125"},                         // halves go to the even hundredth
      {"0.375", 38, "0.375"}, {"700", 65535, "700"},  // beyond the 16-bit field: its largest value
      {"0.80", 80, "0.8"},
  };
  for (const auto& c : cases) {
    const TFrameDelay d = FrameDelayOf(c.text);
    EXPECT_EQ(d.Hundredths, c.hundredths) << c.text;
    EXPECT_EQ(d.Text, c.shown) << c.text;
  }
}

TEST(GifQuality, ListIndexGivesReduction) {
  const TReductionMethod expected[] = {rdOctree,   rdHalftone256, rdWeb216,    rdGray256,
                                       rdSystem20, rdGray4,       rdBlackWhite};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ReductionOfQuality(i), expected[i]) << i;
  EXPECT_EQ(ReductionOfQuality(-1), rdOctree);
}

// A host that keeps every progress value.
class TRecordingHost : public TFakeHost {
 public:
  void SetProgress(int value, int maximum) override {
    TFakeHost::SetProgress(value, maximum);
    steps.push_back({value, maximum});
    pumpsAt.push_back(pumps);
  }
  std::vector<std::pair<int, int>> steps;
  std::vector<int> pumpsAt;  // messages run before each step
};

class AnimatedGifRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("animgif_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_.Mode = TOutputMode::AnimatedGif;
    settings_.VideoPath = (dir_ / "clip10.mp4").string();
    gifFile_ = dir_ / "clip10.gif";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A run over the scripted player's 8 x 6 frames.
  TRunResult RunFake(int quality, int pictures, std::string* delay = nullptr) {
    settings_.Ips = 25;
    settings_.RangeEnd = pictures * 40000;
    settings_.VideoWidth = settings_.VideoHeight = 0;  // forces the resample to 8 x 6
    settings_.OutputSize = {8, 6};
    player_.SeekTo(0);
    return RunWith(player_, quality, delay);
  }

  TRunResult RunWith(TRunPlayer& player, int quality, std::string* delay, bool dither = true) {
    TPictureSaver saver(io_, options_);
    TAnimatedGifOutput gif(
        io_, host_, {quality, dither, settings_.OutputSize.Width, settings_.OutputSize.Height});
    if (delay != nullptr) {
      gif.DelayText = [delay] { return *delay; };
      gif.SetDelayText = [delay](const std::string& t) { *delay = t; };
    }
    gif.SetBusy = [this](bool busy) { busyChanges.push_back(busy); };
    return TExtractionRun(player, saver, prompts_, host_, flags_, &gif).Run(settings_);
  }

  fs::path dir_, gifFile_;
  pic::TPictureBox view_;
  TPictureIO& io_ = ViewIO(view_);
  TSaveOptions options_;
  TRunSettings settings_;
  TFakePlayer player_{1000};
  TFakePrompts prompts_;
  TRecordingHost host_;
  TRunFlags flags_;
  std::vector<bool> busyChanges;
};

TEST_F(AnimatedGifRun, DelayEditIsReadForEveryFrameAndRewritten) {
  // Best Quality keeps the scripted frames' near colours apart, so no frame is merged away.
  std::string delay = "x";
  const TRunResult r = RunFake(0, 3, &delay);
  EXPECT_EQ(r.Written, 3);
  EXPECT_EQ(delay, "0.1");
  const TDecodedGif gif = ReadGif(gifFile_, dir_ / "read");
  EXPECT_EQ(gif.durations, (std::vector<int>{100, 100, 100}));
  EXPECT_EQ(gif.loop, 0);

  delay = "0";  // "No Time Delay"
  prompts_.answers = {TOverwriteAnswer::Yes};
  RunFake(0, 2, &delay);
  EXPECT_EQ(ReadGif(gifFile_, dir_ / "read").durations, (std::vector<int>{0, 0}));
}

TEST_F(AnimatedGifRun, ProgressOfAssemblyAndWriting) {
  const TRunResult r = RunFake(0, 4);
  ASSERT_EQ(r.Written, 4);
  // The loop's steps, then the Best Quality assembly over frames 0..3, then the writer's percent.
  const auto& s = host_.steps;
  const auto assembly = std::find(s.begin(), s.end(), std::pair{0, 3});
  ASSERT_NE(assembly, s.end());
  EXPECT_EQ(std::vector(s.begin(), assembly),
            (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_EQ(std::vector(assembly, assembly + 5),
            (std::vector<std::pair<int, int>>{{0, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(*(assembly + 5), std::pair(0, 100));
  EXPECT_EQ(s.back(), std::pair(100, 100));
  // Pending messages run once at the start and twice for every frame assembled.
  const std::size_t first = assembly - s.begin();
  EXPECT_EQ(host_.pumpsAt[first + 5] - host_.pumpsAt[first], 1 + 2 * 4);
  EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(prompts_.questions.size(), 1u);

  // The other qualities report only the writer.
  host_.steps.clear();
  host_.pumpsAt.clear();
  prompts_.answers = {TOverwriteAnswer::Yes};
  RunFake(2, 4);
  EXPECT_EQ(host_.steps[host_.steps.size() - 1], std::pair(100, 100));
  EXPECT_EQ(std::count(host_.steps.begin(), host_.steps.end(), std::pair(0, 3)), 0);
}

TEST_F(AnimatedGifRun, ExistingFileIsAskedAboutOnce) {
  for (TOverwriteAnswer answer : {TOverwriteAnswer::No, TOverwriteAnswer::Cancel}) {
    std::ofstream(gifFile_) << "keep me";
    prompts_ = {};
    prompts_.answers = {answer};
    const TRunResult r = RunFake(2, 3);
    EXPECT_EQ(ReadAll(gifFile_), "keep me");
    EXPECT_EQ(r.Written, 0);
    EXPECT_EQ(prompts_.asked.size(), 1u);
    // No counts as a skipped picture without a finished pass, so the end question comes.
    EXPECT_EQ(prompts_.questions.size(), answer == TOverwriteAnswer::No ? 1u : 0u);
    EXPECT_FALSE(flags_.Running);
  }
  prompts_ = {};
  prompts_.answers = {TOverwriteAnswer::Yes};
  const TRunResult r = RunFake(0, 3);
  EXPECT_EQ(prompts_.asked, (std::vector<std::string>{gifFile_.string()}));
  EXPECT_EQ(r.Written, 3);
  EXPECT_EQ(ReadGif(gifFile_, dir_ / "read").frames.size(), 3u);
}

TEST_F(AnimatedGifRun, CancelWritesNothing) {
  for (int quality : {0, 3}) {
    int pumps = 0;
    host_.onPump = [&] {
      if (++pumps == 4) flags_.CancelRequested = true;
    };
    const TRunResult r = RunFake(quality, 10);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_GT(r.Written, 0);
    EXPECT_FALSE(fs::exists(gifFile_));
    EXPECT_TRUE(prompts_.questions.empty());
    EXPECT_TRUE(busyChanges.empty());
    host_.onPump = nullptr;
  }
}

// A frame that cannot be made (for want of memory here) leaves no GIF: an animation lacking it is
// none of the run.
class TFailingGif : public TRunGifOutput {
 public:
  explicit TFailingGif(TRunGifOutput& inner) : inner_(inner) {}
  void Begin(int pictures, const std::string& fileName) override {
    inner_.Begin(pictures, fileName);
  }
  void AddFrame(const vcl::TBitmap& picture) override {
    if (++added_ == 2) throw std::bad_alloc();
    inner_.AddFrame(picture);
  }
  void Write(const std::string& fileName) override { inner_.Write(fileName); }
  void End() override { inner_.End(); }

 private:
  TRunGifOutput& inner_;
  int added_ = 0;
};

TEST_F(AnimatedGifRun, AFrameLostOrAFailedWriteLeavesNoGif) {
  settings_.Ips = 25;
  settings_.RangeEnd = 4 * 40000;
  settings_.OutputSize = {8, 6};
  player_.SeekTo(0);
  std::ofstream(gifFile_) << "earlier";
  prompts_.answers = {TOverwriteAnswer::Yes};
  TPictureSaver saver(io_, options_);
  TAnimatedGifOutput gif(io_, host_, {1, true, 8, 6});
  TFailingGif failing(gif);
  TRunResult r = TExtractionRun(player_, saver, prompts_, host_, flags_, &failing).Run(settings_);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(ReadAll(gifFile_), "earlier");
  EXPECT_EQ(prompts_.notices,
            (std::vector<std::string>{"          The animated GIF was not written!\rFrame 2 of 4 "
                                      "could not be kept.\rCannot allocate memory"}));
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_EQ(player_.decodes, 2);  // the run ends at the frame lost
  const std::string folder = dir_.string() + "/";

  // No frame at all: no file, only the notice.
  fs::remove(gifFile_);
  prompts_ = {};
  player_.emptyFrames = true;
  r = RunFake(0, 3);
  EXPECT_FALSE(fs::exists(gifFile_));
  EXPECT_EQ(prompts_.notices,
            (std::vector<std::string>{GifNotWrittenText(1, 3, "", kNoPictureText)}));
  EXPECT_TRUE(prompts_.questions.empty());  // nothing written: no folder to open
  player_.emptyFrames = false;

  // A file that cannot be written ends the run like any other: told, enabled, not running.
  fs::create_directories(gifFile_ / "sub");
  prompts_ = {};
  prompts_.answers = {TOverwriteAnswer::Yes};
  host_.enabledChanges.clear();
  r = RunFake(2, 2);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_TRUE(fs::is_directory(gifFile_ / "sub"));
  EXPECT_EQ(prompts_.notices,
            (std::vector<std::string>{"          The animated GIF was not written!\rFolder: " +
                                      folder + "\rIs a directory"}));
  EXPECT_TRUE(prompts_.questions.empty());
  EXPECT_EQ(host_.enabledChanges, (std::vector<bool>{false, true}));
  EXPECT_FALSE(flags_.Running);
}

// A player whose codec can give up its threads once.
struct TThreadedPlayer : TFakePlayer {
  TThreadedPlayer() : TFakePlayer(1000) {}
  bool DecodeOnOneThread() override { return std::exchange(threads, false); }
  bool threads = true;
};

// The GIF unit's out-of-memory error while a frame is added (quality 3 keeps each frame's 8-bit
// picture in memory) is a shortage of memory like any other: the run gives up the codec's
// threads and adds the frame again, and the GIF is the one written with memory enough. Where
// memory stays short, the notice tells which frame and why, and names no folder.
TEST_F(AnimatedGifRun, TheWritersShortageOfMemoryIsToldAsSuchAfterTheFrameIsTriedWithLess) {
  // The writer finds no memory for the second frame, that many times.
  struct TShortGif : TRunGifOutput {
    explicit TShortGif(TRunGifOutput& inner) : inner(inner) {}
    void Begin(int pictures, const std::string& name) override { inner.Begin(pictures, name); }
    void AddFrame(const vcl::TBitmap& picture) override {
      if (++added == 2 && failures-- > 0) {
        --added;
        throw vcl::EOutOfMemory("Failed to allocate memory for GIF DIB");
      }
      inner.AddFrame(picture);
    }
    void Write(const std::string& name) override { inner.Write(name); }
    void End() override { inner.End(); }
    TRunGifOutput& inner;
    int added = 0;
    int failures = 0;
  };
  settings_.Ips = 25;
  settings_.RangeEnd = 4 * 40000;
  settings_.OutputSize = {8, 6};
  TPictureSaver saver(io_, options_);
  TAnimatedGifOutput gif(io_, host_, {3, true, 8, 6});
  const auto run = [&](int failures) {
    prompts_ = {};
    fs::remove(gifFile_);
    TThreadedPlayer player;
    player.SeekTo(0);
    TShortGif shortGif(gif);
    shortGif.failures = failures;
    return TExtractionRun(player, saver, prompts_, host_, flags_, &shortGif).Run(settings_);
  };
  run(0);
  const std::string expected = ReadAll(gifFile_);
  ASSERT_FALSE(expected.empty());

  TRunResult r = run(1);
  EXPECT_EQ(r.Written, 4);
  EXPECT_EQ(r.Failed, 0);
  EXPECT_TRUE(ReadAll(gifFile_) == expected) << "the GIF differs from the one with memory enough";
  EXPECT_TRUE(prompts_.notices.empty()) << ::testing::PrintToString(prompts_.notices);
  EXPECT_EQ(prompts_.questions.size(), 1u);

  // Once more after the threads are given up, then the frame is lost.
  r = run(2);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_FALSE(fs::exists(gifFile_));
  EXPECT_EQ(prompts_.notices,
            (std::vector<std::string>{GifNotWrittenText(2, 4, "", "Cannot allocate memory")}));
  EXPECT_TRUE(prompts_.questions.empty());
}

// The real writer running short partway into a frame, one allocation after another in turn: the
// part of the frame already in the image goes with the failure, so the frame added again with
// less is there once and the GIF is the one written with memory enough. Each frame uses all 256
// greys, so the writer has no colour left to make a repeated frame transparent and drop it.
TEST_F(AnimatedGifRun, AFrameTheWriterRunsShortInsideIsAddedOnceWhenTriedAgain) {
  struct TGreysPlayer : TThreadedPlayer {
    bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) override {
      if (!TFakePlayer::CopyFrameAs24Bits(bitmap)) return false;
      const int frame = FrameNumberOf(bitmap);
      bitmap = vcl::TBitmap(32, 8, vcl::TPixelFormat::pf24bit);
      for (int i = 0; i < 256; ++i) {
        const auto grey = static_cast<std::uint8_t>(i * 7 + frame * 40);
        bitmap.SetPixel(i % 32, i / 32, vcl::RGB(grey, grey, grey));
      }
      return true;
    }
  };
  // The second frame's allocation number `failing` fails, once (-1: none, they are counted).
  struct TShortInside : TRunGifOutput {
    explicit TShortInside(TRunGifOutput& gif) : inner(gif) {}
    void Begin(int pictures, const std::string& name) override { inner.Begin(pictures, name); }
    void AddFrame(const vcl::TBitmap& picture) override {
      if (++added == 2) testmemory::ArmAllocations(failing);
      inner.AddFrame(picture);
      if (added == 2) counted = testmemory::DisarmAllocations();
    }
    void Write(const std::string& name) override { inner.Write(name); }
    void End() override { inner.End(); }
    TRunGifOutput& inner;
    int added = 0;
    int failing = -1;
    int counted = 0;
  };
  settings_.Ips = 25;
  settings_.RangeEnd = 4 * 40000;
  settings_.OutputSize = {32, 8};
  TPictureSaver saver(io_, options_);
  TAnimatedGifOutput gif(io_, host_, {3, true, 32, 8});
  const auto run = [&](int failing) {
    prompts_ = {};
    fs::remove(gifFile_);
    TGreysPlayer player;
    player.SeekTo(0);
    TShortInside shortGif(gif);
    shortGif.failing = failing;
    TExtractionRun(player, saver, prompts_, host_, flags_, &shortGif).Run(settings_);
    return shortGif.counted;
  };
  const int count = run(-1);
  const std::string expected = ReadAll(gifFile_);
  ASSERT_EQ(ReadGif(gifFile_, dir_ / "read").frames.size(), 4u);
  ASSERT_GT(count, 0);
  for (int failing = 1; failing <= count; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(count));
    run(failing);
    EXPECT_TRUE(prompts_.notices.empty()) << ::testing::PrintToString(prompts_.notices);
    EXPECT_TRUE(ReadAll(gifFile_) == expected)
        << ReadGif(gifFile_, dir_ / "read").frames.size() << " frames";
    if (HasFailure()) break;
  }
}

// TMPDIR for the scope.
class TTemporaryFolderAs {
 public:
  explicit TTemporaryFolderAs(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TTemporaryFolderAs() {
    if (old_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

// The names in a folder.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Best Quality keeps its frames in the temporary folder; where that folder cannot take them they
// are kept beside the GIF, and where that fails too the GIF is not written and both are named.
class GifFramesKept : public AnimatedGifRun {
 protected:
  static constexpr int kFrames = 10;

  void SetUp() override {
    AnimatedGifRun::SetUp();
    out_ = dir_ / "out";
    fs::create_directories(out_);
    settings_.ToFolder = true;
    settings_.FolderText = out_.string();
  }

  // A Best Quality run of 64 x 48 frames (9 kB each) into out_ with TMPDIR at tmp.
  TRunResult RunInto(const fs::path& tmp) {
    prompts_ = {};
    prompts_.answers = {TOverwriteAnswer::Yes};
    settings_.Ips = 25;
    settings_.RangeEnd = kFrames * 40000;
    settings_.VideoWidth = settings_.VideoHeight = 0;
    settings_.OutputSize = {64, 48};
    player_.SeekTo(0);
    TTemporaryFolderAs as(tmp);
    return RunWith(player_, 0, nullptr);
  }

  void ExpectWhole() {
    EXPECT_TRUE(prompts_.notices.empty()) << ::testing::PrintToString(prompts_.notices);
    EXPECT_EQ(prompts_.questions.size(), 1u);
    EXPECT_EQ(ReadGif(out_ / "clip10.gif", dir_ / "read").frames.size(), std::size_t{kFrames});
    EXPECT_EQ(NamesIn(out_), std::set<std::string>{"clip10.gif"});
  }

  // The earlier file as it was and the folder that failed named.
  void ExpectNone(const std::string& folder, const std::string& cause) {
    EXPECT_EQ(ReadAll(out_ / "clip10.gif"), "earlier");
    EXPECT_EQ(prompts_.notices.size(), 1u);
    if (!prompts_.notices.empty()) {
      const std::string& notice = prompts_.notices[0];
      EXPECT_EQ(notice.rfind("          The animated GIF was not written!\rFrame ", 0), 0u)
          << notice;
      EXPECT_NE(notice.find(" of " + std::to_string(kFrames) + " could not be kept."),
                std::string::npos);
      const std::string where = "\rFolder: " + folder + "\r" + cause;
      EXPECT_TRUE(notice.size() > where.size() &&
                  notice.compare(notice.size() - where.size(), where.size(), where) == 0)
          << notice;
    }
    EXPECT_TRUE(prompts_.questions.empty());
    EXPECT_FALSE(flags_.Running);
  }

  fs::path out_;
};

TEST_F(GifFramesKept, TemporaryFolderMissingAFileOrNotWritable) {
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms(0555));
  std::ofstream(dir_ / "file") << "a file";
  const std::string out = out_.string() + "/";
  struct {
    const char* name;
    fs::path tmp;
    bool outLocked;
    const char* cause;  // none: the GIF is whole
  } cases[] = {
      {"missing", dir_ / "none", false, nullptr},
      {"a plain file", dir_ / "file", false, nullptr},
      {"not writable", dir_ / "locked", false, nullptr},
      {"missing, the GIF's folder not writable", dir_ / "none", true, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(out_ / "clip10.gif") << "earlier";
    fs::permissions(out_, fs::perms(c.outLocked ? 0555 : 0755));
    {
      TNoOverride asAnyUser;  // root would write anyway
      RunInto(c.tmp);
    }
    fs::permissions(out_, fs::perms(0755));
    if (c.cause == nullptr)
      ExpectWhole();
    else
      ExpectNone(out, c.cause);
  }
}

TEST_F(GifFramesKept, TemporaryFolderFullOrReadOnly) {
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  // 64 kB take seven frames of ten.
  TSmallCard small(tmp, "64k");
  if (!small.Mounted())
    GTEST_SKIP() << "no small filesystem: mounting one takes root with the right to mount";
  std::ofstream(out_ / "clip10.gif") << "earlier";
  RunInto(tmp);
  {
    SCOPED_TRACE("full midway");
    ExpectWhole();
    EXPECT_TRUE(fs::is_empty(tmp));
  }

  ASSERT_TRUE(small.Lock(true));
  std::ofstream(out_ / "clip10.gif") << "earlier";
  RunInto(tmp);
  {
    SCOPED_TRACE("read-only");
    ExpectWhole();
  }
  ASSERT_TRUE(small.Lock(false));

  // The GIF's folder full as well: nothing written, then a run with room writes it whole.
  TSmallCard card(out_, "256k");
  ASSERT_TRUE(card.Mounted());
  std::ofstream(out_ / "clip10.gif") << "earlier";
  {
    std::ofstream filler(out_ / "filler");
    const std::string block(4096, 'x');
    while (filler << block && filler.flush()) {
    }
  }
  RunInto(tmp);
  {
    SCOPED_TRACE("both full");
    ExpectNone(out_.string() + "/", "No space left on device");
    EXPECT_EQ(NamesIn(out_), (std::set<std::string>{"clip10.gif", "filler"}));
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  fs::remove(out_ / "filler");
  RunInto(tmp);
  {
    SCOPED_TRACE("the next run, with room");
    ExpectWhole();
  }
}

// From here on this process's file systems are as one without unnamed files: an open with
// O_TMPFILE fails with EOPNOTSUPP. False where the filter cannot be set.
bool RefuseUnnamedFiles() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArgs = offsetof(seccomp_data, args);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 8),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + 2 * 8),  // openat's flags, low half
      BPF_STMT(BPF_JMP | BPF_JA, 2),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + 1 * 8),  // open's flags
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

bool HasUnnamedFiles(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// ".clip10.gif.~stillex-" and six letters or digits: the GIF's hidden name.
bool IsHiddenGifName(const std::string& name) {
  const std::string head = ".clip10.gif.~stillex-";
  return name.size() == head.size() + 6 && name.rfind(head, 0) == 0 &&
         std::all_of(name.begin() + head.size(), name.end(),
                     [](char c) { return std::isalnum(c); });
}

// A GIF killed while it is written: where the file system has unnamed files nothing of it is
// left at any time; where it has none its hidden file stays, and the next run into the folder
// removes it, never the user's own files of like names.
class GifKilled : public AnimatedGifRun {
 protected:
  // A host that stops this process for good at the writer's third step.
  class TStoppingHost : public TFakeHost {
   public:
    explicit TStoppingHost(int pipe) : pipe_(pipe) {}
    void SetProgress(int value, int maximum) override {
      TFakeHost::SetProgress(value, maximum);
      if (!writing || ++steps_ < 3) return;
      [[maybe_unused]] ssize_t told = ::write(pipe_, "w", 1);
      for (;;) ::pause();
    }
    bool writing = false;

   private:
    int pipe_;
    int steps_ = 0;
  };

  // Forks a child that writes out/clip10.gif at the quality and stops in the write; the
  // child's answer: 'w' stopped in the write, 'n' no filter for unnamed files, else it failed.
  char StartWriting(int quality, bool unnamedFiles, pid_t& child) {
    int ends[2];
    if (::pipe(ends) != 0) return 0;
    child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      if (!unnamedFiles && !RefuseUnnamedFiles()) {
        [[maybe_unused]] ssize_t told = ::write(ends[1], "n", 1);
        ::_exit(1);
      }
      try {
        TStoppingHost host(ends[1]);
        TAnimatedGifOutput gif(io_, host, {quality, true, 64, 48});
        const std::string file = (out_ / "clip10.gif").string();
        gif.Begin(kFrames, file);
        for (int k = 0; k < kFrames; ++k) {
          vcl::TBitmap frame(64, 48, vcl::TPixelFormat::pf24bit);
          frame.Fill(vcl::RGB(static_cast<std::uint8_t>(20 * k), 100, 50));
          gif.AddFrame(frame);
        }
        host.writing = true;
        gif.Write(file);
      } catch (...) {
      }
      ::_exit(1);
    }
    ::close(ends[1]);
    char answer = 0;
    if (child < 0 || ::read(ends[0], &answer, 1) != 1) answer = 0;
    ::close(ends[0]);
    return answer;
  }

  static constexpr int kFrames = 6;
  fs::path out_;
};

TEST_F(GifKilled, NothingIsLeftOrTheNextRunRemovesIt) {
  out_ = dir_ / "out";
  struct {
    const char* name;
    int quality;
    bool unnamedFiles;
  } cases[] = {
      {"Best Quality, no unnamed files", 0, false},
      {"quality 3, no unnamed files", 3, false},
      {"Best Quality", 0, true},
      {"quality 3", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unnamedFiles && !HasUnnamedFiles(dir_))
      GTEST_SKIP() << dir_ << " is on a file system without unnamed files (O_TMPFILE)";
    fs::remove_all(out_);
    fs::create_directories(out_);
    std::ofstream(out_ / "clip10.gif") << "earlier";
    pid_t child = -1;
    const char answer = StartWriting(c.quality, c.unnamedFiles, child);
    const std::set<std::string> whileWriting = NamesIn(out_);
    {
      // Another run's start while the file is written leaves it alone.
      TAnimatedGifOutput other(io_, host_, {c.quality, true, 64, 48});
      other.Begin(kFrames, (out_ / "clip10.gif").string());
      EXPECT_EQ(NamesIn(out_), whileWriting);
    }
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    if (answer == 'n') GTEST_SKIP() << "no seccomp filter here to stand for such a file system";
    ASSERT_EQ(answer, 'w');
    const std::set<std::string> left = NamesIn(out_);
    EXPECT_EQ(ReadAll(out_ / "clip10.gif"), "earlier");
    if (c.unnamedFiles) {
      EXPECT_EQ(whileWriting, std::set<std::string>{"clip10.gif"});
      EXPECT_EQ(left, std::set<std::string>{"clip10.gif"});
    } else {
      ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(left);
      EXPECT_TRUE(IsHiddenGifName(*left.begin())) << *left.begin();
      EXPECT_EQ(whileWriting, left);
    }

    // The next run into the folder: the leftover goes, the user's files of like names stay, the
    // GIF is written whole.
    const std::set<std::string> users = {".clip10.gif.backup", ".clip10.gif.frames"};
    for (const std::string& name : users) std::ofstream(out_ / name) << "the user's";
    settings_.ToFolder = true;
    settings_.FolderText = out_.string();
    prompts_ = {};
    prompts_.answers = {TOverwriteAnswer::Yes};
    const TRunResult r = RunFake(c.quality, 4);
    EXPECT_EQ(r.Written, 4);
    EXPECT_EQ(NamesIn(out_),
              (std::set<std::string>{"clip10.gif", ".clip10.gif.backup", ".clip10.gif.frames"}));
    for (const std::string& name : users) EXPECT_EQ(ReadAll(out_ / name), "the user's") << name;
    EXPECT_EQ(ReadGif(out_ / "clip10.gif", dir_ / "read").frames.size(), 4u);
    settings_.ToFolder = false;
  }
}

// Frames that need a computed palette: a colour field that drifts from frame to frame, a block
// that moves, and a repeated frame that the optimiser merges away.
vcl::TBitmap DriftingFrame(int w, int h, int k, bool fewColours) {
  vcl::TBitmap b(w, h, vcl::TPixelFormat::pf24bit);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      int r = (x * 255 / w + 7 * k) & 0xFF, g = (y * 255 / h + 3 * k) & 0xFF,
          bl = (x * y + k) & 0xFF;
      if (fewColours) r &= 0xC0, g &= 0xE0, bl &= 0xC0;
      if (x / 8 == k % 5 && y / 8 == k % 3) r = g = bl = 250;
      row[3 * x] = std::uint8_t(bl), row[3 * x + 1] = std::uint8_t(g),
              row[3 * x + 2] = std::uint8_t(r);
    }
  }
  return b;
}

std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The files as the BMP round trip of Best Quality and the per-frame reduction of the other
// qualities wrote them; the assembly may change, the bytes may not.
TEST(AnimatedGifBytes, FilesStayAsTheyWere) {
  struct {
    int quality;
    bool dither, fewColours;
    int frames;
    std::uint64_t hash;
  } cases[] = {
      {0, true, false, 9, 14131806955427653306ull},   // a palette computed over the strip
      {0, false, true, 6, 16119972748116144361ull},   // the strip's own colours
      {2, true, false, 9, 6027152195912306236ull},    // web palette, Floyd-Steinberg
      {1, false, false, 5, 14716736003807338792ull},  // halftone, nearest
  };
  const fs::path dir = fs::temp_directory_path() / ("gifbytes_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& c : cases) {
    pic::TPictureBox view;
    TPictureIO& io = ViewIO(view);
    TFakeHost host;
    const int w = 44, h = 30;
    TAnimatedGifOutput gif(io, host, {c.quality, c.dither, w, h});
    const fs::path file = dir / "pin.gif";
    gif.Begin(c.frames, file.string());
    for (int k = 0; k < c.frames; ++k)
      gif.AddFrame(DriftingFrame(w, h, k == 3 ? 2 : k, c.fewColours));
    gif.Write(file.string());
    gif.End();
    EXPECT_EQ(Fnv1a(ReadAll(file)), c.hash) << c.quality << " " << c.frames;
  }
  fs::remove_all(dir);
}

// More of the files as they were written with every Best Quality frame held until the end: one
// and two frames, sizes that are not multiples of 16, gray pictures, and the other qualities'
// reductions and ditherers.
TEST(AnimatedGifBytes, StreamedFilesStayAsTheyWere) {
  enum { kDrift, kFew, kGray };
  struct {
    int quality;
    bool dither;
    int w, h, frames, kind;
    std::uint64_t hash;
  } cases[] = {
      {0, false, 17, 9, 1, kDrift, 16891995768414035306ull},
      {0, true, 17, 9, 2, kDrift, 9179635334128059237ull},
      {0, false, 1, 1, 2, kDrift, 5281531669238376875ull},
      {0, true, 97, 55, 4, kDrift, 3992874815638111525ull},
      {0, false, 33, 21, 5, kFew, 10991625701643332309ull},
      {0, true, 16, 16, 3, kGray, 4362827395915565714ull},
      {3, false, 17, 9, 2, kDrift, 5307372749008000621ull},
      {4, true, 33, 21, 1, kDrift, 15722678038390779221ull},
      {5, true, 97, 55, 3, kDrift, 17979946272625551261ull},
      {6, true, 33, 21, 3, kDrift, 988111762873435619ull},
  };
  const fs::path dir = fs::temp_directory_path() / ("gifbytes2_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& c : cases) {
    pic::TPictureBox view;
    TFakeHost host;
    TAnimatedGifOutput gif(ViewIO(view), host, {c.quality, c.dither, c.w, c.h});
    const fs::path file = dir / "pin.gif";
    gif.Begin(c.frames, file.string());
    for (int k = 0; k < c.frames; ++k) {
      vcl::TBitmap frame = DriftingFrame(c.w, c.h, k == 3 ? 2 : k, c.kind == kFew);
      for (int y = 0; c.kind == kGray && y < c.h; ++y)
        for (std::uint8_t* p = frame.ScanLine(y); p < frame.ScanLine(y) + 3 * c.w; p += 3)
          p[1] = p[2] = p[0];
      gif.AddFrame(frame);
    }
    gif.Write(file.string());
    gif.End();
    EXPECT_EQ(Fnv1a(ReadAll(file)), c.hash)
        << c.quality << " " << c.dither << " " << c.w << "x" << c.h << " " << c.frames;
  }
  fs::remove_all(dir);
}

// The real decoder over the fixture, every quality with and without dithering.
class AnimatedGifOnVideo : public AnimatedGifRun {
 protected:
  void SetUp() override {
    AnimatedGifRun::SetUp();
    video_ = dir_ / "clip10.mp4";
    fs::copy_file(fs::path(STILLEX_FIXTURE_DIR) / "clip10.mp4", video_);
    videoPlayer_.AppFolder = dir_.string() + "/";
    ASSERT_EQ(videoPlayer_.OpenVideo(video_.string()), TOpenResult::Opened);
    settings_.VideoPath = video_.string();
    settings_.Ips = 2;
    settings_.RangeStart = 0;
    settings_.RangeEnd = 2000000;
    settings_.VideoWidth = videoPlayer_.VideoWidth;
    settings_.VideoHeight = videoPlayer_.VideoHeight;
  }

  TDecodedGif RunVideo(int quality, bool dither, int width, int height, const std::string& name) {
    fs::remove(gifFile_);
    settings_.OutputSize = {width, height};
    videoPlayer_.SeekTo(0);
    TPlayerRunSource source(videoPlayer_);
    std::string delay = "0.05";
    const TRunResult r = RunWith(source, quality, &delay, dither);
    EXPECT_EQ(r.Written, 4) << name;
    EXPECT_EQ(r.Failed, 0) << name;
    return ReadGif(gifFile_, dir_ / name);
  }

  std::string Reference(int halfSeconds) {
    return Capture("ffmpeg -nostdin -loglevel error -ss " + std::to_string(halfSeconds * 0.5) +
                   " -i '" + video_.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  }

  fs::path video_;
  TPlayer videoPlayer_{std::make_unique<FFVideoDecoder>()};
};

bool IsGray(const TColour& c) {
  return c[0] == c[1] && c[1] == c[2];
}

TEST_F(AnimatedGifOnVideo, EveryQualityAndDither) {
  struct {
    int quality;
    double closeness;  // the largest mean difference from the video frame
    std::function<bool(const std::set<TColour>&)> palette;
  } cases[] = {
      {0, 8, [](const auto& c) { return c.size() <= 256; }},
      {1, 30, [](const auto& c) { return c.size() <= 256; }},
      {2, 30,
       [](const auto& c) {
         return std::all_of(c.begin(), c.end(), [](const TColour& k) {
           return k[0] % 51 == 0 && k[1] % 51 == 0 && k[2] % 51 == 0;
         });
       }},
      {3, 1e9,
       [](const auto& c) { return c.size() <= 256 && std::all_of(c.begin(), c.end(), IsGray); }},
      {4, 1e9, [](const auto& c) { return c.size() <= 20; }},
      {5, 1e9,
       [](const auto& c) { return c.size() <= 4 && std::all_of(c.begin(), c.end(), IsGray); }},
      {6, 1e9,
       [](const auto& c) {
         return std::all_of(c.begin(), c.end(), [](const TColour& k) {
           return k == TColour{0, 0, 0} || k == TColour{255, 255, 255};
         });
       }},
  };
  std::vector<std::string> references;
  for (int i = 0; i < 4; ++i) references.push_back(Reference(i));
  for (const auto& c : cases) {
    std::map<bool, std::vector<std::string>> byDither;
    for (bool dither : {false, true}) {
      const std::string name = "q" + std::to_string(c.quality) + (dither ? "d" : "n");
      const TDecodedGif gif = RunVideo(c.quality, dither, 320, 240, name);
      EXPECT_EQ(gif.width, 320) << name;
      EXPECT_EQ(gif.height, 240) << name;
      EXPECT_EQ(gif.loop, 0) << name;
      EXPECT_EQ(gif.durations, (std::vector<int>{50, 50, 50, 50})) << name;
      ASSERT_EQ(gif.frames.size(), 4u) << name;
      std::set<TColour> all;
      for (int i = 0; i < 4; ++i) {
        const std::set<TColour> colours = ColoursOf(gif.frames[i]);
        all.insert(colours.begin(), colours.end());
        EXPECT_TRUE(c.palette(colours)) << name << " frame " << i;
        EXPECT_LT(Distance(gif.frames[i], references[i]), c.closeness) << name << " frame " << i;
      }
      // Best Quality: every frame takes its colours from one common set.
      if (c.quality == 0) {
        EXPECT_LE(all.size(), 256u) << name;
      }
      byDither[dither] = gif.frames;
    }
    // Dithering changes the pictures (Best Quality keeps the palette of its BMP pass).
    if (c.quality != 0) {
      EXPECT_NE(byDither[false], byDither[true]) << c.quality;
    }
  }
}

// Frames moved beside the GIF when the temporary folder fills midway are the video's frames,
// the first ones moved as well as the later ones written there. Both folders are in memory:
// where the GIF's folder were on a disk, the frames would go there from the start.
TEST_F(AnimatedGifOnVideo, FramesMovedBesideTheGifAreTheVideosFrames) {
  const fs::path out = dir_ / "out", tmp = dir_ / "tmp";
  fs::create_directories(out);
  fs::create_directories(tmp);
  TSmallCard beside(out, "16m");
  if (!beside.Mounted())
    GTEST_SKIP() << "no small filesystem: mounting one takes root with the right to mount";
  TSmallCard small(tmp, "512k");
  ASSERT_TRUE(small.Mounted());
  settings_.ToFolder = true;
  settings_.FolderText = out.string();
  gifFile_ = out / "clip10.gif";
  // Room for some of the four frames but not for all.
  struct statvfs room {};
  ASSERT_EQ(::statvfs(tmp.c_str(), &room), 0);
  const std::uint64_t frameBytes = 320 * 240 * 3, capacity = room.f_blocks * room.f_frsize;
  ASSERT_GE(capacity, frameBytes);
  ASSERT_LT(capacity, 4 * frameBytes);
  TDecodedGif gif;
  {
    TTemporaryFolderAs as(tmp);
    gif = RunVideo(0, true, 320, 240, "moved");
  }
  EXPECT_TRUE(fs::is_empty(tmp));
  ASSERT_EQ(gif.frames.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_LT(Distance(gif.frames[i], Reference(i)), 8) << "frame " << i;
}

TEST_F(AnimatedGifOnVideo, FramesHaveTheOutputSize) {
  for (int quality : {0, 1}) {
    const TDecodedGif gif = RunVideo(quality, true, 161, 97, "small" + std::to_string(quality));
    EXPECT_EQ(gif.width, 161);
    EXPECT_EQ(gif.height, 97);
    ASSERT_EQ(gif.frames.size(), 4u);
    for (const std::string& f : gif.frames) EXPECT_EQ(f.size(), 161u * 97 * 3);
  }
}

}  // namespace

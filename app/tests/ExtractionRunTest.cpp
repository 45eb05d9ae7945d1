#include "app/run/ExtractionRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "app/run/MemoryRoom.h"
#include "app/tests/RunFakes.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class ExtractionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("run_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings.VideoPath = (dir_ / "clip10.mp4").string();
    settings.RangeEnd = 10000000;
    settings.VideoWidth = 8;
    settings.VideoHeight = 6;
    settings.OutputSize = {8, 6};
  }
  void TearDown() override { fs::remove_all(dir_); }

  TRunResult Run() {
    player.SeekTo(settings.RangeStart);  // the main window shows the range start first
    TExtractionRun run(player, saver, prompts, host, flags);
    return run.Run(settings);
  }
  std::vector<std::string> SavedNames() const {
    std::vector<std::string> names;
    for (const auto& s : saver.saved) names.push_back(fs::path(s.name).filename().string());
    return names;
  }
  std::vector<int> SavedFrames() const {
    std::vector<int> frames;
    for (const auto& s : saver.saved) frames.push_back(s.frame);
    return frames;
  }

  fs::path dir_;
  TRunSettings settings;
  TFakePlayer player{250};
  TFakeSaver saver;
  TFakePrompts prompts;
  TFakeHost host;
  TRunFlags flags;
};

TEST(RunNames, PaddingFolderAndBase) {
  const struct {
    int index, count;
    const char* video;
    const char* name;
  } cases[] = {{0, 9, "/v/clip.avi", "/out/clip0.jpg"},
               {8, 9, "/v/clip.avi", "/out/clip8.jpg"},
               {0, 10, "/v/clip.avi", "/out/clip00.jpg"},
               {9, 10, "/v/clip.avi", "/out/clip09.jpg"},
               {0, 100, "/v/clip.avi", "/out/clip000.jpg"},
               {99, 100, "/v/clip.avi", "/out/clip099.jpg"},
               {249, 250, "/v/clip.avi", "/out/clip249.jpg"},
               {3, 10, "/v/clip.part1.avi", "/out/clip.part103.jpg"},
               {3, 10, "/v.d/noext", "/out/noext03.jpg"}};
  for (const auto& c : cases)
    EXPECT_EQ(PictureFileName("/out", c.video, c.index, c.count, "jpg"), c.name);
  EXPECT_EQ(PictureFileName("/out/", "/v/a.b.mp4", 1, 2, "png"), "/out/a.b1.png");

  TRunSettings s;
  s.VideoPath = "/home/u/My Videos/clip.mp4";
  EXPECT_EQ(OutputFolder(s), "/home/u/My Videos/");
  s.ToFolder = true;
  s.FolderText = "/tmp/out";
  EXPECT_EQ(OutputFolder(s), "/tmp/out/");
  const char* extensions[] = {"jpg", "bmp", "gif", "tga", "tif", "pcx", "png", "ico"};
  for (int i = 0; i < std::ssize(extensions); ++i) EXPECT_EQ(SerialExtension(i), extensions[i]);
}

TEST_F(ExtractionRun, OnePerSecondTakesTheFrameAtEachSecondBesideTheVideo) {
  const TRunResult r = Run();
  EXPECT_EQ(r.ExtractCount, 10);
  EXPECT_EQ(r.Written, 10);
  EXPECT_EQ(SavedNames(),
            (std::vector<std::string>{
                "clip1000.jpg", "clip1001.jpg", "clip1002.jpg", "clip1003.jpg", "clip1004.jpg",
                "clip1005.jpg", "clip1006.jpg", "clip1007.jpg", "clip1008.jpg", "clip1009.jpg"}));
  EXPECT_EQ(SavedFrames(), (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
  EXPECT_EQ(saver.extensions[0], ".jpg");
  EXPECT_EQ(player.seeks, 1);  // forward decoding only
  EXPECT_EQ(host.progress, 10);
  EXPECT_EQ(host.progressMax, 10);
  EXPECT_TRUE(r.EndQuestionAsked);
  EXPECT_TRUE(prompts.notices.empty());
  EXPECT_FALSE(flags.Running);
  EXPECT_EQ(host.enabledChanges, (std::vector<bool>{false, true}));
}

TEST_F(ExtractionRun, CountsPadTheNames) {
  const struct {
    double ips;
    std::int64_t end;
    int count;
    const char* first;
    const char* last;
  } cases[] = {{1, 9000000, 9, "clip100.jpg", "clip108.jpg"},
               {1, 10000000, 10, "clip1000.jpg", "clip1009.jpg"},
               {10, 10000000, 100, "clip10000.jpg", "clip10099.jpg"}};
  for (const auto& c : cases) {
    saver.saved.clear();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    settings.Ips = c.ips;
    settings.RangeEnd = c.end;
    EXPECT_EQ(Run().ExtractCount, c.count);
    ASSERT_EQ(static_cast<int>(saver.saved.size()), c.count);
    EXPECT_EQ(SavedNames().front(), c.first);
    EXPECT_EQ(SavedNames().back(), c.last);
  }
}

TEST_F(ExtractionRun, TwentyFivePerSecondOverTwoSecondsTakesEveryFrame) {
  settings.Ips = 25;
  settings.RangeStart = 3000000;
  settings.RangeEnd = 5000000;
  const TRunResult r = Run();
  EXPECT_EQ(r.ExtractCount, 50);
  std::vector<int> expected;
  for (int f = 75; f < 125; ++f) expected.push_back(f);
  EXPECT_EQ(SavedFrames(), expected);
}

TEST_F(ExtractionRun, AboveTheFrameRateFramesRepeatAndTheCountIsKept) {
  // The 25 per second frames are 40 ms apart; picture i shows the first frame at or after i
  // steps, so some frames serve two pictures.
  for (double ips : {30.0, 50.0, 60.0}) {
    settings.Ips = ips;
    settings.RangeStart = 1000000;
    settings.RangeEnd = 2500000;
    saver.saved.clear();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    const TRunResult r = Run();
    std::vector<int> expected;
    for (int i = 0; i < r.ExtractCount; ++i)
      expected.push_back(static_cast<int>((PictureTime(settings, i) + 39999) / 40000));
    EXPECT_EQ(r.ExtractCount, std::nearbyint(1.5 * ips)) << ips;
    EXPECT_EQ(SavedFrames(), expected) << ips;
  }
}

TEST_F(ExtractionRun, SlowRatesSeekInsteadOfDecodingThrough) {
  settings.Ips = 0.25;
  settings.RangeEnd = 8000000;
  const TRunResult r = Run();
  EXPECT_EQ(r.ExtractCount, 2);
  EXPECT_EQ(SavedFrames(), (std::vector<int>{0, 100}));
  EXPECT_EQ(player.seeks, 1 + 2);  // the start, then one per step
  // 0.3 is still a seek, anything above decodes forward.
  const struct {
    double ips;
    std::vector<int> frames;
    int seeks;
  } cases[] = {{0.3, {0, 84}, 3}, {0.5, {0, 50, 100, 150}, 1}};
  for (const auto& c : cases) {
    settings.Ips = c.ips;
    player.seeks = 0;
    saver.saved.clear();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    Run();
    EXPECT_EQ(SavedFrames(), c.frames) << c.ips;
    EXPECT_EQ(player.seeks, c.seeks) << c.ips;
  }
}

TEST_F(ExtractionRun, WithoutTimeStampsTheDecodeClockCounts) {
  player.noTimeStamps = true;
  settings.Ips = 5;
  settings.RangeEnd = 1000000;
  Run();
  EXPECT_EQ(SavedFrames(), (std::vector<int>{0, 5, 10, 15, 20}));
}

TEST_F(ExtractionRun, ResamplesOnlyWhenTheSizeDiffers) {
  settings.RangeEnd = 2000000;
  Run();
  EXPECT_EQ(saver.sizes[0], (std::pair<int, int>{8, 6}));
  settings.OutputSize = {5, 3};
  saver.sizes.clear();
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  Run();
  EXPECT_EQ(saver.sizes[0], (std::pair<int, int>{5, 3}));
}

TEST_F(ExtractionRun, RangeEndBeforeTheCountEndsTheRunEarly) {
  TFakePlayer shortVideo(60);  // 2.4 s of frames in a 10 s range
  TExtractionRun run(shortVideo, saver, prompts, host, flags);
  shortVideo.SeekTo(0);
  settings.Ips = 1;
  const TRunResult r = run.Run(settings);
  // The last frame repeats until the count ends the loop.
  EXPECT_EQ(SavedFrames(), (std::vector<int>{0, 25, 50, 59, 59, 59, 59, 59, 59, 59}));
  EXPECT_EQ(r.Written, 10);
  // A range that ends between two steps stops at the range-end test.
  saver.saved.clear();
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  settings.RangeEnd = 2400000;
  settings.Ips = 0.5;
  player.SeekTo(0);
  const TRunResult one = TExtractionRun(player, saver, prompts, host, flags).Run(settings);
  EXPECT_EQ(one.ExtractCount, 1);
  EXPECT_EQ(one.Written, 1);
}

TEST_F(ExtractionRun, OverwriteAnswers) {
  settings.RangeEnd = 5000000;
  for (int i = 0; i < 5; ++i)
    std::ofstream(dir_ / ("clip10" + std::to_string(i) + ".jpg")) << "old";
  // No keeps the file and the next picture is still the next second; Yes overwrites;
  // Yes to all stops the questions.
  prompts.answers = {TOverwriteAnswer::No, TOverwriteAnswer::Yes, TOverwriteAnswer::YesToAll};
  const TRunResult r = Run();
  EXPECT_EQ(prompts.asked.size(), 3u);
  EXPECT_EQ(ReadAll(dir_ / "clip100.jpg"), "old");
  EXPECT_EQ(SavedNames(),
            (std::vector<std::string>{"clip101.jpg", "clip102.jpg", "clip103.jpg", "clip104.jpg"}));
  EXPECT_EQ(SavedFrames(), (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(r.Skipped, 1);
  EXPECT_TRUE(r.EndQuestionAsked);

  // Yes to all lasts for that run only.
  prompts.asked.clear();
  prompts.answers = {TOverwriteAnswer::Cancel};
  saver.saved.clear();
  const TRunResult c = Run();
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_TRUE(saver.saved.empty());
  EXPECT_EQ(c.Skipped, 1);
  EXPECT_FALSE(c.Cancelled);
  // Cancelled at the first question: no pass ended, one skipped, so the question is asked.
  EXPECT_TRUE(c.EndQuestionAsked);
}

TEST_F(ExtractionRun, EveryPictureSkippedAsksNothingAtTheEnd) {
  settings.RangeEnd = 3000000;
  for (int i = 0; i < 3; ++i)
    std::ofstream(dir_ / ("clip10" + std::to_string(i) + ".jpg")) << "old";
  const TRunResult r = Run();  // a closed box answers No
  EXPECT_EQ(r.Skipped, 3);
  EXPECT_TRUE(saver.saved.empty());
  EXPECT_FALSE(r.EndQuestionAsked);
  EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(ExtractionRun, EndQuestionOpensTheFolderOnOk) {
  settings.RangeEnd = 2000000;
  prompts.questionAnswer = true;
  Run();
  ASSERT_EQ(prompts.questions.size(), 1u);
  EXPECT_EQ(prompts.questions[0],
            "                 Generation process finish!\r"
            "         Do you want to open destination folder?");
  EXPECT_EQ(host.opened, (std::vector<std::string>{dir_.string() + "/"}));
  prompts.questionAnswer = false;
  host.opened.clear();
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
  Run();
  EXPECT_TRUE(host.opened.empty());
}

TEST_F(ExtractionRun, CancelDuringTheRunEndsItWithoutTheEndQuestion) {
  int pumps = 0;
  host.onPump = [&] {
    if (++pumps == 4) flags.CancelRequested = true;  // Start or close pressed meanwhile
    EXPECT_TRUE(flags.Running);
  };
  const TRunResult r = Run();
  EXPECT_TRUE(r.Cancelled);
  EXPECT_LT(saver.saved.size(), 10u);
  EXPECT_FALSE(saver.saved.empty());
  EXPECT_TRUE(prompts.questions.empty());
  EXPECT_TRUE(prompts.notices.empty());
  EXPECT_TRUE(host.enabledChanges.empty());
  EXPECT_FALSE(flags.Running);
}

TEST_F(ExtractionRun, FailuresAreCountedAndTold) {
  settings.RangeEnd = 5000000;
  saver.failOn = [](int n) { return n == 1 || n == 3; };
  prompts.questionAnswer = false;
  const TRunResult r = Run();
  EXPECT_EQ(r.Written, 3);
  EXPECT_EQ(r.Failed, 2);
  // The folder and the system's cause of the first failure, once.
  EXPECT_EQ(prompts.notices,
            (std::vector<std::string>{"          2 pictures could not be written!\r"
                                      "Folder: " +
                                      dir_.string() + "/\rPermission denied"}));
  EXPECT_TRUE(r.EndQuestionAsked);
}

TEST(RunTexts, TheNoticeNamesTheFolderAndTheCause) {
  const struct {
    const char* what;
    const char* cause;
  } causes[] = {
      {"Cannot write file \"/m/a \". b.bmp\". No space left on device", "No space left on device"},
      {"Cannot create file \"/m/x.jpg\". Permission denied", "Permission denied"},
      {"Cannot save file \"/m/x.ico\". An icon image is 1 x 1 to 256 x 256 pixels",
       "An icon image is 1 x 1 to 256 x 256 pixels"},
      {"Error on creating PNG", "Error on creating PNG"},  // names no file: the cause itself
  };
  for (const auto& c : causes)
    EXPECT_EQ(FailureCause(std::runtime_error(c.what)), c.cause) << c.what;
  // A system error tells its code's message, not the text around the files it names.
  const fs::filesystem_error renamed("cannot rename", "/m/.a.gif.x", "/m/a.gif",
                                     std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(FailureCause(renamed), "Is a directory");
  // No memory reads as the system says it, not as the library's type.
  EXPECT_EQ(FailureCause(std::bad_alloc()), std::generic_category().message(ENOMEM));
  EXPECT_EQ(NotWrittenText(1, "/media/usb/out/", "No space left on device"),
            "          1 picture could not be written!\rFolder: /media/usb/out/\r"
            "No space left on device");
  EXPECT_EQ(NotWrittenText(3, "/out/", ""),
            "          3 pictures could not be written!\rFolder: /out/");
  // A folder too long for the box keeps its end, cut between characters.
  EXPECT_EQ(
      NotWrittenText(2, "/home/zoé/Vidéos/Plage à Sète, étés 2024/photos/", "Disk quota exceeded"),
      "          2 pictures could not be written!\rFolder: .../Vidéos/Plage à Sète, étés "
      "2024/photos/\r"
      "Disk quota exceeded");
}

TEST_F(ExtractionRun, NoFrameIsNoPicture) {
  settings.RangeEnd = 3000000;
  player.emptyFrames = true;
  saver.Picture() = vcl::TBitmap(8, 6, vcl::TPixelFormat::pf24bit);  // an earlier picture
  const TRunResult r = Run();
  EXPECT_TRUE(saver.saved.empty());
  EXPECT_EQ(r.Failed, 3);
  EXPECT_EQ(prompts.notices.size(), 1u);
  // Nothing was written: no folder to offer.
  EXPECT_FALSE(r.EndQuestionAsked);
  EXPECT_TRUE(prompts.questions.empty());
}

// A decoder that runs out of memory: decoding fails from its decode number failAt on, and each of
// its first shortSeeks seeks stops at the frame before its target, short of memory too, until a
// seek starts afresh. Its codec's threads can be given up once.
class TShortOfMemoryPlayer : public TFakePlayer {
 public:
  TShortOfMemoryPlayer() : TFakePlayer(250) {}
  bool Decode() override {
    if (short_ || ++counted_ == failAt) {
      short_ = true;
      return false;
    }
    return TFakePlayer::Decode();
  }
  bool SeekTo(std::int64_t t) override {
    short_ = false;
    if (shortSeeks-- <= 0) return TFakePlayer::SeekTo(t);
    TFakePlayer::SeekTo(t - FrameDuration());
    short_ = true;
    return true;
  }
  bool ShortOfMemory() override { return short_; }
  bool DecodeOnOneThread() override { return std::exchange(threads_, false); }
  int failAt = -1;
  int shortSeeks = 0;

 private:
  bool short_ = false;
  int counted_ = 0;
  bool threads_ = true;
};

// Short of memory on the way to picture 1, the run gives up the codec's threads and seeks back to
// the picture's time. A seek that stops short leaves an earlier frame: it is never saved as the
// picture. With nothing more to give up, the pictures left are failures, told in the system's
// words.
TEST_F(ExtractionRun, AFrameShortOfMemoryIsNeverSavedAsThePicture) {
  const struct {
    int shortSeeks;
    std::vector<int> frames;
    int failed;
  } cases[] = {{1, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225}, 0}, {2, {0}, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortSeeks);
    saver.saved.clear();
    prompts.notices.clear();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    TShortOfMemoryPlayer shortPlayer;
    shortPlayer.SeekTo(0);  // its first decode, as the main window shows the range start
    shortPlayer.failAt = 12;
    shortPlayer.shortSeeks = c.shortSeeks;
    TExtractionRun run(shortPlayer, saver, prompts, host, flags);
    const TRunResult r = run.Run(settings);
    EXPECT_EQ(SavedFrames(), c.frames);
    EXPECT_EQ(r.Written, static_cast<int>(c.frames.size()));
    EXPECT_EQ(r.Failed, c.failed);
    if (c.failed > 0) {
      EXPECT_EQ(prompts.notices, (std::vector<std::string>{NotWrittenText(
                                     c.failed, dir_.string() + "/", MemoryShortageText())}));
    } else {
      EXPECT_TRUE(prompts.notices.empty());
    }
  }
}

// An animated GIF whose next frame cannot be reached for want of memory lacks that frame: it is
// not written, and the notice says which frame and why.
TEST_F(ExtractionRun, AnAnimationWhoseNextFrameFindsNoMemoryIsNotWritten) {
  struct TCountingGif : TRunGifOutput {
    void Begin(int, const std::string&) override {}
    void AddFrame(const vcl::TBitmap&) override { ++frames; }
    void Write(const std::string&) override { written = true; }
    void End() override {}
    int frames = 0;
    bool written = false;
  } gif;
  settings.Mode = TOutputMode::AnimatedGif;
  TShortOfMemoryPlayer shortPlayer;
  shortPlayer.SeekTo(0);
  shortPlayer.failAt = 12;
  shortPlayer.shortSeeks = 2;
  TExtractionRun run(shortPlayer, saver, prompts, host, flags, &gif);
  const TRunResult r = run.Run(settings);
  EXPECT_EQ(gif.frames, 1);
  EXPECT_FALSE(gif.written);
  EXPECT_EQ(
      prompts.notices,
      (std::vector<std::string>{GifNotWrittenText(2, r.ExtractCount, "", MemoryShortageText())}));
  EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(ExtractionRun, StartChecksOfTheDestination) {
  settings.ToFolder = true;
  settings.FolderText = "";
  TRunResult r = Run();
  EXPECT_FALSE(r.Started);
  EXPECT_EQ(prompts.notices, (std::vector<std::string>{"          Please select output folder!"}));
  EXPECT_FALSE(flags.Running);

  settings.FolderText = (dir_ / "missing" / "deeper").string();  // only one level is made
  prompts.notices.clear();
  r = Run();
  EXPECT_FALSE(r.Started);
  EXPECT_EQ(prompts.notices,
            (std::vector<std::string>{"          Error! current path is disabled!"}));

  settings.FolderText = (dir_ / "made").string();
  settings.RangeEnd = 1000000;
  prompts.notices.clear();
  r = Run();
  EXPECT_TRUE(r.Started);
  EXPECT_TRUE(fs::exists(dir_ / "made" / "clip100.jpg"));
}

TEST_F(ExtractionRun, NothingToDoForAnEmptyRange) {
  settings.RangeEnd = 0;
  const TRunResult r = Run();
  EXPECT_EQ(r.ExtractCount, 0);
  EXPECT_TRUE(saver.saved.empty());
  EXPECT_FALSE(r.EndQuestionAsked);
}

}  // namespace

// Saving on worker threads changes nothing a user can see: the same files with the same bytes,
// the same record for later saves, questions, failures and cancel as on the run's own thread.
#include "app/run/ExtractionRunWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/run/MemoryRoom.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "app/tests/TestIO.h"
#include "platform/os/FilesAtomic.h"
#include "platform/os/tests/SmallDisk.h"

namespace {

namespace fs = std::filesystem;

// A saver whose "record" is the name of the last file it saved; saves of early pictures take
// longer, so workers finish them out of order.
class TSlowSaver : public TRunSaver {
 public:
  explicit TSlowSaver(std::vector<std::string>* takenBack = nullptr) : takenBack_(takenBack) {}
  vcl::TBitmap& Picture() override { return picture_; }
  void Save(const std::string& fileName, const std::string&) override {
    const int n = FrameNumberOf(picture_);
    std::this_thread::sleep_for(std::chrono::milliseconds(n % 3 == 0 ? 20 : 1));
    if (n == 7) throw std::runtime_error("Disk full");
    record_ = fileName;
  }
  std::unique_ptr<TRunSaver> Clone(const std::string&) override {
    return std::make_unique<TSlowSaver>();
  }
  void CopyRecordTo(TRunSaver& other) const override {
    auto& to = static_cast<TSlowSaver&>(other);
    to.record_ = record_;
    if (to.takenBack_ != nullptr) to.takenBack_->push_back(record_);
  }

 private:
  vcl::TBitmap picture_;
  std::string record_;
  std::vector<std::string>* takenBack_;
};

// The bytes the process has mapped as data (VmData), what RLIMIT_DATA and so the run's memory
// ceiling count.
std::int64_t MappedData() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmData:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
  return -1;
}

// A run short of memory ends its threads and goes on in the room they took. The system keeps the
// stacks of ended threads mapped for the threads to come, and a mapped stack counts as data
// however little of it was touched: the run's threads give theirs back when they end.
TEST(RunThreads, AThreadsStackNoLongerCountsAsDataOnceItEnded) {
  pthread_attr_t defaults;
  ASSERT_EQ(pthread_getattr_default_np(&defaults), 0);
  std::size_t stack = 0;
  pthread_attr_getstacksize(&defaults, &stack);
  pthread_attr_destroy(&defaults);
  constexpr int kThreads = 4;  // stacks the system would keep (it keeps up to 40 MB of them)
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool end = false;
  std::vector<decltype(StartThread({}))> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.push_back(StartThread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return end; });
    }));
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started == kThreads; });
    end = true;
  }
  const std::int64_t running = MappedData();
  ASSERT_GT(running, 0);
  changed.notify_all();
  for (auto& thread : threads) thread.join();
  EXPECT_LE(MappedData(), running - kThreads * static_cast<std::int64_t>(stack) / 2);
}

TEST(RunSaveWorkers, SavesAreTakenBackInTheOrderHandedOver) {
  std::vector<std::string> takenBack;
  TSlowSaver home(&takenBack);
  TRunSaveWorkers workers(home, ".jpg", 3);
  ASSERT_FALSE(workers.Empty());
  int savedHere = 0;
  for (int n = 0; n < 12; ++n) {
    // After the failed save no slot is given: the caller saves the rest itself.
    TRunSaver* slot = workers.FreeSlot();
    TRunSaver& target = slot != nullptr ? *slot : home;
    target.Picture() = vcl::TBitmap(2, 2, vcl::TPixelFormat::pf24bit);
    target.Picture().Fill(vcl::RGB(n, 0, 0));
    const std::string name = std::string("p") += std::to_string(n);
    if (slot != nullptr) {
      workers.HandOver(*slot, name, ".jpg");
    } else {
      EXPECT_GT(n, 7);
      home.Save(name, ".jpg");
      ++savedHere;
    }
  }
  workers.Finish();
  EXPECT_GT(savedHere, 0);
  EXPECT_EQ(workers.Written() + savedHere, 11);
  EXPECT_EQ(workers.Failed(), 1);
  // Picture 7 failed and left the record of the save before it, as a failed save here would;
  // the saves behind it were made again in their order.
  std::vector<std::string> expected = {"p0", "p1", "p2", "p3", "p4", "p5", "p6"};
  for (int n = 8; n < 12 - savedHere; ++n)
    expected.push_back(std::string("p") += std::to_string(n));
  EXPECT_EQ(takenBack, expected);
  // A format that is saved here only has no workers.
  TFakeSaver plain;
  EXPECT_TRUE(TRunSaveWorkers(plain, ".jpg", 3).Empty());
}

// What a user sees of a run: the counts, the files of its folder, the questions and notices.
struct TRunOutcome {
  TRunResult result;
  std::map<std::string, std::string> files;  // name -> bytes, or where a link points
  std::vector<std::string> asked, notices;
};

const char* const kTheRunsFolder = "(the run's folder)";
// What a run into a full disk tells.
const char* const kFullDiskNotice =
    "          11 pictures could not be written!\rFolder: (the run's folder)\r"
    "No space left on device";

TRunOutcome OutcomeOf(const TRunResult& result, const fs::path& folder,
                      const TFakePrompts& prompts) {
  TRunOutcome o;
  o.result = result;
  for (const auto& e : fs::directory_iterator(folder))
    o.files[e.path().filename().string()] =
        e.is_symlink()        ? "(link to " + fs::read_symlink(e.path()).string() + ")"
        : e.is_regular_file() ? ReadAll(e.path())
                              : std::string("(folder)");
  for (const std::string& name : prompts.asked) o.asked.push_back(fs::path(name).filename());
  // Runs into different folders tell alike when each names its own.
  for (const std::string& notice : prompts.notices)
    o.notices.push_back(
        notice == NotWrittenText(result.Failed, folder.string() + "/", result.FailureCause)
            ? NotWrittenText(result.Failed, kTheRunsFolder, result.FailureCause)
            : notice);
  return o;
}

void ExpectSameRun(const TRunOutcome& serial, const TRunOutcome& workers) {
  EXPECT_EQ(workers.result.Written, serial.result.Written);
  EXPECT_EQ(workers.result.Failed, serial.result.Failed);
  EXPECT_EQ(workers.result.Skipped, serial.result.Skipped);
  EXPECT_EQ(workers.result.Cancelled, serial.result.Cancelled);
  EXPECT_EQ(workers.result.EndQuestionAsked, serial.result.EndQuestionAsked);
  EXPECT_EQ(workers.asked, serial.asked);
  EXPECT_EQ(workers.notices, serial.notices);
  std::vector<std::string> serialNames, workerNames;
  for (const auto& f : serial.files) serialNames.push_back(f.first);
  for (const auto& f : workers.files) workerNames.push_back(f.first);
  ASSERT_EQ(workerNames, serialNames);
  for (const auto& [name, bytes] : serial.files)
    EXPECT_TRUE(workers.files.at(name) == bytes) << name << " differs";
}

// The run over the fixture video with the real writers, once on the run's thread and once with
// workers, each into a folder of its own with a record fresh as at program start.
class RunWithWorkers : public ::testing::Test {
 protected:
  struct TOutcome : TRunOutcome {
    std::string fileName;
    int fileType = 0, bitsPerSample = 0, samplesPerPixel = 0;
    std::string exifMake;
  };

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("runworkers_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    video_ = dir_ / "clip10.mp4";
    fs::copy_file(fs::path(STILLEX_FIXTURE_DIR) / "clip10.mp4", video_);
    player_.AppFolder = dir_.string() + "/";
    ASSERT_EQ(player_.OpenVideo(video_.string()), TOpenResult::Opened);
  }
  void TearDown() override { fs::remove_all(dir_); }

  TOutcome Run(int threads, const std::string& folder, const TSaveOptions& options,
               const std::function<void(TFakeHost&, TRunFlags&)>& setUp = nullptr) {
    fs::create_directories(dir_ / folder);
    pic::TPictureBox view;
    TPictureIO& io = ViewIO(view);
    TPictureSaver saver(io, options);
    TFakePrompts prompts;
    prompts.answers.assign(4, TOverwriteAnswer::Yes);
    TFakeHost host;
    TRunFlags flags;
    if (setUp) setUp(host, flags);
    settings_.VideoPath = video_.string();
    settings_.ToFolder = true;
    settings_.FolderText = (dir_ / folder).string();
    settings_.Ips = 25;
    settings_.RangeStart = 1000000;
    settings_.RangeEnd = 1600000;
    settings_.VideoWidth = settings_.OutputSize.Width = player_.VideoWidth;
    settings_.VideoHeight = settings_.OutputSize.Height = player_.VideoHeight;
    player_.SeekTo(settings_.RangeStart);
    TPlayerRunSource source(player_);
    TExtractionRun run(source, saver, prompts, host, flags);
    run.SetSaveThreads(threads);
    TOutcome o;
    static_cast<TRunOutcome&>(o) = OutcomeOf(run.Run(settings_), dir_ / folder, prompts);
    o.fileName = fs::path(io.Params.FileName).filename();
    o.fileType = io.Params.FileType;
    o.bitsPerSample = io.Params.BitsPerSample;
    o.samplesPerPixel = io.Params.SamplesPerPixel;
    o.exifMake = io.Params.ExifMake;
    return o;
  }

  static void ExpectSame(const TOutcome& serial, const TOutcome& workers) {
    ExpectSameRun(serial, workers);
    // The record later saves inherit.
    EXPECT_EQ(workers.fileName, serial.fileName);
    EXPECT_EQ(workers.fileType, serial.fileType);
    EXPECT_EQ(workers.bitsPerSample, serial.bitsPerSample);
    EXPECT_EQ(workers.samplesPerPixel, serial.samplesPerPixel);
    EXPECT_EQ(workers.exifMake, serial.exifMake);
  }

  fs::path dir_, video_;
  TPlayer player_{std::make_unique<FFVideoDecoder>()};
  TRunSettings settings_;
};

TEST_F(RunWithWorkers, EveryFormatWritesTheSameBytes) {
  struct TCase {
    int format;
    const char* what;
    std::function<void(TSaveOptions&)> set;
  };
  const TCase cases[] = {
      {0, "jpeg", nullptr},
      {1, "bmp 24", nullptr},
      {1, "bmp 16", [](TSaveOptions& o) { o.Bmp = TSaveOptions::TBmpColors::Colors16; }},
      {1, "bmp b/w", [](TSaveOptions& o) { o.Bmp = TSaveOptions::TBmpColors::BlackWhite; }},
      {2, "still gif", nullptr},
      {3, "tga rle", [](TSaveOptions& o) { o.TgaCompression = true; }},
      {4, "tiff lzw 256",
       [](TSaveOptions& o) {
         o.TifCompressionItem = 1;
         o.Tif = TSaveOptions::TColors::Colors256;
       }},
      {4, "tiff jpeg", [](TSaveOptions& o) { o.TifCompressionItem = 2; }},
      {5, "pcx", nullptr},
      {6, "png", nullptr},
      {7, "ico", [](TSaveOptions& o) { o.IcoTransparent = true; }},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TSaveOptions options;
    if (c.set) c.set(options);
    settings_.FormatIndex = c.format;
    const std::string tag = std::to_string(n++);
    const TOutcome serial = Run(0, "serial" + tag, options);
    const TOutcome workers = Run(3, "workers" + tag, options);
    EXPECT_EQ(serial.result.Written, 15);
    ExpectSame(serial, workers);
  }
}

TEST_F(RunWithWorkers, AFailingWriteInTheMiddleIsCountedAndTold) {
  // A folder where picture 6 goes: the overwrite question is asked (answered Yes) and the save
  // fails, in the same place either way.
  for (const char* folder : {"serial", "workers"}) {
    fs::create_directories(dir_ / folder / "clip1006.jpg");
    fs::create_directories(dir_ / folder / "clip1011.jpg");
  }
  const TOutcome serial = Run(0, "serial", TSaveOptions());
  const TOutcome workers = Run(3, "workers", TSaveOptions());
  EXPECT_EQ(serial.result.Failed, 2);
  EXPECT_EQ(serial.notices,
            (std::vector<std::string>{"          2 pictures could not be written!\rFolder: (the "
                                      "run's folder)\rIs a directory"}));
  EXPECT_EQ(serial.asked, (std::vector<std::string>{"clip1006.jpg", "clip1011.jpg"}));
  ExpectSame(serial, workers);
}

TEST_F(RunWithWorkers, CancelInTheMiddleLeavesTheSameWholePictures) {
  auto cancelAtPump = [](int at) {
    return [at](TFakeHost& host, TRunFlags& flags) {
      auto pumps = std::make_shared<int>(0);
      host.onPump = [&flags, pumps, at] {
        if (++*pumps == at) flags.CancelRequested = true;
      };
    };
  };
  const TOutcome serial = Run(0, "serial", TSaveOptions(), cancelAtPump(14));
  const TOutcome workers = Run(3, "workers", TSaveOptions(), cancelAtPump(14));
  EXPECT_TRUE(serial.result.Cancelled);
  EXPECT_GT(serial.files.size(), 3u);
  EXPECT_LT(serial.files.size(), 15u);
  ExpectSame(serial, workers);  // no half-written or temporary file either
}

// Frames of 24 x 16 whose pure white pixels (the icons' transparent colour) lie in a pattern
// that moves from frame to frame; pixel (0, 0) carries the frame number. Where it is given codec
// threads, it gives them up once, and with them the frame it holds.
class TPatternPlayer : public TFakePlayer {
 public:
  TPatternPlayer(int count, std::atomic<bool>* codecThreads)
      : TFakePlayer(count), codecThreads_(codecThreads) {}
  bool DecodeOnOneThread() override {
    if (codecThreads_ == nullptr || !codecThreads_->exchange(false)) return false;
    Forget();
    return true;
  }
  bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) override {
    if (!TFakePlayer::CopyFrameAs24Bits(bitmap)) return false;
    const int n = FrameNumberOf(bitmap);
    bitmap = vcl::TBitmap(24, 16, vcl::TPixelFormat::pf24bit);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x)
        bitmap.SetPixel(x, y,
                        (x * 7 + y * 3 + n) % 11 == 0 ? vcl::RGB(255, 255, 255)
                                                      : vcl::RGB(x * 10 + n, y * 15, n * 37 % 250));
    bitmap.SetPixel(0, 0, vcl::RGB(n % 256, n / 256, 7));
    return true;
  }

 private:
  std::atomic<bool>* codecThreads_;
};

// A disk that a saver and its clones share: a save holds room while it writes, one unit a
// millisecond, and fails when the disk is full; its file keeps the room once in place.
struct TModelDisk {
  std::mutex mutex;
  int capacity = 0;
  int used = 0;
  std::map<std::string, int> files;  // target -> units
};

// Writes "picture N" through a temporary file renamed over the target, as the writers do, after
// a delay of its own per picture; its record is the last name saved.
class TFileSaver : public TRunSaver {
 public:
  struct TSetup {
    std::function<int(int picture)> delayMs = [](int) { return 0; };
    std::function<int(int picture)> units = [](int) { return 1; };
    TModelDisk* disk = nullptr;
    // The cause a picture's save fails with, after its delay; none for a save that succeeds.
    std::function<const char*(int picture)> failure = [](int) { return nullptr; };
    // Whether a picture's save finds no memory, after its delay.
    std::function<bool(int picture)> shortOfMemory = [](int) { return false; };
  };
  explicit TFileSaver(std::shared_ptr<const TSetup> setup) : setup_(std::move(setup)) {}

  vcl::TBitmap& Picture() override { return picture_; }
  void Save(const std::string& fileName, const std::string&) override {
    const int n = FrameNumberOf(picture_);
    std::this_thread::sleep_for(std::chrono::milliseconds(setup_->delayMs(n)));
    if (const char* cause = setup_->failure(n)) throw std::runtime_error(cause);
    if (setup_->shortOfMemory(n)) throw std::system_error(ENOMEM, std::generic_category());
    TModelDisk* disk = setup_->disk;
    int held = 0;
    try {
      for (int u = 0; disk != nullptr && u < setup_->units(n); ++u) {
        {
          std::lock_guard<std::mutex> lock(disk->mutex);
          if (disk->used >= disk->capacity) throw std::runtime_error("No space left on device");
          ++disk->used;
          ++held;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      os::TAtomicFile file;
      if (file.Open(fileName) != 0) throw std::runtime_error("Cannot create file");
      const std::string text = "picture " + std::to_string(n);
      if (::write(file.Handle(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("Cannot write file");
      if (gate_) gate_();
      if (file.Commit() != 0) throw std::runtime_error("Cannot write file");
    } catch (...) {
      if (disk != nullptr) {
        std::lock_guard<std::mutex> lock(disk->mutex);
        disk->used -= held;
      }
      throw;
    }
    if (disk != nullptr) {
      std::lock_guard<std::mutex> lock(disk->mutex);
      int& units = disk->files[os::SaveTarget(fileName)];
      disk->used -= units;
      units = held;
    }
    record_ = fileName;
  }
  std::unique_ptr<TRunSaver> Clone(const std::string&) override {
    return std::make_unique<TFileSaver>(setup_);
  }
  void CopyRecordTo(TRunSaver& other) const override {
    static_cast<TFileSaver&>(other).record_ = record_;
  }
  void SetReplaceGate(std::function<void()> gate) override { gate_ = std::move(gate); }

  std::string record_;

 private:
  std::shared_ptr<const TSetup> setup_;
  vcl::TBitmap picture_;
  std::function<void()> gate_;
};

// The same range of 20 pictures made by a scripted player, once one save at a time and once
// with workers, each into a folder of its own.
class AsOneAtATime : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "runalike.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    settings_.VideoPath = (dir_ / "clip10.mp4").string();
    settings_.ToFolder = true;
    settings_.Ips = 25;
    settings_.RangeEnd = 800000;
    settings_.VideoWidth = settings_.OutputSize.Width = 24;
    settings_.VideoHeight = settings_.OutputSize.Height = 16;
  }
  void TearDown() override { fs::remove_all(dir_); }

  TRunOutcome Run(TRunSaver& saver, int threads, const std::string& folder,
                  TThreadStarter start = StartThread) {
    fs::create_directories(dir_ / folder);
    TPatternPlayer player(250, codecThreads_);
    TFakePrompts prompts;
    prompts.answers = answers_;
    TFakeHost host;
    TRunFlags flags;
    settings_.FolderText = (dir_ / folder).string();
    player.SeekTo(settings_.RangeStart);
    TExtractionRun run(player, saver, prompts, host, flags);
    run.SetSaveThreads(threads, std::move(start));
    const TRunResult result = run.Run(settings_);
    EXPECT_FALSE(flags.Running);
    heldFrame_ = player.FramePTS() == kNoTimeStamp ? -1 : player.FramePTS() / 40000;
    return OutcomeOf(result, dir_ / folder, prompts);
  }

  // Picture 5's name is a link to picture 3's.
  void LinkFiveToThree(const std::string& folder, const std::string& extension) {
    fs::create_directories(dir_ / folder);
    fs::create_symlink("clip1003" + extension, dir_ / folder / ("clip1005" + extension));
  }

  fs::path dir_;
  TRunSettings settings_;
  std::deque<TOverwriteAnswer> answers_;
  std::atomic<bool>* codecThreads_ = nullptr;  // the players' codec threads, where they have some
  int heldFrame_ = -1;                         // the frame the player held when the run ended
};

TEST_F(AsOneAtATime, TheRealWritersWriteTheSameFiles) {
  // Every case runs on a saver that may have made an icon run with a transparent colour first,
  // as the program's one picture view has.
  struct TCase {
    const char* what;
    int format;
    bool afterIcons;
    bool link;
  };
  const TCase cases[] = {
      {"icons with a transparent colour", 7, false, false},
      {"bmp after icons", 1, true, false},
      {"tga after icons", 3, true, false},
      {"tiff after icons", 4, true, false},
      {"png after icons", 6, true, false},
      {"a link among the names, answered No", 1, false, true},
  };
  TSaveOptions options;
  options.IcoTransparent = true;  // white
  options.IcoBitCount = 32;
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    answers_.clear();
    std::map<std::string, TRunOutcome> outcomes;
    for (const auto& [mode, threads] : {std::pair{"serial", 0}, {"workers", 3}, {"fresh", 0}}) {
      pic::TPictureBox view;
      TPictureSaver saver(ViewIO(view), options);
      const std::string folder = mode + tag;
      if (c.afterIcons && mode != std::string("fresh")) {
        settings_.FormatIndex = 7;
        Run(saver, threads, folder + "icons");
      }
      if (c.link) LinkFiveToThree(folder, ".bmp");
      settings_.FormatIndex = c.format;
      outcomes[mode] = Run(saver, threads, folder);
    }
    EXPECT_EQ(outcomes["serial"].result.Written, c.link ? 19 : 20);
    if (c.link) {
      EXPECT_EQ(outcomes["serial"].asked, (std::vector<std::string>{"clip1005.bmp"}));
    }
    ExpectSameRun(outcomes["serial"], outcomes["workers"]);
    // An earlier icon run leaves nothing in the pictures of a later one.
    if (c.afterIcons) ExpectSameRun(outcomes["fresh"], outcomes["serial"]);
  }
  // Each icon's transparency comes from its own pixels: it is the icon a run of that one
  // picture makes on a fresh view.
  settings_.FormatIndex = 7;
  for (int picture : {1, 10, 19}) {
    SCOPED_TRACE(picture);
    settings_.RangeStart = picture * 40000;
    settings_.RangeEnd = settings_.RangeStart + 40000;
    pic::TPictureBox view;
    TPictureSaver saver(ViewIO(view), options);
    const TRunOutcome alone = Run(saver, 0, "alone" + std::to_string(picture));
    ASSERT_EQ(alone.files.size(), 1u);
    for (const char* run : {"serial0", "workers0"}) {
      const std::string name =
          "clip10" + std::string(picture < 10 ? "0" : "") + std::to_string(picture) + ".ico";
      EXPECT_TRUE(ReadAll(dir_ / run / name) == alone.files.begin()->second) << run << name;
    }
  }
}

TEST_F(AsOneAtATime, AFullDiskKeepsTheSameLeadingPictures) {
  // Room for pictures 0 to 8. Picture 10 is smaller, but not small enough to fit after them;
  // picture 8 takes long, so the saves behind it write first and fill the disk.
  settings_.FormatIndex = 1;
  for (const auto& [mode, threads] : {std::pair{"serial", 0}, {"workers", 3}}) {
    SCOPED_TRACE(mode);
    TModelDisk disk;
    disk.capacity = 95;
    auto setup = std::make_shared<TFileSaver::TSetup>();
    setup->units = [](int n) { return n == 10 ? 6 : 10; };
    setup->delayMs = [](int n) { return n == 8 ? 150 : 0; };
    setup->disk = &disk;
    TFileSaver saver(setup);
    const TRunOutcome o = Run(saver, threads, mode);
    std::vector<std::string> kept;
    for (const auto& f : o.files) kept.push_back(f.first + " " + f.second);
    std::vector<std::string> expected;
    for (int i = 0; i <= 8; ++i)
      expected.push_back("clip100" + std::to_string(i) + ".bmp picture " + std::to_string(i));
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(o.result.Written, 9);
    EXPECT_EQ(o.result.Failed, 11);
    EXPECT_EQ(o.notices, (std::vector<std::string>{kFullDiskNotice}));
    EXPECT_EQ(saver.record_, (dir_ / mode / "clip1008.bmp").string());
  }
}

// Failures wherever they happen, on the run's thread or on a worker, are counted, and the notice
// names the cause of the first picture that failed.
TEST_F(AsOneAtATime, FailuresAreCountedAndTheFirstCauseIsNamed) {
  struct TCase {
    const char* what;
    std::function<const char*(int picture)> failure;
    int slowPicture;    // takes 200 ms before its save ends
    int effectFailsOn;  // the effect raises "Out of memory" on this picture, on the run's thread
    int failed;
    const char* cause;
  };
  const TCase cases[] = {
      {"the first picture, the others written",
       [](int n) { return n == 0 ? "Permission denied" : nullptr; }, -1, -1, 1,
       "Permission denied"},
      {"two causes",
       [](int n) {
         return n == 2 ? "Permission denied" : n == 6 ? "Disk quota exceeded" : nullptr;
       },
       -1, -1, 2, "Permission denied"},
      {"a late save before a failure on the run's thread",
       [](int n) { return n == 2 ? "Permission denied" : nullptr; }, 2, 4, 2, "Permission denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    settings_.Effect = [&c](vcl::TBitmap& picture) {
      if (FrameNumberOf(picture) == c.effectFailsOn) throw std::runtime_error("Out of memory");
    };
    for (const auto& [mode, threads] : {std::pair{"serial", 0}, {"workers", 3}}) {
      SCOPED_TRACE(mode);
      auto setup = std::make_shared<TFileSaver::TSetup>();
      setup->failure = c.failure;
      setup->delayMs = [&c](int n) { return n == c.slowPicture ? 200 : 0; };
      TFileSaver saver(setup);
      const TRunOutcome o = Run(saver, threads, mode + std::string(c.what));
      EXPECT_EQ(o.result.Failed, c.failed);
      EXPECT_EQ(o.result.Written, 20 - c.failed);
      EXPECT_EQ(o.files.size(), 20u - c.failed);
      EXPECT_EQ(o.notices,
                (std::vector<std::string>{NotWrittenText(c.failed, kTheRunsFolder, c.cause)}));
      EXPECT_TRUE(o.result.EndQuestionAsked);
    }
  }
}

// A save made again on the run's thread after a worker's failed, that finds no memory, gets what
// a save made there first gets: the run gives memory up (here the codec's threads, and the frame
// they held with them) and makes the picture again; the pictures after it are still the frames
// of their times, and the run ends on its last picture's frame. What still finds no memory is
// counted and told as wanting it.
TEST_F(AsOneAtATime, ASaveMadeAgainShortOfMemoryIsMadeWithLess) {
  std::atomic<bool> codecThreads;
  codecThreads_ = &codecThreads;
  struct TCase {
    const char* what;
    int picture;     // whose saves find no memory
    bool untilGone;  // until the codec's threads are given up, else always
    int failed;
  };
  const TCase cases[] = {{"a picture in the middle", 5, true, 0},
                         {"the last picture, taken back after the loop", 19, true, 0},
                         {"nothing left to give up", 5, false, 1}};
  settings_.FormatIndex = 6;
  settings_.RangeEnd = 790000;  // still 20 pictures, and the run does not go on to frame 20
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    std::map<std::string, TRunOutcome> outcomes;
    std::map<std::string, int> heldFrames;
    for (const auto& [mode, threads] : {std::pair{"serial", 0}, {"workers", 3}}) {
      SCOPED_TRACE(mode);
      codecThreads = true;
      auto setup = std::make_shared<TFileSaver::TSetup>();
      setup->shortOfMemory = [&c, &codecThreads](int picture) {
        return picture == c.picture && (codecThreads || !c.untilGone);
      };
      TFileSaver saver(setup);
      outcomes[mode] = Run(saver, threads, mode + tag);
      heldFrames[mode] = heldFrame_;
      EXPECT_FALSE(codecThreads);
    }
    const TRunOutcome& serial = outcomes["serial"];
    EXPECT_EQ(serial.result.Failed, c.failed);
    EXPECT_EQ(serial.result.Written, 20 - c.failed);
    EXPECT_EQ(serial.notices, c.failed == 0 ? std::vector<std::string>{}
                                            : std::vector<std::string>{NotWrittenText(
                                                  1, kTheRunsFolder, MemoryShortageText())});
    EXPECT_EQ(heldFrames["serial"], 19);
    ExpectSameRun(serial, outcomes["workers"]);
    EXPECT_EQ(heldFrames["workers"], heldFrames["serial"]);
  }
}

// The same on a real filesystem with room for nine pictures, mounted in a child.
TEST_F(AsOneAtATime, ASmallFilesystemFillsAtTheSamePicture) {
  settings_.FormatIndex = 1;
  const std::string out = RunInChild([&]() -> std::string {
    const char* const modes[] = {"serial", "workers"};
    for (const char* mode : modes) {
      fs::create_directories(dir_ / mode);
      // 24 x 16 pictures as 24-bit BMP take one page each.
      if (!MountSmallDisk((dir_ / mode).string(), 9 * 4096)) return "skip: no small filesystem";
    }
    std::string seen[2];
    std::map<std::string, std::string> files[2];
    for (int m = 0; m < 2; ++m) {
      TSaveOptions options;
      pic::TPictureBox view;
      TPictureSaver saver(ViewIO(view), options);
      const TRunOutcome o = Run(saver, m == 0 ? 0 : 3, modes[m]);
      files[m] = o.files;
      seen[m] = "written " + std::to_string(o.result.Written) + ", failed " +
                std::to_string(o.result.Failed) + ":";
      for (const auto& f : o.files) seen[m] += " " + f.first;
      for (const std::string& notice : o.notices) seen[m] += " | " + notice;
    }
    if (seen[0] != seen[1]) return seen[0] + " / " + seen[1];
    return files[0] == files[1] ? seen[0] : "the bytes differ";
  });
  if (out.rfind("skip", 0) == 0) GTEST_SKIP() << out;
  std::string expected = "written 9, failed 11:";
  for (int i = 0; i <= 8; ++i) expected += " clip100" + std::to_string(i) + ".bmp";
  EXPECT_EQ(out, expected + " | " + kFullDiskNotice);
}

TEST_F(AsOneAtATime, ALinkToAPictureInFlightIsAskedAbout) {
  // Picture 3 takes long; picture 5's name leads to its file.
  std::map<std::string, TRunOutcome> outcomes;
  for (const auto& [mode, threads] : {std::pair{"serial", 0}, {"workers", 3}}) {
    auto setup = std::make_shared<TFileSaver::TSetup>();
    setup->delayMs = [](int n) { return n == 3 ? 150 : 0; };
    TFileSaver saver(setup);
    settings_.FormatIndex = 1;
    LinkFiveToThree(mode, ".bmp");
    answers_ = {TOverwriteAnswer::No};
    outcomes[mode] = Run(saver, threads, mode);
  }
  EXPECT_EQ(outcomes["serial"].asked, (std::vector<std::string>{"clip1005.bmp"}));
  EXPECT_EQ(outcomes["serial"].files["clip1003.bmp"], "picture 3");
  ExpectSameRun(outcomes["serial"], outcomes["workers"]);
  // Answered Yes, picture 5 replaces picture 3 through the link, after it.
  for (const auto& [mode, threads] : {std::pair{"serial", 0}, {"workers", 3}}) {
    auto setup = std::make_shared<TFileSaver::TSetup>();
    setup->delayMs = [](int n) { return n == 3 ? 150 : 0; };
    TFileSaver saver(setup);
    LinkFiveToThree(mode + std::string("yes"), ".bmp");
    answers_ = {TOverwriteAnswer::Yes};
    outcomes[mode] = Run(saver, threads, mode + std::string("yes"));
  }
  EXPECT_EQ(outcomes["serial"].files["clip1003.bmp"], "picture 5");
  ExpectSameRun(outcomes["serial"], outcomes["workers"]);
}

TEST_F(AsOneAtATime, ThreadsThatCannotBeMadeLeaveTheSavesToTheRun) {
  auto setup = std::make_shared<TFileSaver::TSetup>();
  TFileSaver alone(setup);
  const TRunOutcome serial = Run(alone, 0, "serial");
  EXPECT_EQ(serial.result.Written, 20);
  // No thread at all, and the second of three refused: a process limit met part way.
  for (int made : {0, 1}) {
    SCOPED_TRACE(made);
    int started = 0;
    TThreadStarter start = [&](std::function<void()> work) {
      if (started == made) throw std::system_error(EAGAIN, std::generic_category());
      ++started;
      return os::TThread(std::move(work));
    };
    TFileSaver saver(setup);
    ExpectSameRun(serial, Run(saver, 3, "limited" + std::to_string(made), start));
    EXPECT_EQ(started, made);
  }
}

// The same under a real process limit, in a child: as root the child first becomes a user
// without the right to exceed it.
TEST_F(AsOneAtATime, AProcessLimitLeavesTheSavesToTheRun) {
  fs::permissions(dir_, fs::perms::all);
  const std::string out = RunInChild([&]() -> std::string {
    rlimit one{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &one) != 0) return "skip: no process limit";
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return "skip: cannot leave root";
    // The limit binds now: no thread can be made.
    std::thread probe;
    try {
      probe = std::thread([] {});
    } catch (const std::system_error&) {
      try {
        auto setup = std::make_shared<TFileSaver::TSetup>();
        TFileSaver saver(setup);
        const TRunOutcome o = Run(saver, 3, "limited");
        return "written " + std::to_string(o.result.Written) + " files " +
               std::to_string(o.files.size());
      } catch (const std::exception& e) {
        return std::string("raised: ") + e.what();  // the child must not run on as the test
      }
    }
    probe.join();
    return "skip: the limit does not bind";
  });
  if (out.rfind("skip", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, "written 20 files 20");
}

}  // namespace

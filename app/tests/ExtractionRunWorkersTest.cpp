// Saving on worker threads changes nothing a user can see: the same files with the same bytes,
// the same record for later saves, questions, failures and cancel as on the run's own thread.
#include "app/ExtractionRunWorkers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/PictureSaver.h"
#include "app/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "app/tests/TestIO.h"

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
    if (slot != nullptr) {
      workers.HandOver(*slot, "p" + std::to_string(n), ".jpg");
    } else {
      EXPECT_GT(n, 7);
      home.Save("p" + std::to_string(n), ".jpg");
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
  for (int n = 8; n < 12 - savedHere; ++n) expected.push_back("p" + std::to_string(n));
  EXPECT_EQ(takenBack, expected);
  // A format that is saved here only has no workers.
  TFakeSaver plain;
  EXPECT_TRUE(TRunSaveWorkers(plain, ".jpg", 3).Empty());
}

// The run over the fixture video with the real writers, once on the run's thread and once with
// workers, each into a folder of its own with a record fresh as at program start.
class RunWithWorkers : public ::testing::Test {
 protected:
  struct TOutcome {
    TRunResult result;
    std::map<std::string, std::string> files;  // name -> bytes
    std::vector<std::string> asked, notices;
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
    o.result = run.Run(settings_);
    for (const auto& e : fs::directory_iterator(dir_ / folder))
      o.files[e.path().filename().string()] =
          e.is_regular_file() ? ReadAll(e.path()) : std::string("(folder)");
    for (const std::string& name : prompts.asked) o.asked.push_back(fs::path(name).filename());
    o.notices = prompts.notices;
    o.fileName = fs::path(io.Params.FileName).filename();
    o.fileType = io.Params.FileType;
    o.bitsPerSample = io.Params.BitsPerSample;
    o.samplesPerPixel = io.Params.SamplesPerPixel;
    o.exifMake = io.Params.ExifMake;
    return o;
  }

  static void ExpectSame(const TOutcome& serial, const TOutcome& workers) {
    EXPECT_EQ(workers.result.Written, serial.result.Written);
    EXPECT_EQ(workers.result.Failed, serial.result.Failed);
    EXPECT_EQ(workers.result.Cancelled, serial.result.Cancelled);
    EXPECT_EQ(workers.result.EndQuestionAsked, serial.result.EndQuestionAsked);
    EXPECT_EQ(workers.asked, serial.asked);
    EXPECT_EQ(workers.notices, serial.notices);
    ASSERT_EQ(workers.files.size(), serial.files.size());
    for (const auto& [name, bytes] : serial.files) {
      ASSERT_TRUE(workers.files.count(name)) << name;
      EXPECT_TRUE(workers.files.at(name) == bytes) << name << " differs";
    }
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
      {4, "tiff lzw 256", [](TSaveOptions& o) {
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
  EXPECT_EQ(serial.notices, (std::vector<std::string>{NotWrittenText(2)}));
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

}  // namespace

// The main window over the real decoder and the test videos.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "app/FFVideoDecoder.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "app/tests/TestIO.h"
#include "app/tests/WindowTest.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "app/windows/StripButton.h"
#include "platform/ui/SkinControls.h"

namespace {

// The decoder unloads the codec libraries at exit; what they allocated for themselves would then
// look leaked to the leak checker. Keeping them mapped leaves that memory reachable.
void KeepCodecLibrariesMapped() {
  static const bool kept = [] {
    for (const char* soname : {"libavutil.so.57", "libswresample.so.4", "libavcodec.so.59",
                               "libavformat.so.59", "libswscale.so.6"})
      dlopen(soname, RTLD_LAZY | RTLD_NODELETE);
    return true;
  }();
  (void)kept;
}

class FixtureTest : public testing::Test {
 protected:
  void SetUp() override {
    KeepCodecLibrariesMapped();
    auto decoder = std::make_unique<FFVideoDecoder>();
    ffmpeg = decoder.get();
    forms = std::make_unique<TForms>(std::move(decoder));
    MainWindow->openDialog.Prompt = [this](TOpenDialog& dialog) {
      dialog.FileName = QString::fromUtf8(STILLEX_FIXTURE_DIR "/") + QString::fromUtf8(name);
      return true;
    };
  }
  bool Open(const char* fileName) {
    name = fileName;
    MainWindow->ChooseAndOpen();
    return MainWindow->VideoOpen();
  }
  QStringList Labels() {
    return {MainWindow->durationLabel->text(),  MainWindow->frameCountLabel->text(),
            MainWindow->videoSizeLabel->text(), MainWindow->aspectLabel->text(),
            MainWindow->frameRateLabel->text(), MainWindow->rangeLengthLabel->text()};
  }
  std::int64_t FrameTime() { return ffmpeg->Decoder().FramePTS(); }

  FFVideoDecoder* ffmpeg = nullptr;
  std::unique_ptr<TForms> forms;
  const char* name = "";
};

TEST_F(FixtureTest, TenSecondClipFillsTheLabelsAndShowsItsFirstFrame) {
  ASSERT_TRUE(Open("clip10.mp4"));
  EXPECT_EQ(Labels(), QStringList({"00:00:10:000", "250", "320 x 240", "1.33 : 1", "25 FPS",
                                   "00:00:10:000"}));
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:10 Frames.");
  EXPECT_EQ(MainWindow->endSecondsEdit->text(), "10");
  EXPECT_EQ(MainWindow->FrameDuration, 40'000);
  EXPECT_EQ(FrameTime(), 0);
  // 320 x 240 is enlarged to the display's height, from 27 to 451.
  const vcl::TBitmap& d = MainWindow->DisplayPicture;
  for (int y : {10, 160, 300}) {
    EXPECT_EQ(d.Pixel(26, y), vcl::RGB(0, 0, 0));
    EXPECT_EQ(d.Pixel(451, y), vcl::RGB(0, 0, 0));
  }
  int lit = 0;
  for (int x = 27; x < 451; x += 8) lit += d.Pixel(x, 160) != vcl::RGB(0, 0, 0);
  EXPECT_GT(lit, 20);
}

TEST_F(FixtureTest, FilesWithoutAVideoAreRefused) {
  // A Matroska header that no picture follows states no duration, and none is found.
  for (const char* file : {"junk.bin", "tone.wav", "headeronly.webm"}) {
    QString text;
    AnswerNextModal(&text);
    EXPECT_FALSE(Open(file)) << file;
    EXPECT_EQ(text, "       Can not be recognize the video format!") << file;
    EXPECT_EQ(MainWindow->path->text(), "") << file;
    EXPECT_FALSE(MainWindow->playButton->isEnabled()) << file;
  }
  ASSERT_TRUE(Open("vidéo_日本.avi"));
  EXPECT_EQ(MainWindow->videoSizeLabel->text(), "320 x 240");
}

TEST_F(FixtureTest, SeekShowsTheFrameAtTheTimeAskedFor) {
  // B-frames (pictures out of decode order), a stream that starts late, key frames only.
  for (const char* file : {"h264.mp4", "mpeg2.ts", "mjpeg.mkv", "odd.mp4"}) {
    ASSERT_TRUE(Open(file)) << file;
    for (std::int64_t t : {1'000'000, 1'520'000, 40'000, 0}) {
      EXPECT_TRUE(MainWindow->SeekTo(t));
      EXPECT_EQ(FrameTime(), t) << file;
      EXPECT_EQ(MainWindow->CurrentPosition(), t) << file;
    }
  }
}

// One video short of memory decodes on one codec thread; the next video opened is not held to it.
TEST_F(FixtureTest, ThreadsOneVideoGaveUpAreTheNextVideosAgain) {
  ASSERT_TRUE(Open("h264.mp4"));
  const int threads = ffmpeg->Decoder().CodecThreads();
  if (threads == 1) GTEST_SKIP() << "the memory group here leaves room for one codec thread only";
  ASSERT_TRUE(ffmpeg->DecodeOnOneThread());
  ASSERT_TRUE(MainWindow->SeekTo(40'000));
  EXPECT_EQ(ffmpeg->Decoder().CodecThreads(), 1);
  for (const char* file : {"clip10.mp4", "h264.mp4"}) {
    ASSERT_TRUE(Open(file)) << file;
    EXPECT_EQ(ffmpeg->Decoder().CodecThreads(), threads) << file;
  }
}

TEST_F(FixtureTest, MatroskaRangeFieldsUseTheFileDuration) {
  ASSERT_TRUE(Open("mjpeg.mkv"));
  ASSERT_EQ(ffmpeg->VideoStream().Duration, -1);  // the stream reports no duration of its own
  MainWindow->endSecondsEdit->setText("02");
  EXPECT_EQ(MainWindow->endSecondsEdit->text(), "02");
  EXPECT_EQ(MainWindow->RangeEnd, 2'000'000);
  MainWindow->startSecondsEdit->setText("01");
  EXPECT_EQ(MainWindow->RangeStart, 1'000'000);
  EXPECT_EQ(FrameTime(), 1'000'000);
  MainWindow->startSecondsEdit->setText("05");  // past the file's 3 s
  EXPECT_EQ(MainWindow->startSecondsEdit->text(), "00");
  EXPECT_EQ(MainWindow->RangeStart, 0);
}

TEST_F(FixtureTest, PlayStopsAtTheRangeEnd) {
  ASSERT_TRUE(Open("mpeg4.avi"));
  MainWindow->endSecondsEdit->setText("01");
  MainWindow->StopClicked();
  EXPECT_EQ(FrameTime(), 0);
  MainWindow->PlayClicked();
  EXPECT_EQ(FrameTime(), 1'000'000);
  EXPECT_TRUE(MainWindow->Stopped);
  MainWindow->StepForward();
  EXPECT_EQ(MainWindow->startSecondsEdit->text(), "01");
  EXPECT_EQ(FrameTime(), 1'040'000);
}

TEST_F(FixtureTest, PipeWithNoWriterIsRefusedAtOnce) {
  ASSERT_TRUE(Open("clip10.mp4"));
  namespace fs = std::filesystem;
  const fs::path fifo = fs::temp_directory_path() / ("pipe_" + std::to_string(::getpid()) + ".mp4");
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  MainWindow->openDialog.Prompt = [&](TOpenDialog& dialog) {
    dialog.FileName = QString::fromStdString(fifo.string());
    return true;
  };
  QString text;
  AnswerNextModal(&text);
  const auto start = std::chrono::steady_clock::now();
  MainWindow->ChooseAndOpen();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(text, "       Can not be recognize the video format!");
  EXPECT_EQ(ffmpeg->LastMessage(), fifo.string() + ": Not a regular file or block device");
  EXPECT_FALSE(MainWindow->VideoOpen());
  EXPECT_FALSE(MainWindow->playButton->isEnabled());
  EXPECT_EQ(MainWindow->videoSizeLabel->text(), "");
  fs::remove(fifo);
}

// A phone clip whose display matrix turns its 320x240 pictures a quarter turn clockwise.
TEST_F(FixtureTest, TurnedClipShowsAndWritesTheTurnedSize) {
  ASSERT_TRUE(Open("rotate270.mp4"));
  EXPECT_EQ(MainWindow->videoSizeLabel->text(), "240 x 320");
  EXPECT_EQ(MainWindow->aspectLabel->text(), ".75 : 1");  // "#.##" drops the leading zero
  EXPECT_EQ(MainWindow->widthSpin->Value(), 240);
  EXPECT_EQ(MainWindow->heightSpin->Value(), 320);
  // Upright on the display: full height, from 120 to 358.
  EXPECT_EQ(MainWindow->FrameBitmap.Width(), 238);
  EXPECT_EQ(MainWindow->FrameBitmap.Height(), 318);
  const vcl::TBitmap& d = MainWindow->DisplayPicture;
  EXPECT_EQ(d.Pixel(119, 160), vcl::RGB(0, 0, 0));
  EXPECT_EQ(d.Pixel(358, 160), vcl::RGB(0, 0, 0));
  EXPECT_NE(d.Pixel(121, 160), vcl::RGB(0, 0, 0));

  // The run, as the output dialog starts it, with the window's own settings.
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("turned_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  TRunSettings settings = MainWindow->RunSettings();
  settings.VideoPath = (dir / "rotate270.mp4").string();  // the pictures go beside it
  settings.FormatIndex = 1;                               // BMP: exact pixels
  MainWindow->SeekTo(settings.RangeStart);
  pic::TPictureBox view;
  TSaveOptions options;
  TPictureSaver saver(ViewIO(view), options);
  TPlayerRunSource source(*MainWindow);
  TFakePrompts prompts;
  TFakeHost host;
  TRunFlags flags;
  const TRunResult result = TExtractionRun(source, saver, prompts, host, flags).Run(settings);
  ASSERT_EQ(result.Written, 1);
  const std::string picture = (dir / "rotate2700.bmp").string();
  EXPECT_EQ(
      Capture("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + picture + "'"),
      "240,320\n");
  EXPECT_TRUE(Capture("ffmpeg -v error -i '" + picture + "' -f rawvideo -pix_fmt bgr24 -") ==
              Capture("ffmpeg -v error -i '" STILLEX_FIXTURE_DIR
                      "/rotate270.mp4' -frames:v 1 -f rawvideo -pix_fmt bgr24 -"));
  fs::remove_all(dir);
}

}  // namespace

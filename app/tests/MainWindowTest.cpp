/*
 * Drives the main window through a TForms built on a ScriptedDecoder, whose pictures encode their
 * frame index in their colour so a test can read back which frame is on the display. Each test
 * gets fresh forms in SetUp. The open dialog's Prompt hook supplies the file name, and the tests
 * then click buttons, type into the time fields, drag markers and send keys. They check the
 * labels, marker positions, the shown frame and the decoder's counters. The launcher tests use
 * TStandInLauncher, TBoxWatch and OpensUnderWay to see which message boxes come after help, home
 * and mail clicks, and in what order.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/tests/ScriptedDecoder.h"
#include "app/tests/WindowTest.h"
#include "app/windows/AboutBox.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/Maker.h"
#include "app/windows/MessageBox.h"
#include "app/windows/OutputDialog.h"
#include "app/windows/StripButton.h"
#include "platform/ui/SkinControls.h"
#include "tests/TempDir.h"

namespace {

class MainWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Later checks read this clip back as 250 frames, 25 FPS and 10 s, which agrees with 250
    // frames of 40,000 µs each.
    auto script = std::make_unique<ScriptedDecoder>(ScriptedDecoder::Clip(250, 40'000, 12));
    script->pictureWidth = 640;
    script->pictureHeight = 480;
    // The raw pointer is taken before ownership moves into the forms, so it stays valid only while
    // forms is alive.
    decoder = script.get();
    forms = std::make_unique<TForms>(std::move(script));
    // Returning false plays the part of a cancelled dialog; otherwise every open gets the same
    // fixed path.
    MainWindow->openDialog.Prompt = [this](TOpenDialog& dialog) {
      if (cancelDialog) return false;
      dialog.FileName = "/videos/clip.avi";
      return true;
    };
  }

  // Column 239 is the middle of the picture's columns 27 to 451, and row 159 lies inside the
  // picture, so the pixel there always belongs to the current frame.
  int Shown() { return ScriptedDecoder::IndexOf(MainWindow->DisplayPicture.Pixel(239, 159)); }
  QStringList StartFields() {
    return {MainWindow->startHoursEdit->text(), MainWindow->startMinutesEdit->text(),
            MainWindow->startSecondsEdit->text()};
  }
  QStringList EndFields() {
    return {MainWindow->endHoursEdit->text(), MainWindow->endMinutesEdit->text(),
            MainWindow->endSecondsEdit->text()};
  }
  QStringList Labels() {
    return {MainWindow->durationLabel->text(),  MainWindow->frameCountLabel->text(),
            MainWindow->videoSizeLabel->text(), MainWindow->aspectLabel->text(),
            MainWindow->frameRateLabel->text(), MainWindow->rangeLengthLabel->text()};
  }
  // The ASSERT ends only this helper, not the calling test, so a failed open still lets the
  // caller's later checks run.
  void OpenClip() {
    MainWindow->ChooseAndOpen();
    ASSERT_TRUE(MainWindow->VideoOpen());
  }
  // A mouse message on a marker, at a screen x.
  void MarkerMouse(QWidget* marker, QEvent::Type type, int screenX) {
    // The local point never changes; only the screen x differs between the messages of one drag.
    const QPointF local(5, 5);
    // A release reports no buttons held, as a real release does.
    QMouseEvent event(type, local, QPointF(screenX, 500), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(marker, &event);
  }
  // Presses at screen x 1000, then moves halfway and all the way, and releases there. With dx 103
  // the moves go to 1051 and 1103.
  void DragMarker(QWidget* marker, int dx) {
    MarkerMouse(marker, QEvent::MouseButtonPress, 1000);
    MarkerMouse(marker, QEvent::MouseMove, 1000 + dx / 2);
    MarkerMouse(marker, QEvent::MouseMove, 1000 + dx);
    MarkerMouse(marker, QEvent::MouseButtonRelease, 1000 + dx);
  }
  void Key(QEvent::Type type, Qt::Key key) {
    QKeyEvent event(type, key, Qt::NoModifier);
    // Keys go to the window's handle, not to a widget that has focus.
    QApplication::sendEvent(MainWindow->windowHandle(), &event);
  }

  // What the box says when nothing opens what the button asks for.
  static std::string ToldByHand(const TStripButton* button) {
    if (button == MainWindow->helpButton)
      return "Nothing on this system opens the help page.\rPlease open it yourself:\r" +
             MainWindow->AppFolder + "Stillex Help.html";
    if (button == MainWindow->homeButton)
      return std::string("Nothing on this system opens web pages.\rPlease visit:\r") +
             kMakerWebPage;
    return std::string("Nothing on this system writes e-mail.\rPlease write to:\r") + kMakerMail;
  }

  ScriptedDecoder* decoder = nullptr;
  std::unique_ptr<TForms> forms;
  bool cancelDialog = false;
};

TEST_F(MainWindowTest, StartsWithoutVideo) {
  EXPECT_EQ(MainWindow->size(), QSize(805, 546));
  EXPECT_EQ(MainWindow->windowTitle(), "Stillex");
  EXPECT_EQ(MainWindow->path->text(), "Please click 'Open' button to load your video.");
  for (TStripButton* b :
       {MainWindow->playButton, MainWindow->pauseButton, MainWindow->stopButton,
        MainWindow->previousFrameButton, MainWindow->nextFrameButton, MainWindow->captureButton})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(MainWindow->Stopped);
  EXPECT_EQ(MainWindow->effectLabel->text(), "None");
  // The list holds All Media at zero-based position 6, while the index is checked as 7.
  EXPECT_EQ(MainWindow->openDialog.FilterIndex, 7);
  EXPECT_EQ(MainWindow->openDialog.Filter.value(6).section('|', 0, 0), "All Media");
  EXPECT_EQ(MainWindow->AppFolder.back(), '/');
  // With no video the range controls do nothing.
  MainWindow->startSecondsEdit->setText("05");
  MainWindow->setStartButton->click();
  MainWindow->TimelineClicked(50);
  // Neither the typed field, the set-start click nor the timeline click reaches the decoder while
  // no video is open.
  EXPECT_EQ(decoder->seeks, 0);
}

// "All Media" and the kinds docs/videos.md names are one list: a kind added to either is in both,
// and every older entry's kinds stay in it.
TEST_F(MainWindowTest, AllMediaListsEveryKindTheDocsName) {
  // Takes the text after the first '|' and splits it on ';'. For example, "Other Media *.*|*.*"
  // gives the set {"*.*"}.
  const auto patterns = [](const QString& entry) {
    const QStringList list = entry.section('|', 1).split(';');
    return QSet<QString>(list.begin(), list.end());
  };
  const QStringList& filter = MainWindow->openDialog.Filter;
  ASSERT_EQ(filter.size(), 8);
  const QSet<QString> allMedia = patterns(filter[6]);
  // Each of the six named groups has to be a subset of All Media.
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(allMedia.contains(patterns(filter[i]))) << filter[i].toStdString();
  EXPECT_EQ(filter[7].toStdString(), "Other Media *.*|*.*");

  QFile doc(STILLEX_SOURCE_DIR "/docs/videos.md");
  ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
  QSet<QString> named;
  // Picks every backticked extension in the doc, such as `.mkv`, and turns it into the pattern
  // "*.mkv".
  static const QRegularExpression kName("`\\.([a-z0-9-]+)`");
  for (auto match = kName.globalMatch(QString::fromUtf8(doc.readAll())); match.hasNext();)
    named.insert("*." + match.next().captured(1));
  // Keeps these kinds named in the doc, so dropping one from both the doc and the filter still
  // fails.
  for (const char* kind : {"*.webm", "*.ts", "*.m2ts", "*.mts", "*.flv", "*.m2v", "*.m4v", "*.264",
                           "*.h264", "*.hevc", "*.265", "*.mkv", "*.mpg", "*.vob"})
    EXPECT_TRUE(named.contains(kind)) << kind;
  const auto names = [](const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(' ').toStdString();
  };
  // The two set differences together make this an equality check. Sorting gives a stable message
  // that names the stray kinds in each direction.
  EXPECT_EQ(names(allMedia - named), "") << "listed, not in the docs";
  EXPECT_EQ(names(named - allMedia), "") << "in the docs, not listed";
}

TEST_F(MainWindowTest, OpenFillsTheLabelsAndShowsTheFirstFrame) {
  OpenClip();
  EXPECT_EQ(decoder->openedName, "/videos/clip.avi");
  // AppFolder ends in '/' (checked in StartsWithoutVideo), so the library folder is AppFolder
  // followed directly by LibAV.
  EXPECT_EQ(decoder->libFolder, MainWindow->AppFolder + "LibAV");
  EXPECT_EQ(MainWindow->path->text(), "/videos/clip.avi");
  EXPECT_EQ(Labels(), QStringList({"00:00:10:000", "250", "640 x 480", "1.33 : 1", "25 FPS",
                                   "00:00:10:000"}));
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:10 Frames.");
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "00"}));
  EXPECT_EQ(EndFields(), QStringList({"00", "00", "10"}));
  // 0 s sits at x 282 and the full 10 s at 489, so the timeline spans 207 pixels. The range bar
  // starts 11 pixels right of the start marker.
  EXPECT_EQ(MainWindow->startMarker->x(), 282);
  EXPECT_EQ(MainWindow->endMarker->x(), 489);
  EXPECT_TRUE(MainWindow->rangeBar->isVisibleTo(MainWindow));
  EXPECT_EQ(MainWindow->rangeBar->geometry(), QRect(293, 419, 207, 4));
  EXPECT_EQ(MainWindow->widthSpin->Value(), 640);
  EXPECT_EQ(MainWindow->heightSpin->Value(), 480);
  EXPECT_EQ(MainWindow->sizeList->currentIndex(), 0);
  for (TStripButton* b :
       {MainWindow->playButton, MainWindow->pauseButton, MainWindow->stopButton,
        MainWindow->previousFrameButton, MainWindow->nextFrameButton, MainWindow->captureButton})
    EXPECT_TRUE(b->isEnabled());
  EXPECT_TRUE(MainWindow->openButton->isEnabled());
  // Letterboxed: 640 x 480 fills the display's height from 27 to 451.
  const vcl::TBitmap& d = MainWindow->DisplayPicture;
  // The picture covers columns 27 to 450 and rows up to 317, that is 424 x 318, which keeps 640 x
  // 480's 4:3.
  EXPECT_EQ(d.Pixel(26, 100), vcl::RGB(0, 0, 0));
  EXPECT_EQ(d.Pixel(27, 100), ScriptedDecoder::ColorOf(0));
  EXPECT_EQ(d.Pixel(450, 317), ScriptedDecoder::ColorOf(0));
  EXPECT_EQ(d.Pixel(451, 100), vcl::RGB(0, 0, 0));
  // Also checks that the widget's own image shows the same colour as the bitmap it was made from.
  EXPECT_EQ(MainWindow->display->Picture().pixelColor(27, 100),
            QColor(vcl::GetRValue(ScriptedDecoder::ColorOf(0)),
                   vcl::GetGValue(ScriptedDecoder::ColorOf(0)),
                   vcl::GetBValue(ScriptedDecoder::ColorOf(0))));
}

TEST_F(MainWindowTest, CancelledDialogChangesNothing) {
  cancelDialog = true;
  MainWindow->ChooseAndOpen();
  EXPECT_TRUE(decoder->openedName.empty());
  EXPECT_FALSE(MainWindow->VideoOpen());
  EXPECT_TRUE(MainWindow->openButton->isEnabled());
  EXPECT_EQ(MainWindow->path->text(), "Please click 'Open' button to load your video.");
}

TEST_F(MainWindowTest, MissingLibrariesAreALaunchError) {
  // The path still shows the chosen name, but the file is never opened.
  decoder->libsLoadable = false;
  QString text;
  AnswerNextModal(&text);
  MainWindow->ChooseAndOpen();
  EXPECT_EQ(text, "Launch error, please reinstall.");
  EXPECT_EQ(MainWindow->path->text(), "/videos/clip.avi");
  EXPECT_TRUE(decoder->openedName.empty());
  EXPECT_TRUE(MainWindow->openButton->isEnabled());
}

// Short of memory the open's box says so in the system's words, and the window has no video.
TEST_F(MainWindowTest, AnOpenShortOfMemorySaysSo) {
  OpenClip();
  // The bad_alloc comes from decoding during the second open. The box then shows the system's
  // ENOMEM text with the same seven-space indent as the other notices.
  decoder->onDecode = [](int) { throw std::bad_alloc(); };
  QString text;
  AnswerNextModal(&text);
  MainWindow->ChooseAndOpen();
  EXPECT_EQ(text, QString::fromStdString("       " + std::generic_category().message(ENOMEM)));
  EXPECT_EQ(MessageMode, TMessageMode::Notice);
  EXPECT_EQ(MainWindow->path->text(), "");
  EXPECT_FALSE(MainWindow->VideoOpen());
  EXPECT_FALSE(MainWindow->playButton->isEnabled());
  EXPECT_EQ(Labels(), QStringList({"", "", "", "", "", ""}));
  EXPECT_TRUE(MainWindow->openButton->isEnabled());
}

TEST_F(MainWindowTest, FailedOpensLeaveNoVideo) {
  // Each fault breaks one thing the open needs: opening the file, a known file duration, or a
  // non-zero frame-rate denominator.
  const std::vector<std::function<void(ScriptedDecoder&)>> faults = {
      [](ScriptedDecoder& d) { d.openable = false; },
      [](ScriptedDecoder& d) { d.fileDuration = -1; },
      [](ScriptedDecoder& d) { d.video.FrameRateDen = 0; },
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    // Good values are restored first, so the previous case's fault cannot spoil the first open.
    // Only the second open meets the fault.
    decoder->openable = true;
    decoder->fileDuration = 10'000'000;
    decoder->video.FrameRateDen = 1;
    OpenClip();
    faults[i](*decoder);
    QString text;
    AnswerNextModal(&text);
    MainWindow->ChooseAndOpen();
    EXPECT_EQ(text, "       Can not be recognize the video format!") << i;
    EXPECT_EQ(MessageMode, TMessageMode::Notice);
    EXPECT_EQ(MainWindow->path->text(), "") << i;
    EXPECT_FALSE(MainWindow->VideoOpen()) << i;
    EXPECT_FALSE(MainWindow->playButton->isEnabled()) << i;
    EXPECT_FALSE(MainWindow->captureButton->isEnabled()) << i;
    EXPECT_EQ(Labels(), QStringList({"", "", "", "", "", ""})) << i;
    EXPECT_EQ(MainWindow->RangeEnd, 0) << i;
    EXPECT_FALSE(MainWindow->rangeBar->isVisibleTo(MainWindow)) << i;
    EXPECT_TRUE(MainWindow->openButton->isEnabled()) << i;
  }
}

TEST_F(MainWindowTest, TypingIntoThePathOnlyShowsTheHint) {
  QString text;
  AnswerNextModal(&text);
  // A key typed into the path brings up the hint box and leaves the text as it was.
  QTest::keyClick(MainWindow->path, Qt::Key_A);
  EXPECT_EQ(text, "Please click 'Open' button to load your video.");
  EXPECT_EQ(MainWindow->path->text(), "Please click 'Open' button to load your video.");
}

TEST_F(MainWindowTest, DraggingAMarkerSetsTheRange) {
  OpenClip();
  // 103 of 207 pixels is 4,975,845 µs. The range start lands on frame 124 (124 × 40,000 =
  // 4,960,000), and that frame is shown. The length is 10,000,000 − 4,960,000 = 5,040,000, and the
  // bar spans 396 to 489.
  DragMarker(MainWindow->startMarker, 103);
  EXPECT_EQ(MainWindow->startMarker->x(), 385);
  EXPECT_EQ(MainWindow->RangeStart, 4'960'000);
  EXPECT_EQ(MainWindow->PlayState.Position, 4'960'000);
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "04"}));
  EXPECT_EQ(MainWindow->rangeLengthLabel->text(), "00:00:05:040");
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:5 Frames.");
  EXPECT_EQ(MainWindow->rangeBar->geometry(), QRect(396, 419, 104, 4));
  EXPECT_EQ(Shown(), 124);
  EXPECT_FALSE(MainWindow->Dragging);

  // Clamped at 489. There the end is one microsecond short of the 10 s duration.
  DragMarker(MainWindow->endMarker, 100);  // stops at the timeline's end
  EXPECT_EQ(MainWindow->endMarker->x(), 489);
  EXPECT_EQ(MainWindow->RangeEnd, 9'999'999);
  EXPECT_EQ(EndFields(), QStringList({"00", "00", "10"}));  // 9.999999 s to the millisecond
  // From 489 the drag would reach 189, but it is clamped to 386, the start marker's 385 plus one.
  DragMarker(MainWindow->endMarker, -300);  // stops one pixel right of the start marker
  EXPECT_EQ(MainWindow->endMarker->x(), 386);
  // The start marker is clamped to 385, one pixel left of the end marker at 386.
  DragMarker(MainWindow->startMarker,
             300);  // and the start marker one pixel left of the end marker
  EXPECT_EQ(MainWindow->startMarker->x(), 385);
  DragMarker(MainWindow->startMarker, -300);
  EXPECT_EQ(MainWindow->startMarker->x(), 282);
  EXPECT_EQ(MainWindow->RangeStart, 1);  // a drag never gives 0
}

TEST_F(MainWindowTest, SetStartAndSetEndTakeThePosition) {
  OpenClip();
  // 4 s is 282 + 82.8, which rounds to 365. 8 s is 282 + 165.6, which rounds to 448. The bar then
  // spans 376 (365 + 11) with width 83 (448 − 365). The count is the range's length in whole
  // seconds: 6, then 4.
  MainWindow->SeekTo(4'000'000);
  MainWindow->setStartButton->click();
  EXPECT_EQ(MainWindow->RangeStart, 4'000'000);
  EXPECT_EQ(MainWindow->startMarker->x(), 365);
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:6 Frames.");
  MainWindow->SeekTo(8'000'000);
  MainWindow->setEndButton->click();
  EXPECT_EQ(MainWindow->RangeEnd, 8'000'000);
  EXPECT_EQ(MainWindow->endMarker->x(), 448);
  EXPECT_EQ(EndFields(), QStringList({"00", "00", "08"}));
  EXPECT_EQ(MainWindow->rangeBar->geometry(), QRect(376, 419, 83, 4));
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:4 Frames.");
}

TEST_F(MainWindowTest, TypedRangeFieldsActAtTwoCharacters) {
  OpenClip();
  const int seeks = decoder->seeks;
  // A single character does nothing. "05" gives 282 + 103.5, which rounds to 386, and frame 125
  // (5,000,000 / 40,000).
  MainWindow->startSecondsEdit->setText("0");
  EXPECT_EQ(decoder->seeks, seeks);
  MainWindow->startSecondsEdit->setText("05");
  EXPECT_EQ(MainWindow->RangeStart, 5'000'000);
  EXPECT_EQ(MainWindow->startMarker->x(), 386);
  EXPECT_EQ(Shown(), 125);
  // A start past the 10 s duration resets the field to "00" and the range start to 0.
  MainWindow->startSecondsEdit->setText("12");  // past the duration
  EXPECT_EQ(MainWindow->startSecondsEdit->text(), "00");
  EXPECT_EQ(MainWindow->RangeStart, 0);
  MainWindow->endSecondsEdit->setText("05");
  EXPECT_EQ(MainWindow->RangeEnd, 5'000'000);
  EXPECT_EQ(MainWindow->endMarker->x(), 386);
  MainWindow->startSecondsEdit->setText("07");  // not before the end: ignored, the text stays
  EXPECT_EQ(MainWindow->startSecondsEdit->text(), "07");
  EXPECT_EQ(MainWindow->RangeStart, 0);
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:5 Frames.");
}

TEST_F(MainWindowTest, ImagesPerSecondGiveTheCount) {
  OpenClip();
  // Setting the range fields directly does not recount; the spin's change does. 3.3 s × 2.5 = 8.25
  // gives 8, and 3 s × 0.5 = 1.5 gives 2, so the count is rounded to nearest.
  MainWindow->RangeStart = 1'000'000;
  MainWindow->RangeEnd = 4'300'000;
  MainWindow->imagesPerSecondSpin->SetValue(2.5);
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:8 Frames.");
  MainWindow->RangeEnd = 4'000'000;
  MainWindow->imagesPerSecondSpin->SetValue(0.5);
  EXPECT_EQ(MainWindow->pictureCountLabel->text(), "Total:2 Frames.");
}

TEST_F(MainWindowTest, TimelinePressSeeksAndShowsTheTime) {
  OpenClip();
  const int seeks = decoder->seeks;
  // A press at x 5 does not seek. A press at x 109 moves the position and the start fields, but
  // not RangeStart.
  QTest::mousePress(MainWindow->timeline, Qt::LeftButton, {}, QPoint(5, 7));
  EXPECT_EQ(decoder->seeks, seeks);
  QTest::mousePress(MainWindow->timeline, Qt::LeftButton, {}, QPoint(109, 7));
  EXPECT_EQ(Shown(), 124);
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "04"}));
  EXPECT_EQ(MainWindow->RangeStart, 0);
  // The tick is drawn into the buffer at the pressed column 109, while column 110 still shows the
  // strip.
  EXPECT_EQ(MainWindow->TimelineBuffer.pixelColor(109, 7),
            MainWindow->timelineTick.pixelColor(0, 7));
  EXPECT_EQ(MainWindow->TimelineBuffer.pixelColor(110, 7),
            MainWindow->timelineStrip.pixelColor(110, 7));
}

TEST_F(MainWindowTest, PlayRunsToTheRangeEndAndStopGoesBack) {
  OpenClip();
  // With the range at 1 to 2 s, play from 1.5 s stops at frame 50 (2 s) with the timer off. Stop
  // then returns to frame 25, the 1 s range start.
  MainWindow->endSecondsEdit->setText("02");
  MainWindow->startSecondsEdit->setText("01");
  MainWindow->SeekTo(1'500'000);
  QTest::mouseClick(MainWindow->playButton, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Shown(), 50);
  EXPECT_TRUE(MainWindow->Stopped);
  EXPECT_FALSE(MainWindow->playTimer.isActive());
  QTest::mouseClick(MainWindow->stopButton, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(Shown(), 25);
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "01"}));
  EXPECT_EQ(MainWindow->PlayState.FrameIndex, 25);
}

TEST_F(MainWindowTest, PreviousNextAndTheTimerShowThePosition) {
  OpenClip();
  MainWindow->SeekTo(500'000);
  QTest::mouseClick(MainWindow->previousFrameButton, Qt::LeftButton, {}, QPoint(5, 5));
  // 500,000 µs shows frame 13 (12.5 rounded).
  EXPECT_EQ(Shown(), 13);  // within the first 0.8 s nothing happens
  MainWindow->SeekTo(5'000'000);
  QTest::mouseClick(MainWindow->previousFrameButton, Qt::LeftButton, {}, QPoint(5, 5));
  // From frame 125, the previous-frame button goes back 20 frames, 0.8 s at 40,000 µs per frame.
  // The start fields follow the position while the range start stays 0.
  EXPECT_EQ(Shown(), 105);
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "04"}));
  EXPECT_EQ(EndFields(), QStringList({"00", "00", "10"}));
  EXPECT_EQ(MainWindow->RangeStart, 0);
  MainWindow->SeekTo(2'960'000);
  QTest::mouseClick(MainWindow->nextFrameButton, Qt::LeftButton, {}, QPoint(5, 5));
  // From 2,960,000 µs (frame 74) the next-frame button shows frame 75.
  EXPECT_EQ(Shown(), 75);
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "03"}));
  MainWindow->SeekTo(6'000'000);
  // A timer tick writes the position into the start fields without moving the start marker.
  MainWindow->PlayTick();
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "06"}));
  EXPECT_EQ(MainWindow->startMarker->x(), 282);  // the start marker stays at the range start
}

// A seek may decode far: every action that seeks shows the busy cursor, over the whole program
// and so over the time fields too, while it decodes, and none once it is done.
TEST_F(MainWindowTest, SeeksShowTheBusyCursorUntilTheyEnd) {
  std::vector<bool> busyAtDecodes;
  // Notes at every decode whether the override cursor is the wait cursor.
  decoder->onDecode = [&](int) {
    const QCursor* cursor = QApplication::overrideCursor();
    busyAtDecodes.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
  };
  auto click = [](TStripButton* button) {
    return [button] { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); };
  };
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"open", [] { MainWindow->ChooseAndOpen(); }},
      {"start time typed", [] { MainWindow->startSecondsEdit->setText("06"); }},
      {"end time typed", [] { MainWindow->endSecondsEdit->setText("09"); }},
      {"previous frame", click(MainWindow->previousFrameButton)},
      {"next frame", click(MainWindow->nextFrameButton)},
      {"stop", click(MainWindow->stopButton)},
      {"timeline press",
       [] { QTest::mousePress(MainWindow->timeline, Qt::LeftButton, {}, QPoint(150, 7)); }},
      {"marker dropped", [this] { DragMarker(MainWindow->startMarker, 40); }},
      {"run",
       [] {
         // The output dialog comes after the seek, with the cursor as it was.
         const QCursor* atDialog = nullptr;
         OnNextModal([&](QWidget* modal) {
           atDialog = QApplication::overrideCursor();
           modal->close();
         });
         MainWindow->RunClicked();
         // Null means the busy cursor was already removed when the dialog came up.
         EXPECT_EQ(atDialog, nullptr);
       }},
  };
  // Each action has to decode at least once, be busy at every decode, and leave no override cursor
  // behind.
  for (const auto& [name, action] : actions) {
    busyAtDecodes.clear();
    action();
    EXPECT_FALSE(busyAtDecodes.empty()) << name;
    EXPECT_EQ(std::count(busyAtDecodes.begin(), busyAtDecodes.end(), false), 0) << name;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << name;
  }
}

TEST_F(MainWindowTest, SpaceAndAClickOnThePictureTogglePlay) {
  OpenClip();
  // The space pressed from inside the play loop at frame 10 stops play there. The display click at
  // frame 20 does the same.
  decoder->onDecode = [this](int index) {
    if (index == 10) Key(QEvent::KeyPress, Qt::Key_Space);
  };
  Key(QEvent::KeyPress, Qt::Key_Space);
  EXPECT_EQ(Shown(), 10);
  EXPECT_TRUE(MainWindow->Stopped);
  decoder->onDecode = [this](int index) {
    if (index == 20) QTest::mouseClick(MainWindow->display, Qt::LeftButton, {}, QPoint(100, 100));
  };
  QTest::mouseClick(MainWindow->display, Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_EQ(Shown(), 20);
  EXPECT_TRUE(MainWindow->Stopped);
}

TEST_F(MainWindowTest, HeldEscAbandonsASeek) {
  OpenClip();
  // While Escape is held, a timeline press leaves frame 0 and the fields untouched. Once it is
  // released, the same press at x 180 moves to 8 s.
  Key(QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_TRUE(MainWindow->AbortSeek);
  QTest::mousePress(MainWindow->timeline, Qt::LeftButton, {}, QPoint(180, 7));
  EXPECT_EQ(Shown(), 0);
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "00"}));
  Key(QEvent::KeyRelease, Qt::Key_Escape);
  EXPECT_FALSE(MainWindow->AbortSeek);
  QTest::mousePress(MainWindow->timeline, Qt::LeftButton, {}, QPoint(180, 7));
  EXPECT_EQ(StartFields(), QStringList({"00", "00", "08"}));
}

TEST_F(MainWindowTest, ClosingDuringPlayStopsTheLoopFirst) {
  OpenClip();
  int closesInLoop = -1;
  // Closes the window from inside the play loop at frame 30, counting decoder closes made during
  // that call.
  decoder->onDecode = [&](int index) {
    if (index != 30) return;
    const int closes = decoder->closes;
    MainWindow->close();
    closesInLoop = decoder->closes - closes;
  };
  const int closes = decoder->closes;
  MainWindow->PlayClicked();
  EXPECT_EQ(closesInLoop, 0);  // nothing was closed under the running loop
  // Allows one more frame decoded before the loop notices the close.
  EXPECT_LE(Shown(), 31);
  EXPECT_FALSE(MainWindow->isVisible());
  // The decoder is closed exactly once, after the loop has stopped.
  EXPECT_EQ(decoder->closes, closes + 1);
}

TEST_F(MainWindowTest, PlayWaitsForARunningOpen) {
  OpenClip();
  // The prompt runs during the open. A play click there must not decode, and then the other file
  // opens at frame 0.
  MainWindow->openDialog.Prompt = [this](TOpenDialog& dialog) {
    const int decodes = decoder->decodes;
    MainWindow->PlayClicked();
    EXPECT_EQ(decoder->decodes, decodes);
    dialog.FileName = "/videos/other.avi";
    return true;
  };
  MainWindow->ChooseAndOpen();
  EXPECT_EQ(decoder->openedName, "/videos/other.avi");
  EXPECT_EQ(Shown(), 0);
}

TEST_F(MainWindowTest, ClosingDuringAnOpenSkipsTheOpen) {
  // Closing inside the prompt means the chosen file is never passed to the decoder.
  MainWindow->openDialog.Prompt = [](TOpenDialog& dialog) {
    dialog.FileName = "/videos/clip.avi";
    MainWindow->close();
    return true;
  };
  MainWindow->ChooseAndOpen();
  EXPECT_TRUE(decoder->openedName.empty());
  EXPECT_FALSE(MainWindow->isVisible());
}

TEST_F(MainWindowTest, HelpHomeMailAndAbout) {
  // Status 0 is the answer that, in the next test, brings no box.
  const TStandInLauncher launcher(0);
  const TBoxWatch boxes;
  for (TStripButton* b : {MainWindow->helpButton, MainWindow->homeButton, MainWindow->emailButton})
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return launcher.Arguments().size() == 3 && OpensUnderWay() == 0; }));
  // Each address reaches the launcher as one argument, a page by its path. The three launchers
  // run side by side, so they may note their arguments in any order.
  QStringList arguments = launcher.Arguments();
  arguments.sort();
  QStringList expected({QString::fromStdString(MainWindow->AppFolder) + "Stillex Help.html",
                        kMakerWebPage, QString("mailto:") + kMakerMail});
  expected.sort();
  EXPECT_EQ(arguments, expected);
  // Launchers that succeed bring no box at all.
  EXPECT_TRUE(boxes.texts.empty());
  QWidget* shown = nullptr;
  OnNextModal([&](QWidget* modal) {
    shown = modal;
    modal->close();
  });
  QTest::mouseClick(MainWindow->aboutButton, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(shown, AboutBox);
}

// A launcher that exists but opens nothing (xdg-open with no browser or mail program ends with
// 3) is nothing to open the address: the user is told what to open by hand, once it has
// answered. One that opens it, or is still running after a while, brings no box.
TEST_F(MainWindowTest, TheLaunchersAnswerDecidesWhetherTheUserIsToldByHand) {
  // Exit statuses 3 and 1 both tell the user by hand; 0 does not.
  const std::pair<int, bool> answers[] = {{3, true}, {1, true}, {0, false}};
  for (const auto& [status, told] : answers) {
    for (TStripButton* button :
         {MainWindow->helpButton, MainWindow->homeButton, MainWindow->emailButton}) {
      const TStandInLauncher launcher(status);
      const TBoxWatch boxes;
      QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
      // The window goes on while the launcher runs.
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
      // Waits until the launcher has answered and no open is under way, so any box it brings has
      // been counted.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return launcher.Arguments().size() == 1 && OpensUnderWay() == 0; }));
      EXPECT_EQ(boxes.texts, told ? std::vector{ToldByHand(button)} : std::vector<std::string>{})
          << status;
    }
  }
}

// Launchers that fail close together, each while the box is up for the one before: every failure
// gets its own box with its own text, in the order they failed, each once the box before it is
// closed, never one inside another.
TEST_F(MainWindowTest, LaunchersFailingTogetherAreToldOneBoxAfterAnother) {
  using TClicks = std::vector<TStripButton*>;
  // The second case gives the same text five times, and each click must still get its own box.
  const TClicks cases[] = {
      {MainWindow->helpButton, MainWindow->homeButton, MainWindow->emailButton},
      TClicks(5, MainWindow->helpButton),
  };
  for (const TClicks& clicks : cases) {
    // Every launcher fails with status 4, but only once it is let go.
    const TStandInLauncher launcher(4, TStandInLauncher::kWhenLetGo);
    std::vector<std::string> told;
    for (TStripButton* button : clicks) {
      QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
      told.push_back(ToldByHand(button));
      // Waits until each click's launcher is running, so the pids come in click order.
      ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.Pids().size() == told.size(); }));
    }
    const std::vector<int> pids = launcher.Pids();
    launcher.LetGo(pids[0]);
    // Counts the launchers that have failed and been reaped. The first one was let go just above.
    std::size_t failed = 1;
    // Each box stays up until the next launcher has failed and been reaped behind it.
    const TBoxWatch boxes([&] {
      if (failed == pids.size()) return true;
      launcher.LetGo(pids[failed]);
      if (kill(pids[failed], 0) == 0) return false;
      ++failed;
      return true;
    });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return failed == pids.size() && boxes.texts.size() == told.size() && OpensUnderWay() == 0;
        },
        20000));
    EXPECT_EQ(boxes.texts, told);
    // Whatever went wrong, nothing is left for the next case.
    for (int pid : pids) launcher.LetGo(pid);
    const TBoxWatch rest;
    // A fresh watch answers any box left over, so the next case starts with none.
    ASSERT_TRUE(QTest::qWaitFor([] { return OpensUnderWay() == 0; }, 20000));
  }
}

// A launcher that fails while the box asks a question waits for its answer: the question keeps
// the answer clicked, and the failure is told after it.
TEST_F(MainWindowTest, ALauncherFailingDuringAQuestionIsToldAfterTheAnswer) {
  const TStandInLauncher launcher(4, TStandInLauncher::kWhenLetGo);
  QTest::mouseClick(MainWindow->helpButton, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.Pid() > 0; }));
  const int pid = launcher.Pid();
  // The box stays up until the launcher is gone, so the failure lands while the question is
  // showing.
  const TBoxWatch boxes([&] {
    launcher.LetGo(pid);
    return kill(pid, 0) != 0;
  });
  // The question's answer is still Ok, not taken over by the failure's box.
  EXPECT_EQ(ShowMessageBox(MainWindow, TMessageMode::Question, "Go on?"), TMessageAnswer::Ok);
  EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 2 && OpensUnderWay() == 0; }));
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Go on?", ToldByHand(MainWindow->helpButton)}));
}

// Some launchers wait for the browser they started to be closed: after a while one still
// running counts as having opened the page, and it is reaped when it ends.
TEST_F(MainWindowTest, ALauncherThatStaysIsTakenAsOpening) {
  const TStandInLauncher launcher(TStandInLauncher::kRunsOn);
  const TBoxWatch boxes;
  QTest::mouseClick(MainWindow->homeButton, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.Pid() > 0; }));
  const int pid = launcher.Pid();
  // After a while the launcher still running counts as done, with no box.
  ASSERT_TRUE(QTest::qWaitFor([] { return OpensUnderWay() == 0; }, 20000));
  EXPECT_TRUE(boxes.texts.empty());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Gone, not left as a zombie: a zombie still takes signals.
  EXPECT_TRUE(QTest::qWaitFor([pid] { return kill(pid, 0) != 0; }));
  EXPECT_TRUE(boxes.texts.empty());
}

// The program ends while a launcher stays: its watch goes with the application, the launcher is
// ended and reaped, and nothing runs on the watch as it goes.
TEST_F(MainWindowTest, ALauncherStillRunningAtTheEndIsEndedWithTheProgram) {
  const TStandInLauncher launcher(TStandInLauncher::kRunsOn);
  QTest::mouseClick(MainWindow->homeButton, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.Pid() > 0; }));
  const int pid = launcher.Pid();
  // What the application's end does to its children.
  const QObjectList children = qApp->children();
  for (QObject* child : children)
    if (child->findChild<QProcess*>({}, Qt::FindDirectChildrenOnly)) delete child;
  // Signal 0 failing means the launcher no longer exists, not even as a zombie.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_EQ(OpensUnderWay(), 0);
}

// Without a browser or mail program the user is told what to open by hand.
TEST_F(MainWindowTest, WithNothingToOpenThemHelpHomeAndMailAreToldByHand) {
  const TNoLauncher nothingToOpen;
  for (TStripButton* button :
       {MainWindow->helpButton, MainWindow->homeButton, MainWindow->emailButton}) {
    // If no box comes up, the text stays "(no box)", which makes the failure readable.
    QString text = "(no box)";
    AnswerNextModal(&text);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(text.toStdString(), ToldByHand(button));
  }
}

// Sets an environment variable until the end of the scope.
class TScopedEnv {
 public:
  // qgetenv gives a null array for an unset variable, which the destructor uses to tell unset from
  // empty. The name pointer must outlive the object, as the string literals used here do.
  TScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~TScopedEnv() { old_.isNull() ? qunsetenv(name_) : qputenv(name_, old_); }

 private:
  const char* name_;
  QByteArray old_;
};

TEST_F(MainWindowTest, DialogsStartInTheFolderOfTheVideo) {
  // HOME and XDG_CONFIG_HOME point into a temporary folder, so the start folders the dialogs use
  // are under the test's control.
  const testfiles::TempDir home("home-");
  const TScopedEnv homeEnv("HOME", home.String().c_str());
  const TScopedEnv configEnv("XDG_CONFIG_HOME", (home / ".config").c_str());
  std::filesystem::create_directories(home.Path() / "films");
  const QString films = QString::fromStdString(home / "films");
  const QString videos = QString::fromStdString(home / "Videos");
  QStringList started;
  QString choice;
  MainWindow->openDialog.Prompt = [&](TOpenDialog& dialog) {
    started << dialog.InitialDir;
    if (choice.isEmpty()) return false;
    dialog.FileName = choice;
    return true;
  };
  QString saveStart;
  MainWindow->captureDialog.Prompt = [&](TSaveDialog& dialog) {
    saveStart = dialog.InitialDir;
    return false;
  };
  // The expected start folders are home, then Videos, then films, then Videos. The second open
  // starts in the newly made Videos, the cancelled third starts in the open video's films folder,
  // and the last starts in Videos once films is gone.
  MainWindow->ChooseAndOpen();  // no Videos folder: the home folder
  std::filesystem::create_directories(home.Path() / "Videos");
  choice = films + "/clip.mkv";
  MainWindow->ChooseAndOpen();
  ASSERT_TRUE(MainWindow->VideoOpen());
  choice.clear();
  MainWindow->ChooseAndOpen();
  // The capture's save dialog starts in the open video's folder.
  MainWindow->CaptureClicked();
  EXPECT_EQ(saveStart, films);
  // A folder that is gone gives way to the Videos folder.
  std::filesystem::remove_all(home.Path() / "films");
  MainWindow->ChooseAndOpen();
  MainWindow->CaptureClicked();
  EXPECT_EQ(saveStart, videos);
  EXPECT_EQ(started, QStringList({QString::fromStdString(home.String()), videos, films, videos}));
}

}  // namespace

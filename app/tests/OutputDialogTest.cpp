// The output side on the offscreen platform: the size controls, the output dialog with
// "Setup.ini", the whole road from Open to the written pictures, cancelling, and capture.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/run/SaveTable.h"
#include "app/tests/OutputDialogFixture.h"
#include "app/tests/RunFakes.h"
#include "app/tests/TestFolders.h"
#include "app/tests/TestIO.h"
#include "app/tests/WindowTest.h"
#include "app/windows/HoverImage.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "app/windows/OutputDialog.h"
#include "platform/ui/SkinControls.h"
#include "writers/PictureIO.h"

namespace {

namespace fs = std::filesystem;

using OutputWindow = OutputWindowFixture;

TEST_F(OutputWindow, SizeControlsKeepTheProportion) {
  Open();
  EXPECT_EQ(MainWindow->widthSpin->Value(), 320);
  EXPECT_EQ(MainWindow->heightSpin->Value(), 240);
  EXPECT_EQ(MainWindow->constrainProportionBox->text(), "  Constrain Proportion  1.33 : 1");
  MainWindow->widthSpin->SetValue(160);
  EXPECT_EQ(MainWindow->heightSpin->Value(), 120);
  MainWindow->heightSpin->SetValue(100);
  EXPECT_EQ(MainWindow->widthSpin->Value(), 133);
  // Unchecked, the spins move alone; checked again, the current ratio is kept.
  MainWindow->constrainProportionBox->click();
  EXPECT_EQ(MainWindow->constrainProportionBox->text(), "  Constrain Proportion");
  MainWindow->widthSpin->SetValue(300);
  EXPECT_EQ(MainWindow->heightSpin->Value(), 100);
  MainWindow->constrainProportionBox->click();
  EXPECT_EQ(MainWindow->constrainProportionBox->text(), "  Constrain Proportion  3 : 1");
  // Choosing "Original Size", the entry shown, puts the video's size and ratio back.
  ChooseInList(MainWindow->sizeList, 0);
  EXPECT_EQ(MainWindow->widthSpin->Value(), 320);
  EXPECT_EQ(MainWindow->heightSpin->Value(), 240);
  EXPECT_EQ(MainWindow->constrainProportionBox->text(), "  Constrain Proportion  1.33 : 1");
}

TEST_F(OutputWindow, RunNeedsAVideo) {
  QString text;
  AnswerNextModal(&text);
  MainWindow->RunClicked();
  EXPECT_EQ(text, "Please input video file.");
  EXPECT_EQ(OutputDialog, nullptr);
}

TEST_F(OutputWindow, DialogListsGroupsPresetsAndSettings) {
  Open();
  std::ofstream(dir_ / "app" / "Setup.ini")
      << "[Window]\nLeft=5\n[Setup]\nOutputDir=/some/where\nOutputOption=2\nOutputFormat=4\n";
  InRunDialog([&](TOutputDialog& f) {
    EXPECT_TRUE(f.toFolderRadio->isChecked());  // any value but "0" is To Folder
    EXPECT_TRUE(f.folderEdit->isEnabled());
    EXPECT_EQ(f.folderEdit->text(), "/some/where");
    ASSERT_EQ(f.formatList->count(), 8);
    EXPECT_EQ(f.formatList->itemText(6), "Portable Network Graphics (*.png)");
    EXPECT_EQ(f.formatList->currentIndex(), 4);
    EXPECT_TRUE(f.tifGroup->isVisible());
    const std::pair<int, QGroupBox*> groups[] = {{0, f.jpegGroup}, {1, f.bmpGroup}, {2, nullptr},
                                                 {3, f.tgaGroup},  {5, nullptr},     {6, nullptr},
                                                 {7, f.icoGroup}};
    for (auto [index, group] : groups) {
      f.formatList->setCurrentIndex(index);
      for (QGroupBox* g :
           {f.jpegGroup, f.bmpGroup, f.tgaGroup, f.gifGroup, f.tifGroup, f.icoGroup})
        EXPECT_EQ(g->isVisible(), g == group) << index;
      EXPECT_FALSE(f.gifHintTop->isVisible());
    }
    f.jpegQualityBar->setValue(30);
    EXPECT_EQ(f.qualityLabel->text(), "Quality : 30");
    // Cancelling the folder dialog with an empty folder goes back to the video's folder.
    f.folderEdit->clear();
    f.FolderPrompt = [](QString&) { return false; };
    f.BrowseForFolder();
    EXPECT_TRUE(f.originalFolderRadio->isChecked());
    EXPECT_FALSE(f.folderEdit->isEnabled());
  });
  EXPECT_NE(Ini().find("[Window]\nLeft=5\n"), std::string::npos);  // closing writes nothing
  EXPECT_NE(Ini().find("OutputOption=2"), std::string::npos);

  // Animated GIF: its single item, the delay presets, the key filter and the hint lines.
  MainWindow->animatedGifRadio->click();
  InRunDialog([&](TOutputDialog& f) {
    ASSERT_EQ(f.formatList->count(), 1);
    EXPECT_EQ(f.formatList->itemText(0), "Animation GIF (*.gif)");
    EXPECT_TRUE(f.gifGroup->isVisible());
    EXPECT_TRUE(f.gifHintTop->isVisible());
    EXPECT_EQ(f.gifHintMiddle->text(),
              "speed and smaller file size, you can select \"Windows 256 Colors\" or ");
    EXPECT_EQ(f.delayEdit->text(), "0.1");
    f.delayList->setCurrentIndex(0);
    f.DelayPresetChosen();
    EXPECT_EQ(f.delayEdit->text(), "0");
    f.delayList->setCurrentIndex(1);
    f.DelayPresetChosen();
    EXPECT_EQ(f.delayEdit->text(), "0.05");
    f.delayEdit->clear();
    QTest::keyClicks(f.delayEdit, "a1,.5x");
    QTest::keyClick(f.delayEdit, Qt::Key_Backspace);
    EXPECT_EQ(f.delayEdit->text(), "1.");
  });
}

TEST_F(OutputWindow, TheWholeRoad) {
  Open();
  MainWindow->RangeEnd = 3000000;
  MainWindow->TotalsUpdate();
  TFakePrompts* prompts = nullptr;
  std::vector<QString> opened;
  InRunDialog([&](TOutputDialog& f) {
    auto fake = std::make_unique<TFakePrompts>();
    fake->questionAnswer = true;
    prompts = fake.get();
    f.Prompts = std::move(fake);
    f.OpenFolder = [&](const QString& folder) { opened.push_back(folder); };
    f.originalFolderRadio->click();
    f.formatList->setCurrentIndex(0);  // JPEG
    f.StartClicked();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.LastRun().Written, 3);
    ASSERT_EQ(prompts->questions.size(), 1u);
  });
  for (const char* name : {"clip100.jpg", "clip101.jpg", "clip102.jpg"})
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(opened, (std::vector<QString>{QString::fromStdString(dir_.string() + "/")}));
  EXPECT_NE(Ini().find("OutputOption=0"), std::string::npos);
  EXPECT_NE(Ini().find("OutputFormat=0"), std::string::npos);
  EXPECT_EQ(MainWindow->ExtractCount, 3);
}

// OK to the end question where nothing can open the folder: the user is told where it is.
TEST_F(OutputWindow, AFolderNothingCanOpenIsNamed) {
  Open();
  MainWindow->RangeEnd = 1000000;
  MainWindow->TotalsUpdate();
  auto runAndOpen = [&] {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".jpg") fs::remove(entry.path());
    TBoxWatch boxes;
    InRunDialog([&](TOutputDialog& f) {
      auto fake = std::make_unique<TFakePrompts>();
      fake->questionAnswer = true;
      f.Prompts = std::move(fake);
      f.originalFolderRadio->click();
      f.StartClicked();
      EXPECT_EQ(f.LastRun().Written, 1);
    });
    EXPECT_TRUE(QTest::qWaitFor([] { return OpensUnderWay() == 0; }));
    return boxes.texts;
  };
  const std::vector<std::string> told{
      "Nothing on this system opens folders.\rPlease open it "
      "yourself:\r" +
      dir_.string() + "/"};
  {
    const TNoLauncher nothingToOpen;
    EXPECT_EQ(runAndOpen(), told);
  }
  {
    // One that fails, as xdg-open does with no file manager, is none either.
    const TStandInLauncher failing(3);
    EXPECT_EQ(runAndOpen(), told);
    EXPECT_EQ(failing.Arguments(), QStringList(QString::fromStdString(dir_.string() + "/")));
  }
}

TEST_F(OutputWindow, AnimatedGifRunWritesOneFileWithTheGroupsChoices) {
  Open();
  MainWindow->RangeEnd = 3000000;
  MainWindow->TotalsUpdate();
  MainWindow->animatedGifRadio->click();
  InRunDialog([&](TOutputDialog& f) {
    auto fake = std::make_unique<TFakePrompts>();
    TFakePrompts* prompts = fake.get();
    f.Prompts = std::move(fake);
    f.originalFolderRadio->click();
    f.gifQualityList->setCurrentIndex(6);  // Monochrome B/W
    f.delayEdit->setText("x");
    f.StartClicked();
    EXPECT_EQ(f.LastRun().Written, 3);
    EXPECT_TRUE(prompts->notices.empty());
    EXPECT_EQ(prompts->questions.size(), 1u);
    EXPECT_EQ(f.delayEdit->text(), "0.1");  // a text that is no number reads as 0.1
    EXPECT_EQ(f.progressGauge->value(), 100);
  });
  const std::string gif = ReadAll(dir_ / "clip10.gif");
  ASSERT_GE(gif.size(), 13u);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_NE(gif.find("NETSCAPE2.0"), std::string::npos);
  EXPECT_NE(gif[10] & 0x80, 0);  // the frames' maps merged into one global table
  EXPECT_FALSE(fs::exists(dir_ / "clip100.gif"));
}

TEST_F(OutputWindow, StartOrCloseDuringARunCancelsIt) {
  Open();
  for (bool viaClose : {false, true}) {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".bmp") fs::remove(e.path());
    TFakePrompts* prompts = nullptr;
    InRunDialog([&](TOutputDialog& f) {
      auto fake = std::make_unique<TFakePrompts>();
      fake->questionAnswer = true;
      prompts = fake.get();
      f.Prompts = std::move(fake);
      f.formatList->setCurrentIndex(1);  // BMP
      // While the run lets messages through, the dialog is activated again (as when a box
      // closes) and then Start or close is pressed.
      QTimer::singleShot(0, &f, [&f, viaClose] {
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&f, &activate);
        if (viaClose)
          f.CloseClicked();
        else
          f.StartClicked();
      });
      f.StartClicked();
      EXPECT_TRUE(f.LastRun().Cancelled);
      EXPECT_LT(f.LastRun().Written, 10);
      EXPECT_TRUE(prompts->questions.empty());
      EXPECT_FALSE(RunFlags.Running);
    });
  }
}

TEST_F(OutputWindow, CaptureSavesByTheExtensionAndAsksBeforeOverwriting) {
  Open();
  const fs::path jpg = dir_ / "shot.jpg";
  MainWindow->captureDialog.Prompt = [&](TSaveDialog& d) {
    EXPECT_EQ(d.FilterIndex, 3);  // TIFF preselected
    d.FileName = QString::fromStdString(jpg.string());
    return true;
  };
  MainWindow->SaveIO().Params.JpegQuality = 30;
  MainWindow->CaptureClicked();
  ASSERT_TRUE(fs::exists(jpg));
  EXPECT_EQ(MainWindow->SaveIO().Params.FileType, 3);
  const std::string first = ReadAll(jpg);

  // A box closed without an answer keeps the file; OK overwrites it.
  std::ofstream(jpg) << "old";
  AnswerNextModal();
  MainWindow->CaptureClicked();
  EXPECT_EQ(ReadAll(jpg), "old");
  OnNextModal(
      [](QWidget*) { QTest::mouseClick(MessageBox->okButton, Qt::LeftButton, {}, QPoint(5, 5)); });
  MainWindow->CaptureClicked();
  EXPECT_EQ(ReadAll(jpg), first);

  // A resized capture; an extension no writer takes is told.
  MainWindow->constrainProportionBox->click();
  MainWindow->widthSpin->SetValue(100);
  MainWindow->heightSpin->SetValue(50);
  const fs::path bmp = dir_ / "small.bmp";
  MainWindow->captureDialog.Prompt = [&](TSaveDialog& d) {
    d.FileName = QString::fromStdString(bmp.string());
    return true;
  };
  MainWindow->CaptureClicked();
  EXPECT_EQ(MainWindow->SaveIO().Bitmap()->Width(), 100);
  EXPECT_EQ(MainWindow->SaveIO().Bitmap()->Height(), 50);
  EXPECT_TRUE(fs::exists(bmp));
  MainWindow->captureDialog.Prompt = [&](TSaveDialog& d) {
    d.FileName = QString::fromStdString((dir_ / "shot.xyz").string());
    return true;
  };
  QString text;
  AnswerNextModal(&text);
  MainWindow->CaptureClicked();
  EXPECT_TRUE(text.contains("shot.xyz")) << text.toStdString();
  EXPECT_FALSE(fs::exists(dir_ / "shot.xyz"));
}

TEST_F(OutputWindow, CaptureWithoutAFrameTellsTheDecodersMessage) {
  QString text;
  AnswerNextModal(&text);
  MainWindow->CaptureClicked();
  EXPECT_TRUE(text.startsWith("***ReadFrame failed: ")) << text.toStdString();
}

// A 24-bit bottom-up BMP file as the picture it holds.
vcl::TBitmap ReadBmp24(const fs::path& file) {
  const std::string bytes = ReadAll(file);
  auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(i))) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(i + 1))) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(i + 2))) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(i + 3))) << 24;
  };
  const int width = static_cast<int>(at(18)), height = static_cast<int>(at(22));
  const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
  vcl::TBitmap picture(width, height, vcl::TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y)
    bytes.copy(reinterpret_cast<char*>(picture.ScanLine(y)), std::size_t(width) * 3,
               at(10) + (height - 1 - y) * stride);
  return picture;
}

// After a run the window shows the frame the player was left on, and capture saves that frame.
TEST_F(OutputWindow, AfterARunCaptureSavesTheFrameOnScreen) {
  Open();
  ASSERT_TRUE(MainWindow->ApplyRangeTime(true, 4960000));  // the start marker on frame 124
  MainWindow->TotalsUpdate();
  InRunDialog([&](TOutputDialog& f) {
    f.Prompts = std::make_unique<TFakePrompts>();
    f.originalFolderRadio->click();
    f.formatList->setCurrentIndex(0);
    f.StartClicked();
    EXPECT_EQ(f.LastRun().Written, 5);
  });
  MainWindow->filterList->setCurrentIndex(
      2);  // "Sawtooth": the same size gives the frame unchanged
  const fs::path shot = dir_ / "shot.bmp";
  MainWindow->captureDialog.Prompt = [&](TSaveDialog& d) {
    d.FileName = QString::fromStdString(shot.string());
    return true;
  };
  MainWindow->CaptureClicked();
  vcl::TBitmap captured = ReadBmp24(shot);
  ASSERT_EQ(captured.Width(), 320);
  // The captured frame drawn as the window draws frames is the picture on screen.
  vcl::TBitmap drawn(478, 318, vcl::TPixelFormat::pf32bit);
  MainWindow->DrawFrame(drawn, captured);
  int differing = 0;
  for (int y = 0; y < 318; ++y)
    for (int x = 0; x < 478; ++x)
      differing += drawn.Pixel(x, y) != MainWindow->DisplayPicture.Pixel(x, y);
  EXPECT_EQ(differing, 0);
}

// Runs of 30 pictures from the output dialog to a small card.
class OutputWindowOnCard : public OutputWindow {
 protected:
  void TearDown() override {
    small_.reset();
    OutputWindow::TearDown();
  }
  // False where no card can be mounted.
  bool Mount(const std::string& size) {
    Open();
    card_ = dir_ / "card";
    folder_ = card_.string() + "/";
    fs::create_directories(card_);
    small_ = std::make_unique<TSmallCard>(card_, size);
    if (!small_->Mounted()) return false;
    MainWindow->RangeEnd = 3000000;
    MainWindow->imagesPerSecondSpin->SetValue(10);
    MainWindow->TotalsUpdate();
    EXPECT_EQ(MainWindow->ExtractCount, 30);
    return true;
  }
  // The boxes of a run of 24-bit BMPs (230 kB a picture) or of a Best Quality animated GIF.
  std::vector<std::string> RunToCard(bool animated) {
    (animated ? MainWindow->animatedGifRadio : MainWindow->serialPicturesRadio)->click();
    TBoxWatch boxes;
    InRunDialog([&](TOutputDialog& f) {
      f.toFolderRadio->click();
      f.folderEdit->setText(QString::fromStdString(card_.string()));
      if (animated)
        f.gifQualityList->setCurrentIndex(0);
      else
        f.formatList->setCurrentIndex(1);
      f.StartClicked();
    });
    return boxes.texts;
  }
  void Empty() {
    for (const auto& e : fs::directory_iterator(card_)) fs::remove(e.path());
  }
  int Files() const { return static_cast<int>(std::distance(fs::directory_iterator(card_), {})); }
  // Fills the card's file name with up to bytes, or as much as the card takes.
  void Fill(const std::string& name, std::size_t bytes) {
    std::ofstream filler(card_ / name, std::ios::binary);
    const std::string block(64 * 1024, 'x');
    for (std::size_t done = 0; done < bytes && filler.write(block.data(), block.size()).flush();)
      done += block.size();
  }

  fs::path card_;
  std::string folder_;
  std::unique_ptr<TSmallCard> small_;
};

constexpr const char* kNoCard =
    "no small filesystem: mounting one takes root with the right to mount";

// A run fills a small card; the card is emptied and locked, and the same run is made again, twice,
// with the same windows: each run that could not write says how many, where and why, and only a
// run that wrote something offers the folder.
TEST_F(OutputWindowOnCard, ARunThatCannotWriteSaysSoWhateverTheRunBeforeLeft) {
  if (!Mount("2m")) GTEST_SKIP() << kNoCard;
  for (const char* run : {"filling", "locked", "locked again"}) {
    SCOPED_TRACE(run);
    const bool locked = run != std::string("filling");
    if (locked) {
      Empty();
      ASSERT_TRUE(small_->Lock(true));
    }
    const std::vector<std::string> boxes = RunToCard(false);
    const int written = Files();
    if (locked) {
      EXPECT_EQ(written, 0);
      EXPECT_EQ(boxes,
                (std::vector<std::string>{NotWrittenText(30, folder_, "Read-only file system")}));
    } else {
      EXPECT_GT(written, 0);
      EXPECT_EQ(boxes, (std::vector<std::string>{
                           NotWrittenText(30 - written, folder_, "No space left on device"),
                           kFinishText}));
    }
  }
}

// A run on a card with too little room tells what it could not write; the next run, with room,
// writes everything and asks only the end question. Serial pictures offer the folder for the
// pictures a short run wrote; an animated GIF is all its frames or nothing, so a short run
// leaves no file and offers nothing.
TEST_F(OutputWindowOnCard, TheRunAfterADiskFullRunWritesOrTellsTruly) {
  if (!Mount("8m")) GTEST_SKIP() << kNoCard;
  Fill("filler", 7 << 20);  // room for a few pictures
  std::vector<std::string> boxes = RunToCard(false);
  const int written = Files() - 1;
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 30);
  EXPECT_EQ(boxes,
            (std::vector<std::string>{
                NotWrittenText(30 - written, folder_, "No space left on device"), kFinishText}));
  Empty();
  EXPECT_EQ(RunToCard(false), std::vector<std::string>{kFinishText});
  EXPECT_EQ(Files(), 30);

  Empty();
  Fill("filler", 8 << 20);  // no room at all
  EXPECT_EQ(RunToCard(true),
            std::vector<std::string>{GifNotWrittenText(0, 30, folder_, "No space left on device")});
  EXPECT_EQ(Files(), 1);
  Empty();
  EXPECT_EQ(RunToCard(true), std::vector<std::string>{kFinishText});
  EXPECT_EQ(ReadAll(card_ / "clip10.gif").substr(0, 6), "GIF89a");
}

TEST(SaveDialogNames, ATypedNameTakesTheEntrysExtension) {
  EXPECT_EQ(WithFilterExtension("/t/shot", "*.tif"), "/t/shot.tif");
  EXPECT_EQ(WithFilterExtension("/t/shot.png", "*.tif"), "/t/shot.png");
  EXPECT_EQ(TSaveDialog().Filter.size(), 15);
  EXPECT_EQ(TSaveDialog().Filter[6], "OS/2 Bitmap (BMP)|*.bmp");
}

// What the capture's dialog and the output dialog offer, a writer takes.
TEST(SaveDialogNames, EveryOfferedExtensionHasAWriter) {
  for (const QString& entry : TSaveDialog().Filter) {
    const std::string pattern = entry.section('|', 1).toStdString();
    EXPECT_NE(PictureKindOf(pattern), nullptr) << pattern;
  }
  for (const TSerialFormat& format : SerialFormats())
    EXPECT_NE(PictureKindOf(std::string(".") + format.Extension), nullptr) << format.Extension;
}

}  // namespace

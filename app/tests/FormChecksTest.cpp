// Every window of the program in the states a user meets: each radio group keeps exactly one
// choice, a run after clicking the chosen folder radio again still goes to that folder, and every
// text fits its control with the platform's fonts, overlapping nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <fstream>

#include "app/run/ExtractionRun.h"
#include "app/tests/OutputDialogFixture.h"
#include "app/tests/RunFakes.h"
#include "app/windows/AboutBox.h"
#include "app/windows/EffectsPanel.h"
#include "app/windows/Forms.h"
#include "app/windows/MessageBox.h"
#include "app/windows/SplashWindow.h"
#include "platform/ui/SkinControls.h"
#include "platform/ui/tests/FormChecks.h"

namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

class FormChecks : public OutputWindowFixture {
 protected:
  void SetUp() override {
    OutputWindowFixture::SetUp();
    Open();
  }
  void WriteIni(const std::string& text) { std::ofstream(dir_ / "app" / "Setup.ini") << text; }
};

TEST_F(FormChecks, EveryRadioGroupKeepsOneChoice) {
  // The dialog is a child of the main window, so its option groups are checked with the main
  // window's radios, in both output modes and with each folder choice.
  for (const char* option : {"0", "1"}) {
    WriteIni(std::string("[Setup]\nOutputDir=") + dir_.string() + "\nOutputOption=" + option +
             "\n");
    for (QRadioButton* mode : {MainWindow->serialPicturesRadio, MainWindow->animatedGifRadio}) {
      mode->click();
      InRunDialog([&](TOutputDialog& f) {
        EXPECT_THAT(ui::checks::RadioFaults(&f), IsEmpty()) << option;
        EXPECT_THAT(ui::checks::RadioFaults(MainWindow), IsEmpty()) << option;
      });
      EXPECT_TRUE(mode->isChecked());
    }
  }
}

TEST_F(FormChecks, ClickingTheChosenFolderAgainStillRunsIntoIt) {
  const fs::path out = dir_ / "out";
  WriteIni("[Setup]\nOutputDir=" + out.string() + "\nOutputOption=1\nOutputFormat=6\n");
  MainWindow->RangeEnd = 2000000;
  MainWindow->TotalsUpdate();
  InRunDialog([&](TOutputDialog& f) {
    ASSERT_TRUE(f.toFolderRadio->isChecked());
    QTest::mouseClick(f.toFolderRadio, Qt::LeftButton, {},
                      QPoint(6, f.toFolderRadio->height() / 2));
    EXPECT_TRUE(f.toFolderRadio->isChecked());
    EXPECT_FALSE(f.originalFolderRadio->isChecked());
    EXPECT_TRUE(f.folderEdit->isEnabled());
    f.Prompts = std::make_unique<TFakePrompts>();
    f.StartClicked();
    EXPECT_EQ(f.LastRun().Written, 2);
  });
  EXPECT_TRUE(fs::exists(out / "clip100.png"));
  EXPECT_TRUE(fs::exists(out / "clip101.png"));
  EXPECT_FALSE(fs::exists(dir_ / "clip100.png"));
  EXPECT_NE(Ini().find("OutputOption=1"), std::string::npos) << Ini();
}

// Checks the window's layout and, when asked, keeps a picture of it.
void ExpectLaidOut(QWidget* window, const QString& state,
                   const std::vector<ui::checks::TOverlap>& byDesign = {}) {
  ProcessMessages();
  EXPECT_THAT(ui::checks::LayoutFaults(window, byDesign), IsEmpty()) << state.toStdString();
  ui::checks::SaveShot(window, state);
}

TEST_F(FormChecks, EveryTextFitsItsControlInEveryState) {
  // The path field shows the opened file's name from its start, however long the name is (here
  // it holds the temporary folder's, which the machine chooses); the field's place and its hint
  // are walked before a video.
  MainWindow->path->hide();
  ExpectLaidOut(MainWindow, "main-open");
  MainWindow->path->show();
  // The output dialog with each format of the save table, then in the animated GIF mode.
  for (QRadioButton* mode : {MainWindow->serialPicturesRadio, MainWindow->animatedGifRadio}) {
    mode->click();
    InRunDialog([&](TOutputDialog& f) {
      for (int index = 0; index < f.formatList->count(); ++index) {
        f.formatList->setCurrentIndex(index);
        // The delay edit lies over the text part of its preset list on purpose.
        const QString state = QString("output-%1-%2").arg(mode->text()).arg(index);
        ExpectLaidOut(&f, state, {{f.delayEdit, f.delayList}});
      }
    });
  }
  EffectsPanel->show();
  ExpectLaidOut(EffectsPanel, "effects");
  EffectsPanel->hide();

  // The message box with each answer row and the longest texts it shows.
  const std::pair<TMessageMode, QString> boxes[] = {
      {TMessageMode::Question, kFinishText},
      {TMessageMode::Notice, kSelectFolderText},
      {TMessageMode::Notice, kPathDisabledText},
      {TMessageMode::Notice,
       QString::fromStdString(
           NotWrittenText(1000, "/home/someone/Videos/Holiday 2024/Summer at the seaside/stills/",
                          "Value too large for defined data type"))},
      {TMessageMode::Notice, "       Can not be recognize the video format!"},
      {TMessageMode::Overwrite,
       "Summer holiday at the seaside, 2024 0001...\ralready exist,overwrite currently file?"}};
  for (const auto& [mode, text] : boxes) {
    MessageMode = mode;
    MessageText = text;
    MessageBox->show();
    ExpectLaidOut(MessageBox,
                  QString("message-%1-%2").arg(static_cast<int>(mode)).arg(text.size()));
    MessageBox->hide();
  }
  AboutBox->show();
  ExpectLaidOut(AboutBox, "about");
  AboutBox->hide();
  TSplashWindow splash;
  splash.show();
  ExpectLaidOut(&splash, "splash");
}

TEST(FormLayout, TheMainWindowBeforeAVideo) {
  TForms forms(std::make_unique<FFVideoDecoder>());
  ExpectLaidOut(MainWindow, "main-start");
}

}  // namespace

// Every window of the program in the states a user meets: each radio group keeps exactly one
// choice, and a run after clicking the chosen folder radio again still goes to that folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <fstream>

#include "app/tests/OutputWindowFixture.h"
#include "app/tests/RunFakes.h"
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
    for (QRadioButton* mode : {Form1->RadioButton1, Form1->RadioButton2}) {
      mode->click();
      InRunDialog([&](TRUN_FORM& f) {
        EXPECT_THAT(ui::checks::RadioFaults(&f), IsEmpty()) << option;
        EXPECT_THAT(ui::checks::RadioFaults(Form1), IsEmpty()) << option;
      });
      EXPECT_TRUE(mode->isChecked());
    }
  }
}

TEST_F(FormChecks, ClickingTheChosenFolderAgainStillRunsIntoIt) {
  const fs::path out = dir_ / "out";
  WriteIni("[Setup]\nOutputDir=" + out.string() + "\nOutputOption=1\nOutputFormat=6\n");
  Form1->RangeEnd = 2000000;
  Form1->TotalsUpdate();
  InRunDialog([&](TRUN_FORM& f) {
    ASSERT_TRUE(f.RadioButton2->isChecked());
    QTest::mouseClick(f.RadioButton2, Qt::LeftButton, {}, QPoint(6, f.RadioButton2->height() / 2));
    EXPECT_TRUE(f.RadioButton2->isChecked());
    EXPECT_FALSE(f.RadioButton1->isChecked());
    EXPECT_TRUE(f.Edit1->isEnabled());
    f.Prompts = std::make_unique<TFakePrompts>();
    f.KivButton1Click();
    EXPECT_EQ(f.LastRun().Written, 2);
  });
  EXPECT_TRUE(fs::exists(out / "clip100.png"));
  EXPECT_TRUE(fs::exists(out / "clip101.png"));
  EXPECT_FALSE(fs::exists(dir_ / "clip100.png"));
  EXPECT_NE(Ini().find("OutputOption=1"), std::string::npos) << Ini();
}

}  // namespace

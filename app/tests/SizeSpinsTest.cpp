// The output size controls as a user works them: keys reach the size spins the way the keyboard
// sends them (to the window, which hands them to the focused spin), and the size list is chosen
// through its open list.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QStyleOptionSpinBox>
#include <QTest>

#include "app/tests/ScriptedDecoder.h"
#include "app/tests/WindowTest.h"
#include "app/windows/MainWindow.h"
#include "platform/ui/SkinControls.h"

namespace {

class SizeSpins : public testing::Test {
 protected:
  void Open(int width, int height) {
    auto script = std::make_unique<ScriptedDecoder>(ScriptedDecoder::Clip(250, 40'000, 12));
    script->video.Width = width;
    script->video.Height = height;
    forms_.reset();  // one main window at a time
    forms_ = std::make_unique<TForms>(std::move(script));
    MainWindow->openDialog.Prompt = [](TOpenDialog& dialog) {
      dialog.FileName = "/videos/clip.mkv";
      return true;
    };
    MainWindow->ChooseAndOpen();
    ASSERT_TRUE(MainWindow->VideoOpen());
  }
  // A key as the keyboard gives it: to the window, which hands it to its focused control.
  static void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(MainWindow->windowHandle(), key, modifiers);
  }
  // Clicks into the spin, selects its text and types over it.
  static void TypeInto(ui::TSkinSpinEdit* spin, const QString& text) {
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(8, spin->height() / 2));
    ASSERT_EQ(MainWindow->focusWidget(), spin);
    Key(Qt::Key_A, Qt::ControlModifier);
    for (QChar c : text) Key(static_cast<Qt::Key>(c.unicode()));
  }
  // A click on the spin's up arrow: no key, so the list keeps what it shows.
  static void ClickUp(ui::TSkinSpinEdit* spin) {
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls = QStyle::SC_SpinBoxUp;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled;
    const QRect up =
        spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin);
    QTest::mouseClick(spin, Qt::LeftButton, {}, up.center());
  }
  static std::string Size() {
    return (MainWindow->widthSpin->text() + " x " + MainWindow->heightSpin->text()).toStdString();
  }
  static std::string ListText() { return MainWindow->sizeList->currentText().toStdString(); }

  std::unique_ptr<TForms> forms_;
};

TEST_F(SizeSpins, WhatIsTypedStandsAndTheOtherSpinFollows) {
  const struct {
    int videoWidth, videoHeight;
    bool intoWidth;
    const char* typed;
    const char* size;
  } cases[] = {{1280, 720, true, "640", "640 x 360"},
               {1920, 1080, true, "1280", "1280 x 720"},
               {1280, 720, false, "360", "640 x 360"},
               {640, 480, false, "100", "133 x 100"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Open(c.videoWidth, c.videoHeight);
    ASSERT_EQ(ListText(), "Original Size");
    TypeInto(c.intoWidth ? MainWindow->widthSpin : MainWindow->heightSpin, c.typed);
    EXPECT_EQ(Size(), c.size);
    // The first key switched the list without putting the video's size back over the digits.
    EXPECT_EQ(ListText(), "User-defined");
    EXPECT_EQ(MainWindow->focusWidget(),
              c.intoWidth ? MainWindow->widthSpin : MainWindow->heightSpin);
  }
}

TEST_F(SizeSpins, ChoosingEitherEntryPutsTheVideoSizeBackAlsoWhenShown) {
  Open(1280, 720);
  ClickUp(MainWindow->widthSpin);
  EXPECT_EQ(Size(), "1281 x 721");
  ASSERT_EQ(ListText(), "Original Size");
  ChooseInList(MainWindow->sizeList, 0);
  EXPECT_EQ(Size(), "1280 x 720");

  TypeInto(MainWindow->heightSpin, "100");
  ASSERT_EQ(ListText(), "User-defined");
  MainWindow->constrainProportionBox->setFocus();
  ChooseInList(MainWindow->sizeList, 1);
  EXPECT_EQ(Size(), "1280 x 720");
  EXPECT_EQ(MainWindow->focusWidget(), MainWindow->widthSpin);  // "User-defined" also focuses it
  EXPECT_EQ(MainWindow->constrainProportionBox->text(), "  Constrain Proportion  1.78 : 1");
}

}  // namespace

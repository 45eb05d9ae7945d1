/*
 * Drives the message box, shown over a visible caller widget, through its public members. Each
 * test queues an action with OnNextModal and then calls ShowMessageBox or AskOverwrite; the queued
 * action clicks buttons, reads state or closes the box while it is up, before the call returns.
 * The fixture makes one box per test in the MessageBox pointer. The tests cover where each mode
 * puts its buttons, the answer each button gives, the hover and pressed faces, and how long or
 * markup-like file names are shown.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "app/tests/WindowTest.h"
#include "app/windows/HoverImage.h"
#include "app/windows/MessageBox.h"
#include "app/windows/StripButton.h"

namespace {

class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    caller.setGeometry(100, 80, 805, 546);
    caller.show();
    MessageBox = new TMessageBox(&caller);
  }
  // Clearing the pointer is enough: the box is a child of caller and goes with it when the fixture
  // is destroyed.
  void TearDown() override { MessageBox = nullptr; }

  // Shows the box in a mode and clicks one of its buttons (nullptr: the close button).
  TMessageAnswer Answer(TMessageMode mode, THoverImage* TMessageBox::*button) {
    OnNextModal([button](QWidget*) {
      // A null member pointer stands for the close button, which gives no answer of its own.
      if (button)
        QTest::mouseClick(MessageBox->*button, Qt::LeftButton, {}, QPoint(5, 5));
      else
        QTest::mouseClick(MessageBox->closeButton, Qt::LeftButton, {}, QPoint(5, 5));
    });
    return ShowMessageBox(&caller, mode, "question");
  }

  QWidget caller;
};

TEST_F(MessageBoxTest, ModesPlaceTheirButtons) {
  struct Case {
    TMessageMode mode;
    // The visible buttons, each with its expected x. All sit at y 148, and in Overwrite mode they
    // are 75 pixels apart.
    std::vector<std::pair<THoverImage * TMessageBox::*, int>> shown;
  } cases[] = {
      {TMessageMode::Question, {{&TMessageBox::okButton, 96}, {&TMessageBox::cancelButton, 192}}},
      {TMessageMode::Notice, {{&TMessageBox::okButton, 142}}},
      {TMessageMode::Overwrite,
       {{&TMessageBox::okButton, 32},
        {&TMessageBox::yesToAllButton, 107},
        {&TMessageBox::noButton, 182},
        {&TMessageBox::cancelButton, 257}}},
  };
  for (const auto& c : cases) {
    // It starts at -1, so a callback that never ran fails the count check below.
    int visible = -1;
    std::vector<int> lefts;
    OnNextModal([&](QWidget* modal) {
      EXPECT_EQ(modal, MessageBox);
      visible = 0;
      for (THoverImage* b : {MessageBox->okButton, MessageBox->cancelButton,
                             MessageBox->yesToAllButton, MessageBox->noButton})
        visible += b->isVisible();
      for (const auto& [button, left] : c.shown) {
        EXPECT_TRUE((MessageBox->*button)->isVisible()) << static_cast<int>(c.mode);
        EXPECT_EQ((MessageBox->*button)->x(), left) << static_cast<int>(c.mode);
        EXPECT_EQ((MessageBox->*button)->y(), 148);
      }
      modal->close();
    });
    // The carriage return in the text is shown as a line break in the label.
    ShowMessageBox(&caller, c.mode, "first line\rsecond line");
    EXPECT_EQ(visible, static_cast<int>(c.shown.size())) << static_cast<int>(c.mode);
    EXPECT_EQ(MessageBox->textLabel->text(), "first line\nsecond line");
  }
  // Centred on the caller.
  EXPECT_EQ(MessageBox->x(), caller.x() + 805 / 2 - 380 / 2);
  // With integer halves, the 380 by 218 box sits 402 - 190 = 212 pixels right of the caller's
  // corner and 273 - 109 = 164 pixels below it.
  EXPECT_EQ(MessageBox->y(), caller.y() + 546 / 2 - 218 / 2);
}

TEST_F(MessageBoxTest, TheButtonPressedIsTheAnswer) {
  struct Case {
    TMessageMode mode;
    THoverImage* TMessageBox::*button;
    TMessageAnswer answer;
  } cases[] = {
      {TMessageMode::Question, &TMessageBox::okButton, TMessageAnswer::Ok},
      {TMessageMode::Question, &TMessageBox::cancelButton, TMessageAnswer::Cancel},
      {TMessageMode::Overwrite, &TMessageBox::yesToAllButton, TMessageAnswer::YesToAll},
      {TMessageMode::Overwrite, &TMessageBox::noButton, TMessageAnswer::No},
      {TMessageMode::Overwrite, &TMessageBox::cancelButton, TMessageAnswer::Cancel},
      // Closed: no answer, not the one before.
      {TMessageMode::Overwrite, nullptr, TMessageAnswer::None},
      {TMessageMode::Notice, &TMessageBox::okButton, TMessageAnswer::Ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(c.mode, c.button), c.answer) << static_cast<int>(c.mode);
    // Every answer hides the box again, and the same box is reused for the next case.
    EXPECT_FALSE(MessageBox->isVisible());
  }
}

TEST_F(MessageBoxTest, FacesFollowTheMouseAndTheRightButtonDoesNothing) {
  // The answerFaces strip is cut into 75 by 29 cells: column 0 is the idle face, 1 the hovered one
  // and 2 the pressed one. The second argument is a pixel row, 58 for the OK button's faces.
  auto cell = [](int column, int row) {
    return MessageBox->answerFaces.copy(column * 75, row, 75, 29)
        .convertToFormat(QImage::Format_RGB32);
  };
  bool stillOpen = false;
  OnNextModal([&](QWidget*) {
    THoverImage* ok = MessageBox->okButton;
    EXPECT_EQ(ok->Picture(), cell(0, 58));
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(ok, &enter);
    EXPECT_EQ(ok->Picture(), cell(1, 58));
    // A right press and release keep the hovered face and leave the box open, which stillOpen
    // checks once the box has returned.
    QTest::mousePress(ok, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(ok, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(ok->Picture(), cell(1, 58));
    stillOpen = MessageBox->isVisible();
    QTest::mousePress(ok, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(ok->Picture(), cell(2, 58));
    QTest::mouseRelease(ok, Qt::LeftButton, {}, QPoint(5, 5));
  });
  EXPECT_EQ(ShowMessageBox(&caller, TMessageMode::Question, "question"), TMessageAnswer::Ok);
  EXPECT_TRUE(stillOpen);
}

TEST_F(MessageBoxTest, LongNamesAreShortenedWithTheFullNameAsHint) {
  // This name has 36 + 4 = 40 characters, the longest shown whole. name41 has 41, so it is cut to
  // its first 40 followed by three dots, and the full name becomes the label's hint.
  const QString name40 = QString(36, 'a') + ".jpg";
  const QString name41 = QString(37, 'b') + ".jpg";
  QString hint = "unset";
  OnNextModal([&](QWidget* modal) {
    hint = MessageBox->textLabel->toolTip();
    modal->close();
  });
  AskOverwrite(&caller, TMessageMode::Overwrite, "/some/folder/" + name40);
  EXPECT_EQ(MessageText, name40 + "\ralready exist,overwrite currently file?");
  EXPECT_EQ(hint, "");
  OnNextModal([&](QWidget* modal) {
    hint = MessageBox->textLabel->toolTip();
    modal->close();
  });
  AskOverwrite(&caller, TMessageMode::Question, "/some/folder/" + name41);
  EXPECT_EQ(MessageText, name41.left(40) + "...\ralready exist,overwrite currently file?");
  EXPECT_EQ(hint, name41);
  EXPECT_EQ(MessageBox->textLabel->toolTip(), "");  // switched off after the question
}

// A file name is shown as it is named, even where it looks like markup: the text is as wide as
// the name's characters, tags and all, in the box's font, and the hint of a long one gives it
// whole.
TEST_F(MessageBoxTest, NamesThatLookLikeMarkupAreShownAsTheyAre) {
  // This name has 3 + 27 + 4 = 34 characters and is shown whole; longName has 47, so it gets a
  // hint.
  const QString name = "<b>" + QString(27, 'W') + ".jpg";
  const QString longName = "<b>" + QString(40, 'W') + ".jpg";
  int width = 0;
  QFont font;
  OnNextModal([&](QWidget* modal) {
    width = MessageBox->textLabel->sizeHint().width();
    font = MessageBox->textLabel->font();
    modal->close();
  });
  AskOverwrite(&caller, TMessageMode::Overwrite, "/some/folder/" + name);
  EXPECT_NEAR(width, QFontMetrics(font).horizontalAdvance(name), 2);

  QString hint;
  OnNextModal([&](QWidget* modal) {
    hint = MessageBox->textLabel->toolTip();
    modal->close();
  });
  AskOverwrite(&caller, TMessageMode::Overwrite, "/some/folder/" + longName);
  QTextDocument shown;
  // The hint is read as HTML, so its plain text matches the name only if the name's angle brackets
  // are carried in it as text.
  shown.setHtml(hint);
  EXPECT_EQ(shown.toPlainText(), longName);
}

}  // namespace

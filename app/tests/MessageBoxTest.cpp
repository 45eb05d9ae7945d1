#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "app/KivButton.h"
#include "app/KivImage.h"
#include "app/Unit14.h"
#include "app/tests/WindowTest.h"

namespace {

class MessageBoxTest : public testing::Test {
 protected:
  void SetUp() override {
    caller.setGeometry(100, 80, 805, 546);
    caller.show();
    sure_Form = new Tsure_Form(&caller);
  }
  void TearDown() override { sure_Form = nullptr; }

  // Shows the box in a mode and clicks one of its buttons (nullptr: the close button).
  void Answer(int mode, TKivImage* Tsure_Form::*button) {
    OnNextModal([button](QWidget*) {
      if (button)
        QTest::mouseClick(sure_Form->*button, Qt::LeftButton, {}, QPoint(5, 5));
      else
        QTest::mouseClick(sure_Form->KivButton2, Qt::LeftButton, {}, QPoint(5, 5));
    });
    ShowSureForm(&caller, mode, "question");
  }

  QWidget caller;
};

TEST_F(MessageBoxTest, ModesPlaceTheirButtons) {
  struct Case {
    int mode;
    std::vector<std::pair<TKivImage * Tsure_Form::*, int>> shown;
  } cases[] = {
      {0, {{&Tsure_Form::OK_button, 96}, {&Tsure_Form::cancel_button, 192}}},
      {1, {{&Tsure_Form::OK_button, 142}}},
      {2,
       {{&Tsure_Form::OK_button, 32},
        {&Tsure_Form::YESALL_button, 107},
        {&Tsure_Form::NO_button, 182},
        {&Tsure_Form::cancel_button, 257}}},
  };
  for (const auto& c : cases) {
    int visible = -1;
    std::vector<int> lefts;
    OnNextModal([&](QWidget* modal) {
      EXPECT_EQ(modal, sure_Form);
      visible = 0;
      for (TKivImage* b : {sure_Form->OK_button, sure_Form->cancel_button, sure_Form->YESALL_button,
                           sure_Form->NO_button})
        visible += b->isVisible();
      for (const auto& [button, left] : c.shown) {
        EXPECT_TRUE((sure_Form->*button)->isVisible()) << c.mode;
        EXPECT_EQ((sure_Form->*button)->x(), left) << c.mode;
        EXPECT_EQ((sure_Form->*button)->y(), 148);
      }
      modal->close();
    });
    ShowSureForm(&caller, c.mode, "first line\rsecond line");
    EXPECT_EQ(visible, static_cast<int>(c.shown.size())) << c.mode;
    EXPECT_EQ(sure_Form->Label1->text(), "first line\nsecond line");
  }
  // Centred on the caller.
  EXPECT_EQ(sure_Form->x(), caller.x() + 805 / 2 - 380 / 2);
  EXPECT_EQ(sure_Form->y(), caller.y() + 546 / 2 - 218 / 2);
}

TEST_F(MessageBoxTest, AnswerFlags) {
  struct Case {
    int mode;
    TKivImage* Tsure_Form::*button;
    bool yes, yesToAll, cancel;
  } cases[] = {
      {0, &Tsure_Form::OK_button, true, false, false},
      {0, &Tsure_Form::cancel_button, false, false, true},
      {2, &Tsure_Form::YESALL_button, true, true, false},
      {2, &Tsure_Form::NO_button, false, false, false},
      {2, &Tsure_Form::cancel_button, false, false, true},
      {2, nullptr, false, false, false},  // closed: no answer
      {1, &Tsure_Form::OK_button, true, false, false},
  };
  for (const auto& c : cases) {
    AnswerYes = AnswerYesToAll = AnswerCancel = true;  // stale answers are cleared on showing
    Answer(c.mode, c.button);
    EXPECT_EQ(AnswerYes, c.yes) << c.mode;
    EXPECT_EQ(AnswerYesToAll, c.yesToAll) << c.mode;
    EXPECT_EQ(AnswerCancel, c.cancel) << c.mode;
    EXPECT_FALSE(sure_Form->isVisible());
  }
}

TEST_F(MessageBoxTest, FacesFollowTheMouseAndTheRightButtonDoesNothing) {
  auto cell = [](int column, int row) {
    return sure_Form->main_button3.copy(column * 75, row, 75, 29)
        .convertToFormat(QImage::Format_RGB32);
  };
  bool stillOpen = false;
  OnNextModal([&](QWidget*) {
    TKivImage* ok = sure_Form->OK_button;
    EXPECT_EQ(ok->Picture(), cell(0, 58));
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(ok, &enter);
    EXPECT_EQ(ok->Picture(), cell(1, 58));
    QTest::mousePress(ok, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseRelease(ok, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(ok->Picture(), cell(1, 58));
    stillOpen = sure_Form->isVisible();
    QTest::mousePress(ok, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(ok->Picture(), cell(2, 58));
    QTest::mouseRelease(ok, Qt::LeftButton, {}, QPoint(5, 5));
  });
  ShowSureForm(&caller, 0, "question");
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(AnswerYes);
}

TEST_F(MessageBoxTest, LongNamesAreShortenedWithTheFullNameAsHint) {
  const QString name40 = QString(36, 'a') + ".jpg";
  const QString name41 = QString(37, 'b') + ".jpg";
  QString hint = "unset";
  OnNextModal([&](QWidget* modal) {
    hint = sure_Form->Label1->toolTip();
    modal->close();
  });
  AskOverwrite(&caller, 2, "/some/folder/" + name40);
  EXPECT_EQ(MessageText, name40 + "\ralready exist,overwrite currently file?");
  EXPECT_EQ(hint, "");
  OnNextModal([&](QWidget* modal) {
    hint = sure_Form->Label1->toolTip();
    modal->close();
  });
  AskOverwrite(&caller, 0, "/some/folder/" + name41);
  EXPECT_EQ(MessageText, name41.left(40) + "...\ralready exist,overwrite currently file?");
  EXPECT_EQ(hint, name41);
  EXPECT_EQ(sure_Form->Label1->toolTip(), "");  // switched off after the question
}

// A file name is shown as it is named, even where it looks like markup: the text is as wide as
// the name's characters, tags and all, in the box's font, and the hint of a long one gives it
// whole.
TEST_F(MessageBoxTest, NamesThatLookLikeMarkupAreShownAsTheyAre) {
  const QString name = "<b>" + QString(27, 'W') + ".jpg";
  const QString longName = "<b>" + QString(40, 'W') + ".jpg";
  int width = 0;
  QFont font;
  OnNextModal([&](QWidget* modal) {
    width = sure_Form->Label1->sizeHint().width();
    font = sure_Form->Label1->font();
    modal->close();
  });
  AskOverwrite(&caller, 2, "/some/folder/" + name);
  EXPECT_NEAR(width, QFontMetrics(font).horizontalAdvance(name), 2);

  QString hint;
  OnNextModal([&](QWidget* modal) {
    hint = sure_Form->Label1->toolTip();
    modal->close();
  });
  AskOverwrite(&caller, 2, "/some/folder/" + longName);
  QTextDocument shown;
  shown.setHtml(hint);
  EXPECT_EQ(shown.toPlainText(), longName);
}

}  // namespace

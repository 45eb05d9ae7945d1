#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/Effects.h"
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "app/tests/ScriptedDecoder.h"
#include "app/tests/WindowTest.h"

namespace {

class EffectsWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    forms = std::make_unique<TForms>(
        std::make_unique<ScriptedDecoder>(ScriptedDecoder::Clip(250, 40'000, 12)));
    if (Form3 == nullptr) Form3 = new TForm3(*Form1);
    Form1->move(100, 50);
  }
  void TearDown() override {
    Form3 = nullptr;  // the main window owns the panel
    forms.reset();
    PanelDocked = false;
  }
  // The effects button as the main window's handler does it.
  void OpenPanel() {
    Form1->KivButton1->setEnabled(false);
    Form3->show();
    Form3->SlideOut();
  }
  std::unique_ptr<TForms> forms;
};

TEST_F(EffectsWindowTest, TwelveButtonsByTag) {
  const auto buttons = Form3->EffectButtons();
  for (int tag = 0; tag < 12; ++tag) {
    EXPECT_EQ(buttons[tag]->property("Tag").toInt(), tag);
    EXPECT_EQ(buttons[tag]->geometry(), QRect(7, 36 + 40 * tag, 192, 40));
    EXPECT_TRUE(buttons[tag]->Ani);
  }
  EXPECT_EQ(buttons[3], Form3->KivButton5);
  EXPECT_EQ(Form3->KivButton4->geometry(), QRect(149, 1, 56, 22));
  EXPECT_EQ(Form3->size(), QSize(214, 544));
  EXPECT_EQ(Form3->ImageList1.size(), 12u);
  EXPECT_EQ(Form3->ImageList1[0].size(), QSize(32, 32));
  EXPECT_NE(Form3->ImageList1[4], Form3->ImageList1[0]);  // Invert shows on its icon
  EXPECT_EQ(Form1->Label11->text(), "None");
}

TEST_F(EffectsWindowTest, SlideOutDocksAndEitherWindowCarriesTheOther) {
  OpenPanel();
  EXPECT_TRUE(PanelDocked);
  EXPECT_EQ(Form3->x(), Form1->x() + Form1->width() - 1);
  EXPECT_EQ(Form3->y(), Form1->y());
  EXPECT_FALSE(Form3->mask().isEmpty());
  EXPECT_TRUE(Form3->mask().contains(QPoint(107, 272)));

  Form3->move(Form3->x() + 30, Form3->y() + 10);
  QApplication::processEvents();
  EXPECT_EQ(Form1->pos(), QPoint(Form3->x() - Form1->width() + 2, Form3->y()));
  EXPECT_TRUE(PanelDocked);

  // The close button slides the panel back and gives the effects button back.
  Form3->KivButton4Click();
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_TRUE(Form1->KivButton1->isEnabled());
  EXPECT_EQ(Form1->Label11->text(), "None");
}

TEST_F(EffectsWindowTest, ChoosingAnEffectNamesItAndClosesThePanel) {
  OpenPanel();
  Form3->KivButton1Click(Form3->KivButton12);  // tag 10
  EXPECT_EQ(Form1->Label11->text(), "Green");
  EXPECT_EQ(Form1->effects_Image->Picture(), Form3->ImageList1[10].scaled(20, 20));
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_TRUE(Form1->KivButton1->isEnabled());
  EXPECT_TRUE(PanelDocked);
}

}  // namespace

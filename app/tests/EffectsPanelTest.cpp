#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include <unistd.h>

#include "app/Effects.h"
#include "app/tests/ScriptedDecoder.h"
#include "app/tests/WindowTest.h"
#include "app/windows/EffectsPanel.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/StripButton.h"
#include "writers/PictureIO.h"

namespace {

class EffectsPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    forms = std::make_unique<TForms>(
        std::make_unique<ScriptedDecoder>(ScriptedDecoder::Clip(250, 40'000, 12)));
    MainWindow->move(100, 50);
  }
  void TearDown() override {
    forms.reset();
    PanelDocked = false;
  }
  void OpenClip() {
    MainWindow->openDialog.Prompt = [](TOpenDialog& dialog) {
      dialog.FileName = "/videos/clip.avi";
      return true;
    };
    MainWindow->ChooseAndOpen();
    ASSERT_TRUE(MainWindow->VideoOpen());
  }
  void Choose(int tag) {
    MainWindow->ShowEffects();
    ASSERT_FALSE(MainWindow->effectsButton->isEnabled());
    EffectsPanel->ChooseEffect(EffectsPanel->effectButtons[tag]);
  }
  vcl::TColor Shown() { return MainWindow->DisplayPicture.Pixel(239, 159); }
  void OpenPanel() { MainWindow->ShowEffects(); }
  std::unique_ptr<TForms> forms;
};

TEST_F(EffectsPanelTest, AButtonForEachEffectByTag) {
  const auto buttons = EffectsPanel->effectButtons;
  for (int tag = 0; tag < kEffectCount; ++tag) {
    EXPECT_EQ(buttons[tag]->property("Tag").toInt(), tag);
    EXPECT_EQ(buttons[tag]->geometry(), QRect(7, 36 + 40 * tag, 192, 40));
    EXPECT_TRUE(buttons[tag]->Ani);
  }
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), EffectsPanel->closeButton), 0);
  EXPECT_EQ(EffectsPanel->closeButton->geometry(), QRect(149, 1, 56, 22));
  // Below the last button as below the twelve: 544 high.
  EXPECT_EQ(EffectsPanel->size(), QSize(214, 36 + 40 * kEffectCount + 28));
  EXPECT_EQ(EffectsPanel->effectIcons.size(), std::size_t(kEffectCount));
  EXPECT_EQ(EffectsPanel->effectIcons[0].size(), QSize(32, 32));
  EXPECT_NE(EffectsPanel->effectIcons[4],
            EffectsPanel->effectIcons[0]);  // Invert shows on its icon
  EXPECT_EQ(MainWindow->effectLabel->text(), "None");
}

TEST_F(EffectsPanelTest, SlideOutDocksAndEitherWindowCarriesTheOther) {
  OpenPanel();
  EXPECT_TRUE(PanelDocked);
  EXPECT_EQ(EffectsPanel->x(), MainWindow->x() + MainWindow->width() - 1);
  EXPECT_EQ(EffectsPanel->y(), MainWindow->y());
  EXPECT_FALSE(EffectsPanel->mask().isEmpty());
  EXPECT_TRUE(EffectsPanel->mask().contains(QPoint(107, 272)));

  MainWindow->move(140, 80);
  QApplication::processEvents();
  EXPECT_EQ(EffectsPanel->pos(), QPoint(140 + MainWindow->width() - 2, 80));
  EXPECT_TRUE(PanelDocked);

  EffectsPanel->move(EffectsPanel->x() + 30, EffectsPanel->y() + 10);
  QApplication::processEvents();
  EXPECT_EQ(MainWindow->pos(),
            QPoint(EffectsPanel->x() - MainWindow->width() + 2, EffectsPanel->y()));
  EXPECT_TRUE(PanelDocked);

  // The close button slides the panel back and gives the effects button back.
  EffectsPanel->CloseClicked();
  EXPECT_FALSE(EffectsPanel->isVisible());
  EXPECT_TRUE(MainWindow->effectsButton->isEnabled());
  EXPECT_EQ(MainWindow->effectLabel->text(), "None");
}

TEST_F(EffectsPanelTest, ChoosingAnEffectNamesItAndClosesThePanel) {
  OpenPanel();
  EffectsPanel->ChooseEffect(EffectsPanel->effectButtons[10]);  // tag 10
  EXPECT_EQ(MainWindow->effectLabel->text(), "Green");
  EXPECT_EQ(MainWindow->chosenEffect, TEffect::Green);
  EXPECT_EQ(MainWindow->effectImage->Picture(), EffectsPanel->effectIcons[10].scaled(20, 20));
  EXPECT_FALSE(EffectsPanel->isVisible());
  EXPECT_TRUE(MainWindow->effectsButton->isEnabled());
  EXPECT_TRUE(PanelDocked);
}

TEST_F(EffectsPanelTest, ThePreviewShowsTheChosenEffectAtOnce) {
  OpenClip();
  const vcl::TColor frame = ScriptedDecoder::ColorOf(0);
  EXPECT_EQ(Shown(), frame);
  Choose(4);  // Invert
  EXPECT_EQ(Shown(), vcl::RGB(255, 255, 255 - 0x5A));
  // Redrawn from the stored frame, not from the inverted picture.
  Choose(0);
  EXPECT_EQ(Shown(), frame);
  Choose(11);  // Blue
  EXPECT_EQ(Shown(), vcl::RGB(0, 0, 0x5A));
  // Playing on keeps the effect.
  MainWindow->StepForward();
  EXPECT_EQ(vcl::GetGValue(Shown()), 0);
  EXPECT_EQ(vcl::GetRValue(Shown()), 0);
}

TEST_F(EffectsPanelTest, CaptureSavesThePictureWithTheEffect) {
  OpenClip();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("effects_cap_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  MainWindow->captureDialog.Prompt = [&](TSaveDialog& d) {
    d.FileName = QString::fromStdString((dir / "shot.bmp").string());
    return true;
  };
  Choose(4);  // Invert
  MainWindow->CaptureClicked();
  EXPECT_TRUE(fs::exists(dir / "shot.bmp"));
  const vcl::TBitmap& saved = *MainWindow->SaveIO().Bitmap();
  EXPECT_EQ(saved.Pixel(10, 10), vcl::RGB(255, 255, 255 - 0x5A));
  EXPECT_NE(MainWindow->SaveIO().Params.DpiX, 0);

  // Brighten goes through the view's layers: the resolution is 0 from then on.
  fs::remove(dir / "shot.bmp");
  Choose(8);
  EXPECT_EQ(MainWindow->SaveIO().Params.DpiX, 0);  // the preview went through the layers already
  MainWindow->CaptureClicked();
  EXPECT_EQ(MainWindow->SaveIO().Bitmap()->Pixel(10, 10), vcl::RGB(1, 1, 255 - (165 * 165 >> 8)));
  EXPECT_EQ(MainWindow->SaveIO().Params.DpiX, 0);
  fs::remove_all(dir);
}

}  // namespace

/*
 * Tests for the effects panel: the layout LayOutEffects computes for any number of effects, the
 * panel's buttons and icons, docking to the main window when it slides out, and what choosing an
 * effect changes in the main window, the preview and a captured picture. Each fixture case builds
 * its windows in a fresh TForms over a scripted decoder and drops them in TearDown. Helpers open
 * the clip through a replaced file prompt and choose effects through the panel, as a user would.
 * PanelDocked is global, so TearDown clears it so one case's docking does not carry into the next.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <vector>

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
    // TForms takes ownership of the decoder, so each case gets the same scripted clip.
    forms = std::make_unique<TForms>(
        std::make_unique<ScriptedDecoder>(ScriptedDecoder::Clip(250, 40'000, 12)));
    // A fixed start place, so the positions checked later do not depend on where the window first
    // appeared.
    MainWindow->move(100, 50);
  }
  void TearDown() override {
    forms.reset();
    PanelDocked = false;
  }
  void OpenClip() {
    // Replacing Prompt keeps ChooseAndOpen from showing a real dialog; returning true accepts the
    // file name set here.
    MainWindow->openDialog.Prompt = [](TOpenDialog& dialog) {
      dialog.FileName = "/videos/clip.avi";
      return true;
    };
    MainWindow->ChooseAndOpen();
    ASSERT_TRUE(MainWindow->VideoOpen());
  }
  void Choose(int tag) {
    // The panel is opened first; a disabled effects button confirms it is up before a button on it
    // is pressed.
    MainWindow->ShowEffects();
    ASSERT_FALSE(MainWindow->effectsButton->isEnabled());
    EffectsPanel->ChooseEffect(EffectsPanel->effectButtons[tag]);
  }
  // Preview checks compare only this one pixel of the displayed picture.
  vcl::TColor Shown() { return MainWindow->DisplayPicture.Pixel(239, 159); }
  void OpenPanel() { MainWindow->ShowEffects(); }
  std::unique_ptr<TForms> forms;
};

// The buttons of a layout: each inside the panel below its title, none over another or over the
// close button at the top right, in reading order down each column; the panel no taller than
// the main window.
void ExpectFits(const QSize& panel, const std::vector<QRect>& buttons, const QRect& close,
                int mainHeight) {
  EXPECT_LE(panel.height(), mainHeight);
  EXPECT_TRUE(QRect(QPoint(0, 0), panel).contains(close));
  // Close button's right edge sits 10 pixels inside the panel: for twelve effects, left 149 plus
  // width 56 gives right 204, and 214 - 10 = 204.
  EXPECT_EQ(close.right(), panel.width() - 10);
  for (std::size_t tag = 0; tag < buttons.size(); ++tag) {
    const QRect& b = buttons[tag];
    // The top 36 pixels hold the title and close button, so no effect button may start above y 36.
    EXPECT_TRUE(QRect(0, 36, panel.width(), panel.height() - 36).contains(b)) << tag;
    EXPECT_FALSE(b.intersects(close)) << tag;
    for (std::size_t other = 0; other < tag; ++other)
      EXPECT_FALSE(b.intersects(buttons[other])) << tag << " over " << other;
    if (tag == 0) continue;
    const QRect& before = buttons[tag - 1];
    // Each button is either straight below the one before in the same column, or begins a new
    // column to the right at the first button's top; with one column, tag 1 at (7, 76) sits under
    // tag 0 at (7, 36).
    EXPECT_TRUE((b.x() == before.x() && b.y() > before.y()) ||
                (b.x() > before.x() && b.y() == buttons[0].y()))
        << tag;
  }
}

TEST(EffectsPanelLayout, FitsTheMainWindowWhateverTheEffectCount) {
  for (int count = 1; count <= 50; ++count) {
    SCOPED_TRACE(count);
    const TEffectsLayout layout = LayOutEffects(count, kMainWindowSize.height());
    std::vector<QRect> buttons;
    for (int tag = 0; tag < count; ++tag) buttons.push_back(layout.ButtonRect(tag));
    // The close rectangle is rebuilt from CloseLeft with the 56 x 22 size that the live close
    // button is checked to have.
    ExpectFits(layout.PanelSize(), buttons, QRect(layout.CloseLeft(), 1, 56, 22),
               kMainWindowSize.height());
  }
  // Twelve make the design's one column: 214 x 544, a button every 40 pixels from 36.
  const TEffectsLayout twelve = LayOutEffects(12, kMainWindowSize.height());
  EXPECT_EQ(twelve.PanelSize(), QSize(214, 544));
  for (int tag = 0; tag < 12; ++tag)
    EXPECT_EQ(twelve.ButtonRect(tag), QRect(7, 36 + 40 * tag, 192, 40));
  EXPECT_EQ(twelve.CloseLeft(), 149);
}

TEST_F(EffectsPanelTest, AButtonForEachEffectByTag) {
  const auto buttons = EffectsPanel->effectButtons;
  std::vector<QRect> places;
  for (int tag = 0; tag < kEffectCount; ++tag) {
    // The Tag property must equal the button's index, since effects are chosen by tag.
    EXPECT_EQ(buttons[tag]->property("Tag").toInt(), tag);
    EXPECT_EQ(buttons[tag]->size(), QSize(192, 40));
    EXPECT_TRUE(buttons[tag]->Ani);
    places.push_back(buttons[tag]->geometry());
  }
  // The close button must not be counted among the effect buttons.
  EXPECT_EQ(std::count(buttons.begin(), buttons.end(), EffectsPanel->closeButton), 0);
  EXPECT_EQ(EffectsPanel->closeButton->size(), QSize(56, 22));
  ExpectFits(EffectsPanel->size(), places, EffectsPanel->closeButton->geometry(),
             MainWindow->height());
  EXPECT_EQ(EffectsPanel->effectIcons.size(), std::size_t(kEffectCount));
  EXPECT_EQ(EffectsPanel->effectIcons[0].size(), QSize(32, 32));
  EXPECT_NE(EffectsPanel->effectIcons[4],
            EffectsPanel->effectIcons[0]);  // Invert shows on its icon
  EXPECT_EQ(MainWindow->effectLabel->text(), "None");
}

TEST_F(EffectsPanelTest, SlideOutDocksAndEitherWindowCarriesTheOther) {
  OpenPanel();
  EXPECT_TRUE(PanelDocked);
  // Docked, the panel starts one pixel left of the main window's right edge, so the two overlap by
  // a column.
  EXPECT_EQ(EffectsPanel->x(), MainWindow->x() + MainWindow->width() - 1);
  EXPECT_EQ(EffectsPanel->y(), MainWindow->y());
  EXPECT_FALSE(EffectsPanel->mask().isEmpty());
  EXPECT_TRUE(EffectsPanel->mask().contains(QPoint(107, 272)));

  MainWindow->move(140, 80);
  QApplication::processEvents();
  // Once the main window moves, the panel follows to 140 + width - 2, with the same vertical
  // place.
  EXPECT_EQ(EffectsPanel->pos(), QPoint(140 + MainWindow->width() - 2, 80));
  EXPECT_TRUE(PanelDocked);

  // Moving the panel by (30, 10) must drag the main window along, keeping the same offset between
  // them.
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
  // Docking is kept after the panel hides, so it reopens where it was.
  EXPECT_TRUE(PanelDocked);
}

TEST_F(EffectsPanelTest, ThePreviewShowsTheChosenEffectAtOnce) {
  OpenClip();
  const vcl::TColor frame = ScriptedDecoder::ColorOf(0);
  EXPECT_EQ(Shown(), frame);
  Choose(4);  // Invert
  // Inverting maps each channel c to 255 - c; this result shows frame 0 is RGB(0, 0, 0x5A).
  EXPECT_EQ(Shown(), vcl::RGB(255, 255, 255 - 0x5A));
  // Redrawn from the stored frame, not from the inverted picture.
  Choose(0);
  EXPECT_EQ(Shown(), frame);
  Choose(11);  // Blue
  // Blue keeps only the blue channel of (0, 0, 0x5A), so the colour is unchanged here.
  EXPECT_EQ(Shown(), vcl::RGB(0, 0, 0x5A));
  // Playing on keeps the effect.
  MainWindow->StepForward();
  // Next frame's colour differs, so only red and green are checked: Blue still zeroes them.
  EXPECT_EQ(vcl::GetGValue(Shown()), 0);
  EXPECT_EQ(vcl::GetRValue(Shown()), 0);
}

TEST_F(EffectsPanelTest, CaptureSavesThePictureWithTheEffect) {
  OpenClip();
  namespace fs = std::filesystem;
  // Process id in the name keeps parallel runs from sharing a directory.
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
  // Before any layered effect the saved picture carries a non-zero resolution.
  EXPECT_NE(MainWindow->SaveIO().Params.DpiX, 0);

  // Brighten goes through the view's layers: the resolution is 0 from then on.
  fs::remove(dir / "shot.bmp");
  Choose(8);
  EXPECT_EQ(MainWindow->SaveIO().Params.DpiX, 0);  // the preview went through the layers already
  MainWindow->CaptureClicked();
  // 165 * 165 = 27225, shifted right by 8 gives 106, so the blue channel is 255 - 106 = 149.
  EXPECT_EQ(MainWindow->SaveIO().Bitmap()->Pixel(10, 10), vcl::RGB(1, 1, 255 - (165 * 165 >> 8)));
  EXPECT_EQ(MainWindow->SaveIO().Params.DpiX, 0);
  fs::remove_all(dir);
}

}  // namespace

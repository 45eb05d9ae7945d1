/*
 * Drives the main window (Form1) and the effects panel (Form3) over a scripted decoder's clip.
 * SetUp builds every form through TForms. TearDown destroys the forms and clears the global
 * PanelDocked flag, so each test starts undocked. Tests open the panel with Form1's effects button
 * and pick an effect by its button in Form3. They then check the label and icon, the docked
 * positions of the two windows, the pixel shown in the preview, and the bitmap a capture saves.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <filesystem>

#include <unistd.h>

#include "app/Effects.h"
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/Unit1.h"
#include "app/Unit3.h"
#include "app/tests/ScriptedDecoder.h"
#include "app/tests/WindowTest.h"
#include "writers/PictureIO.h"

namespace {

class EffectsWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    forms = std::make_unique<TForms>(
        std::make_unique<ScriptedDecoder>(ScriptedDecoder::Clip(250, 40'000, 12)));
    // Puts the main window at a known spot before each test; the docking checks compare positions
    // relative to it.
    Form1->move(100, 50);
  }
  void TearDown() override {
    forms.reset();
    // PanelDocked outlives the forms, so it must be reset here or the next test would begin
    // docked.
    PanelDocked = false;
  }
  void OpenClip() {
    // Answers the open dialog without showing it, with a fixed file name.
    Form1->OpenDialog1.Prompt = [](TOpenDialog& dialog) {
      dialog.FileName = "/videos/clip.avi";
      return true;
    };
    Form1->OPEN_BUTTONClick();
    ASSERT_TRUE(Form1->VideoOpen());
  }
  // Choose first opens the panel. The effects button disables itself while the panel is out, which
  // is asserted before the effect button with the given tag is clicked.
  void Choose(int tag) {
    Form1->KivButton1Click();
    ASSERT_FALSE(Form1->KivButton1->isEnabled());
    Form3->KivButton1Click(Form3->EffectButtons()[tag]);
  }
  // Samples one fixed pixel of the displayed picture, where the tests expect the frame's colour.
  vcl::TColor Shown() { return Form1->DisplayPicture.Pixel(239, 159); }
  void OpenPanel() { Form1->KivButton1Click(); }
  std::unique_ptr<TForms> forms;
};

TEST_F(EffectsWindowTest, TwelveButtonsByTag) {
  const auto buttons = Form3->EffectButtons();
  for (int tag = 0; tag < 12; ++tag) {
    EXPECT_EQ(buttons[tag]->property("Tag").toInt(), tag);
    // Buttons stack 40 pixels apart starting at y = 36, so tag 11 sits at y = 476, inside the
    // 544-pixel-high panel.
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
  // When it first docks, the panel overlaps the main window's right edge by one pixel; after
  // either window moves, the checks below expect an overlap of two.
  EXPECT_EQ(Form3->x(), Form1->x() + Form1->width() - 1);
  EXPECT_EQ(Form3->y(), Form1->y());
  EXPECT_FALSE(Form3->mask().isEmpty());
  EXPECT_TRUE(Form3->mask().contains(QPoint(107, 272)));

  Form1->move(140, 80);
  QApplication::processEvents();
  EXPECT_EQ(Form3->pos(), QPoint(140 + Form1->width() - 2, 80));
  EXPECT_TRUE(PanelDocked);

  // Moving the panel drags the main window along with it, keeping the two-pixel overlap and the
  // same top edge.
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
  // KivButton12 carries tag 10, so the label reads Green and the small icon is image 10 scaled to
  // 20x20.
  Form3->KivButton1Click(Form3->KivButton12);  // tag 10
  EXPECT_EQ(Form1->Label11->text(), "Green");
  EXPECT_EQ(Form1->effects_Image->Picture(), Form3->ImageList1[10].scaled(20, 20));
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_TRUE(Form1->KivButton1->isEnabled());
  EXPECT_TRUE(PanelDocked);
}

TEST_F(EffectsWindowTest, ThePreviewShowsTheChosenEffectAtOnce) {
  OpenClip();
  const vcl::TColor frame = ScriptedDecoder::ColorOf(0);
  EXPECT_EQ(Shown(), frame);
  Choose(4);  // Invert
  // Invert turns the frame's (0, 0, 0x5A) into (255, 255, 255 - 0x5A).
  EXPECT_EQ(Shown(), vcl::RGB(255, 255, 255 - 0x5A));
  // Redrawn from the stored frame, not from the inverted picture.
  Choose(0);
  EXPECT_EQ(Shown(), frame);
  // Blue keeps only the blue channel, so the frame's colour comes back unchanged.
  Choose(11);  // Blue
  EXPECT_EQ(Shown(), vcl::RGB(0, 0, 0x5A));
  // Playing on keeps the effect.
  Form1->NEXT_BUTTONClick();
  EXPECT_EQ(vcl::GetGValue(Shown()), 0);
  EXPECT_EQ(vcl::GetRValue(Shown()), 0);
}

TEST_F(EffectsWindowTest, CaptureSavesThePictureWithTheEffect) {
  OpenClip();
  namespace fs = std::filesystem;
  // A folder name that includes the process ID keeps test processes running at the same time from
  // sharing files.
  const fs::path dir = fs::temp_directory_path() / ("effects_cap_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Form1->SaveDialog1.Prompt = [&](TSaveDialog& d) {
    d.FileName = QString::fromStdString((dir / "shot.bmp").string());
    return true;
  };
  Choose(4);  // Invert
  Form1->CAP_BUTTONClick();
  EXPECT_TRUE(fs::exists(dir / "shot.bmp"));
  const vcl::TBitmap& saved = *Form1->SaveIO().Bitmap();
  EXPECT_EQ(saved.Pixel(10, 10), vcl::RGB(255, 255, 255 - 0x5A));
  // After Invert, the save IO still carries a resolution.
  EXPECT_NE(Form1->SaveIO().Params.DpiX, 0);

  // Brighten goes through the view's layers: the resolution is 0 from then on.
  fs::remove(dir / "shot.bmp");
  Choose(8);
  EXPECT_EQ(Form1->SaveIO().Params.DpiX, 0);  // the preview went through the layers already
  Form1->CAP_BUTTONClick();
  // The capture brightens the original frame, not the inverted one. Red and green give 255 -
  // (255*255 >> 8) = 1, and blue gives 255 - (165*165 >> 8) = 149.
  EXPECT_EQ(Form1->SaveIO().Bitmap()->Pixel(10, 10), vcl::RGB(1, 1, 255 - (165 * 165 >> 8)));
  EXPECT_EQ(Form1->SaveIO().Params.DpiX, 0);
  // Removes the folder together with the capture left in it.
  fs::remove_all(dir);
}

}  // namespace

/*
 * Builds the effects panel and slides it out beside the main window. The constructor places one
 * strip button per effect, using a layout worked out at compile time. SlideOut and SlideIn animate
 * the panel in 20-pixel steps: each step moves the panel and masks all of it but the part beside
 * the main window. Both block until done, running pending events between steps. PanelDocked is
 * cleared during every move the panel makes itself and set again afterwards, so the guard in
 * WindowMoved and MainWindowMoved stops a follower's move from moving the other window back.
 */
#include "app/windows/EffectsPanel.h"

#include <QLabel>
#include <QPainter>
#include <QThread>
#include <algorithm>

#include "app/Effects.h"
#include "app/windows/Art.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/StripButton.h"
#include "platform/picture/PictureBox.h"

bool PanelDocked = false;
TEffectsPanel* EffectsPanel = nullptr;

namespace {

constexpr int kStep = 20;  // pixels per slide step
constexpr int kStepWaitMs = 10;

// The layout is computed at compile time, and the static_assert stops the build if the effects
// would need a panel taller than the main window.
constexpr TEffectsLayout kLayout = LayOutEffects(kEffectCount, kMainWindowSize.height());
static_assert(kLayout.PanelSize().height() <= kMainWindowSize.height(),
              "the effects panel is no taller than the main window");
constexpr QSize kPanelSize = kLayout.PanelSize();

QImage PanelBackground() {
  QImage image(kPanelSize, QImage::Format_RGB32);
  image.fill(QColor(0x1b, 0x22, 0x2c));
  QPainter p(&image);
  p.setPen(QColor(0x3a, 0x47, 0x58));
  p.drawRect(0, 0, image.width() - 1, image.height() - 1);
  p.setPen(QColor(0xe6, 0xed, 0xf3));
  QFont font = p.font();
  font.setPixelSize(13);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRect(10, 4, 130, 24), Qt::AlignVCenter | Qt::AlignLeft, "Effects");
  return image;
}

// The button strip with the effect's icon at the left of every cell.
QImage EffectButtonStrip(int tag) {
  // Each 40-pixel-high cell gets the 32-pixel icon at (6, 4), so every state shows it with 4
  // pixels free above and below.
  constexpr int kWidth = TEffectsLayout::kButtonWidth;
  QImage strip =
      Art::ButtonStrip(kWidth, TEffectsLayout::kButtonHeight, Art::TGlyph::Text, kEffectNames[tag]);
  QPainter p(&strip);
  const QImage icon = EffectIcon(tag);
  for (int cell = 0; cell < 4; ++cell) p.drawImage(cell * kWidth + 6, 4, icon);
  return strip;
}

}  // namespace

// A 32 x 32 sample goes through the effect's preview, so every icon shows its effect on the same
// colours. In the sample, red rises along x (0 to 248), green rises along y, and blue falls with x
// + y (255 to 7). The tag must be a valid effect index for the cast.
QImage EffectIcon(int tag) {
  vcl::TBitmap sample(32, 32, vcl::TPixelFormat::pf32bit);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) sample.SetPixel(x, y, vcl::RGB(x * 8, y * 8, 255 - (x + y) * 4));
  pic::TPictureBox view;
  ApplyPreviewEffect(static_cast<TEffect>(tag), sample, view);
  QImage icon(32, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const vcl::TColor c = sample.Pixel(x, y);
      icon.setPixel(x, y, qRgb(vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c)));
    }
  return icon;
}

TEffectsPanel::TEffectsPanel(TMainWindow& main)
    : QWidget(&main, Qt::Tool | Qt::FramelessWindowHint), main_(main) {
  setWindowTitle("Effects");
  setFixedSize(kPanelSize);
  background = new TImage(this, PanelBackground());
  for (int tag = 0; tag < kEffectCount; ++tag) {
    auto* button = new TStripButton(this);
    button->SetPicture(EffectButtonStrip(tag));
    button->setGeometry(kLayout.ButtonRect(tag));
    button->SetAni(true);
    button->setProperty("Tag", tag);
    connect(button, &TStripButton::clicked, this, [this, button] { ChooseEffect(button); });
    effectButtons[tag] = button;
    effectIcons.push_back(EffectIcon(tag));
  }
  closeButton = MakeCloseButton(this, kLayout.CloseLeft());
  connect(closeButton, &TStripButton::clicked, this, &TEffectsPanel::CloseClicked);
  connect(background, &TImage::mouseDown, this, &TEffectsPanel::BackgroundPressed);
  SetStartState();
}

void TEffectsPanel::SetStartState() {
  SetRoundRegion(this, 0, 0);
  PanelDocked = false;
}

void TEffectsPanel::HideUntilSlidOut() {
  // Nothing shows until the slide uncovers it: a region that holds no pixel of the panel.
  setMask(QRegion(width(), height(), 1, 1));
}

void TEffectsPanel::ShowFrom(int c) {
  SetRoundRegion(this, c, 0);
}

// The panel's left edge sits at the main window's right edge minus c minus 1, and only the columns
// from c on show. The visible edge therefore stays one pixel inside the main window while the
// panel grows out of it. A one-column panel is 214 wide and takes 11 steps.
void TEffectsPanel::SlideOut() {
  PanelDocked = false;
  move(x(), main_.y());
  int c = width();
  while (c > 0) {
    QThread::msleep(kStepWaitMs);
    c = std::max(c - kStep, 0);
    move(main_.x() + main_.width() - c - 1, main_.y());
    ShowFrom(c);
    ProcessMessages();
  }
  PanelDocked = true;
}

// Runs SlideOut in reverse. For a 214-wide panel, c runs 0, 20, ... 200, and the loop ends at 214
// without drawing, so the last frame shown still has 14 columns out; the callers close the panel
// next.
void TEffectsPanel::SlideIn() {
  PanelDocked = false;
  move(x(), main_.y());
  int c = 0;
  while (c < width()) {
    ShowFrom(c);
    move(main_.x() + main_.width() - c, main_.y());
    ProcessMessages();
    QThread::msleep(kStepWaitMs);
    c = std::min(c + kStep, width());
  }
  PanelDocked = true;
}

void TEffectsPanel::ChooseEffect(TStripButton* sender) {
  const int tag = sender->property("Tag").toInt();
  if (tag < 0 || tag >= kEffectCount) return;
  main_.chosenEffect = static_cast<TEffect>(tag);
  main_.effectLabel->setText(EffectName(main_.chosenEffect));
  main_.effectImage->SetPicture(effectIcons[tag].scaled(main_.effectImage->size()));
  SlideIn();
  // Redrawn from the stored frame, so the new effect replaces the old one at once.
  if (main_.VideoDecoder->CopyFrameToBitmap(main_.FrameBitmap)) {
    main_.DrawFrame(main_.DisplayPicture, main_.FrameBitmap);
    main_.display->update();
  }
  close();
}

void TEffectsPanel::CloseClicked() {
  SlideIn();
  close();
}

void TEffectsPanel::EnableEffectsButton() {
  main_.effectsButton->setEnabled(true);
}

void TEffectsPanel::BackgroundPressed() {
  DragWindow(this);
}

// Moves the main window so its right edge sits two pixels inside the panel's left edge.
// PanelDocked is cleared meanwhile, so if that move reaches MainWindowMoved, it returns at once.
void TEffectsPanel::WindowMoved() {
  if (!PanelDocked) return;
  PanelDocked = false;
  main_.move(x() - main_.width() + 2, y());
  PanelDocked = true;
}

void TEffectsPanel::MainWindowMoved() {
  if (!PanelDocked) return;
  PanelDocked = false;
  move(main_.x() + main_.width() - 2, main_.y());
  PanelDocked = true;
}

// Every show starts fully masked, so nothing appears before SlideOut uncovers it.
void TEffectsPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  HideUntilSlidOut();
}

void TEffectsPanel::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  EnableEffectsButton();
}

void TEffectsPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  WindowMoved();
}

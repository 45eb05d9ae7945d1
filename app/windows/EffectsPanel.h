// The effects panel: a borderless strip with a button for each effect that slides out from under
// the main window's right edge, stays docked to it while either window moves, and slides back in
// when an effect is chosen or the panel is closed.
#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <array>
#include <vector>

#include "app/Effects.h"

class TMainWindow;
class TImage;
class TStripButton;

// While set, moving either window moves the other.
extern bool PanelDocked;

// Where the panel puts its buttons: one under the other below the title, column after column,
// in as few columns as keep the panel no taller than the main window it docks to.
struct TEffectsLayout {
  static constexpr int kLeft = 7, kTop = 36, kButtonWidth = 192, kButtonHeight = 40;
  static constexpr int kColumnGap = 7, kRightMargin = 15, kBottomMargin = 28;
  static constexpr int kCloseFromRight = 65;  // the close button's left edge, from the right

  int Rows = 0;  // the buttons of a full column
  int Columns = 1;

  constexpr QSize PanelSize() const {
    return {kLeft + Columns * (kButtonWidth + kColumnGap) - kColumnGap + kRightMargin,
            kTop + Rows * kButtonHeight + kBottomMargin};
  }
  constexpr QRect ButtonRect(int tag) const {
    return {kLeft + tag / Rows * (kButtonWidth + kColumnGap), kTop + tag % Rows * kButtonHeight,
            kButtonWidth, kButtonHeight};
  }
  constexpr int CloseLeft() const { return PanelSize().width() - kCloseFromRight; }
};

constexpr TEffectsLayout LayOutEffects(int effectCount, int mainWindowHeight) {
  const int fit =
      std::max((mainWindowHeight - TEffectsLayout::kTop - TEffectsLayout::kBottomMargin) /
                   TEffectsLayout::kButtonHeight,
               1);
  const int columns = std::max((effectCount + fit - 1) / fit, 1);
  return {(effectCount + columns - 1) / columns, columns};
}

class TEffectsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TEffectsPanel(TMainWindow& main);

  TImage* background;  // a press drags the panel
  TStripButton* closeButton;
  // The effect buttons, by tag (the effect's index among the effect names).
  std::array<TStripButton*, kEffectCount> effectButtons{};
  // The effects' 32 x 32 icons by tag, which the main window's effect picture shows.
  std::vector<QImage> effectIcons;

  void SetStartState();
  void HideUntilSlidOut();
  void SlideOut();
  void SlideIn();
  void ChooseEffect(TStripButton* sender);
  void CloseClicked();
  void EnableEffectsButton();
  void BackgroundPressed();
  void WindowMoved();
  // The main window moved: the docked panel follows at two pixels inside its right edge.
  void MainWindowMoved();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // Shows only the part of the panel right of column c.
  void ShowFrom(int c);

  TMainWindow& main_;
};

extern TEffectsPanel* EffectsPanel;

// An effect's icon: a colour sample with the effect applied, 32 x 32.
QImage EffectIcon(int tag);

/*
 * Builds the shared dark style sheet and the skinned controls that take it. Skin marks a widget
 * with the "skin" property and sets the sheet on it; each rule in the sheet selects on that
 * property, so only marked widgets change. Each control's constructor calls Skin first and then
 * sets its defaults: spin edits show whole numbers or two decimals in 0 to 10000, combo boxes are
 * not editable, and gauges run 0 to 100 starting empty.
 */
#include "platform/ui/SkinControls.h"

#include <QRegularExpression>

namespace ui {

// The sheet is built anew on each call; its %1 takes kSkinText's "#rrggbb" name, used for skinned
// text and the list popup.
QString SkinStyleSheet() {
  // Only widgets that carry the "skin" property take the look, so standard dialogs opened over
  // a skinned window keep the desktop's own.
  return QString(R"(
    *[skin="true"] { color: %1; }
    QLineEdit[skin="true"], QAbstractSpinBox[skin="true"], QComboBox[skin="true"] {
      background: #1b222c; border: 1px solid #3a4758; border-radius: 3px;
      selection-background-color: #2fa4a9; padding: 0 2px;
    }
    QLineEdit[skin="true"]:disabled, QAbstractSpinBox[skin="true"]:disabled,
    QComboBox[skin="true"]:disabled { color: #6b7888; }
    QComboBox[skin="true"] QAbstractItemView {
      color: %1; background: #1b222c; selection-background-color: #2fa4a9;
    }
    QAbstractSpinBox[skin="true"]::up-button, QAbstractSpinBox[skin="true"]::down-button {
      width: 12px; background: #2b3646;
    }
    QComboBox[skin="true"]::drop-down { width: 14px; border-left: 1px solid #3a4758; background: #2b3646; }
    QSlider[skin="true"]::groove:horizontal { height: 4px; background: #3a4758; border-radius: 2px; }
    QSlider[skin="true"]::handle:horizontal {
      width: 10px; margin: -5px 0; background: #2fa4a9; border-radius: 5px;
    }
    QProgressBar[skin="true"] {
      background: #1b222c; border: 1px solid #3a4758; border-radius: 3px; text-align: center;
    }
    QProgressBar[skin="true"]::chunk { background: #2fa4a9; }
    QCheckBox[skin="true"], QRadioButton[skin="true"], QLabel[skin="true"] { background: transparent; }
    QCheckBox[skin="true"]::indicator, QRadioButton[skin="true"]::indicator {
      width: 11px; height: 11px; border: 1px solid #5a6b80; background: #1b222c;
    }
    QRadioButton[skin="true"]::indicator { border-radius: 6px; }
    QCheckBox[skin="true"]::indicator:checked, QRadioButton[skin="true"]::indicator:checked {
      background: #2fa4a9;
    }
  )")
      .arg(kSkinText.name());
}

void Skin(QWidget* widget) {
  // The property is set before the sheet, so the selectors already match when the sheet polishes
  // the widget; Qt does not re-evaluate property selectors by itself when a property changes
  // later.
  widget->setProperty("skin", true);
  widget->setStyleSheet(SkinStyleSheet());
}

TSkinSpinEdit::TSkinSpinEdit(QWidget* owner, TValueType type) : QDoubleSpinBox(owner) {
  Skin(this);
  // A QDoubleSpinBox serves both kinds; with zero decimals it rounds to and shows whole numbers.
  setDecimals(type == TValueType::vtInteger ? 0 : 2);
  setMinimum(0);
  setMaximum(10000);
  setSingleStep(1);
  // With keyboard tracking, valueChanged fires on each keystroke, not only on Enter or when focus
  // leaves.
  setKeyboardTracking(true);
}

// Floats are formatted with all their decimals; the regex then strips trailing zeros and a dot
// left bare: "2.50" becomes "2.5", "1.00" becomes "1", "0.00" becomes "0".
QString TSkinSpinEdit::textFromValue(double value) const {
  const QString text = QString::number(value, 'f', decimals());
  // Needed: the regex would otherwise strip an integer's own zeros, turning "100" into "1".
  if (decimals() == 0) return text;
  return QString(text).remove(QRegularExpression("\\.?0+$"));
}

TSkinComboBox::TSkinComboBox(QWidget* owner) : QComboBox(owner) {
  Skin(this);
  setEditable(false);
}

TSkinTrackBar::TSkinTrackBar(QWidget* owner) : QSlider(Qt::Horizontal, owner) {
  Skin(this);
}

TSkinGauge::TSkinGauge(QWidget* owner) : QProgressBar(owner) {
  Skin(this);
  setRange(0, 100);
  setValue(0);
}

}  // namespace ui

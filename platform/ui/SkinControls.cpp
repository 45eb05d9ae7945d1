#include "platform/ui/SkinControls.h"

#include <QRegularExpression>

namespace ui {

QString SkinStyleSheet() {
  return R"(
    QLineEdit, QAbstractSpinBox, QComboBox {
      color: #e6edf3; background: #1b222c; border: 1px solid #3a4758; border-radius: 3px;
      selection-background-color: #2fa4a9; padding: 0 2px;
    }
    QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled { color: #6b7888; }
    QComboBox QAbstractItemView { color: #e6edf3; background: #1b222c; selection-background-color: #2fa4a9; }
    QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { width: 12px; background: #2b3646; }
    QComboBox::drop-down { width: 14px; border-left: 1px solid #3a4758; background: #2b3646; }
    QSlider::groove:horizontal { height: 4px; background: #3a4758; border-radius: 2px; }
    QSlider::handle:horizontal { width: 10px; margin: -5px 0; background: #2fa4a9; border-radius: 5px; }
    QProgressBar { color: #e6edf3; background: #1b222c; border: 1px solid #3a4758; border-radius: 3px;
                   text-align: center; }
    QProgressBar::chunk { background: #2fa4a9; }
    QCheckBox, QRadioButton, QLabel { color: #e6edf3; background: transparent; }
    QCheckBox::indicator, QRadioButton::indicator {
      width: 11px; height: 11px; border: 1px solid #5a6b80; background: #1b222c;
    }
    QRadioButton::indicator { border-radius: 6px; }
    QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #2fa4a9; }
    QToolTip { color: #e6edf3; background: #252e3b; border: 1px solid #3a4758; }
  )";
}

TSkinSpinEdit::TSkinSpinEdit(QWidget* owner, TValueType type) : QDoubleSpinBox(owner) {
  setDecimals(type == TValueType::vtInteger ? 0 : 2);
  setMinimum(0);
  setMaximum(10000);
  setSingleStep(1);
  setKeyboardTracking(true);
}

QString TSkinSpinEdit::textFromValue(double value) const {
  const QString text = QString::number(value, 'f', decimals());
  if (decimals() == 0) return text;
  return QString(text).remove(QRegularExpression("\\.?0+$"));
}

TSkinComboBox::TSkinComboBox(QWidget* owner) : QComboBox(owner) {
  setEditable(false);
}

TSkinTrackBar::TSkinTrackBar(QWidget* owner) : QSlider(Qt::Horizontal, owner) {}

TSkinGauge::TSkinGauge(QWidget* owner) : QProgressBar(owner) {
  setRange(0, 100);
  setValue(0);
}

}  // namespace ui

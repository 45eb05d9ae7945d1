// The skinned controls of the program's windows, as styled Qt widgets in the windows' dark look.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>

namespace ui {

// A spin edit of integer or float values.
class TSkinSpinEdit : public QDoubleSpinBox {
  Q_OBJECT

 public:
  enum class TValueType { vtInteger, vtFloat };
  explicit TSkinSpinEdit(QWidget* owner, TValueType type = TValueType::vtInteger);

  double Value() const { return value(); }
  void SetValue(double v) { setValue(v); }
  void SetIncrement(double step) { setSingleStep(step); }
  void SetMaxValue(double v) { setMaximum(v); }
  // The edit part; the spin hands it the keys it gets, past the part's own event filters.
  QLineEdit* EditControl() const { return lineEdit(); }

 protected:
  // Float values drop empty decimals: "1", "2.5".
  QString textFromValue(double value) const override;
};

class TSkinComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TSkinComboBox(QWidget* owner);
};

class TSkinTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit TSkinTrackBar(QWidget* owner);
};

class TSkinGauge : public QProgressBar {
  Q_OBJECT

 public:
  explicit TSkinGauge(QWidget* owner);
};

// The colour of text on the skin.
inline const QColor kSkinText(0xe6, 0xed, 0xf3);

// The style sheet all skinned controls and the windows' plain controls share; it applies to
// widgets that carry the "skin" property.
QString SkinStyleSheet();
// Gives a widget the skin: the property and the style sheet.
void Skin(QWidget* widget);

}  // namespace ui

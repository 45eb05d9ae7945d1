// The windows' radio button: one exclusive group with the other radios of its own parent.
#pragma once

#include <QRadioButton>

namespace ui {

// Qt's automatic grouping also counts the radios of nested panels and of child windows, so with
// a radio checked in an option group the checked folder radio toggled off when clicked again.
// Here every radio joins an explicit exclusive group owned by its parent: exactly one radio of
// a parent stays checked, and clicking the checked one changes nothing.
class TRadioButton : public QRadioButton {
  Q_OBJECT

 public:
  TRadioButton(const QString& caption, QWidget* owner);
};

}  // namespace ui

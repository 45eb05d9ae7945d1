/*
 * Puts each radio into one exclusive QButtonGroup per parent widget, found by object name among
 * that parent's direct children and made on first use.
 */
#include "platform/ui/RadioButton.h"

#include <QButtonGroup>

namespace ui {

namespace {

constexpr char kGroupName[] = "ui_radio_group";

QButtonGroup* RadioGroupOf(QWidget* owner) {
  // Direct children only, so a nested panel's group is never reused for its parent's radios.
  auto* group = owner->findChild<QButtonGroup*>(kGroupName, Qt::FindDirectChildrenOnly);
  if (group == nullptr) {
    group = new QButtonGroup(owner);
    group->setObjectName(kGroupName);
    group->setExclusive(true);
  }
  return group;
}

}  // namespace

TRadioButton::TRadioButton(const QString& caption, QWidget* owner) : QRadioButton(caption, owner) {
  // A radio made without a parent joins no group.
  if (owner != nullptr) RadioGroupOf(owner)->addButton(this);
}

}  // namespace ui

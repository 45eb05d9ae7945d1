#include "platform/ui/tests/FormChecks.h"

#include <QMap>
#include <QRadioButton>
#include <QWidget>

namespace ui::checks {

namespace {

std::string Name(const QWidget* w) {
  std::string name = w->metaObject()->className();
  if (auto* button = qobject_cast<const QAbstractButton*>(w))
    name += " \"" + button->text().toStdString() + "\"";
  else if (!w->objectName().isEmpty())
    name += " " + w->objectName().toStdString();
  return name;
}

using TRadioGroups = QMap<QWidget*, QList<QRadioButton*>>;

TRadioGroups RadioGroups(QWidget* form) {
  TRadioGroups groups;
  for (QRadioButton* radio : form->findChildren<QRadioButton*>())
    groups[radio->parentWidget()] << radio;
  return groups;
}

void CheckOneEach(const TRadioGroups& groups, const std::string& when,
                  std::vector<std::string>& faults) {
  for (const QList<QRadioButton*>& group : groups) {
    int checked = 0;
    for (QRadioButton* radio : group) checked += radio->isChecked() ? 1 : 0;
    if (checked != 1)
      faults.push_back(when + ": " + std::to_string(checked) + " radios checked in the group of " +
                       Name(group.front()));
  }
}

}  // namespace

std::vector<std::string> RadioFaults(QWidget* form) {
  std::vector<std::string> faults;
  const TRadioGroups groups = RadioGroups(form);
  CheckOneEach(groups, "at the start", faults);
  QList<QRadioButton*> order, checkedFirst;
  for (const QList<QRadioButton*>& group : groups)
    for (QRadioButton* radio : group) (radio->isChecked() ? checkedFirst : order) << radio;
  const QList<QRadioButton*> original = checkedFirst;
  order = checkedFirst + order;
  for (QRadioButton* radio : order) {
    if (!radio->isEnabled()) continue;
    radio->click();
    const std::string when = "after clicking " + Name(radio);
    if (!radio->isChecked()) faults.push_back(when + ": it is not checked");
    CheckOneEach(groups, when, faults);
  }
  for (QRadioButton* radio : original)
    if (radio->isEnabled()) radio->click();
  return faults;
}

}  // namespace ui::checks

/*
 * Builds the installer's message-box requests and shows them in a modal QMessageBox. Tip captions
 * a box "Tip", while StandardMessage uses the application's name and offers OK only.
 */
#include "installer/Tip.h"

#include <QApplication>

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const TTipRequest& request) {
  QMessageBox box(request.icon, request.caption, request.text, request.buttons, owner);
  // The texts name folders the user typed, which may look like markup.
  box.setTextFormat(Qt::PlainText);
  // exec returns the clicked button's code, cast back to its enum.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

TTipRequest Tip(const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
  return {QStringLiteral("Tip"), text, buttons, icon};
}

TTipRequest StandardMessage(const QString& text) {
  return {QApplication::applicationName(), text, QMessageBox::Ok, QMessageBox::NoIcon};
}

// The message boxes of the installer and the uninstaller: system boxes captioned "Tip" and the
// standard box captioned with the program's title. Both go through one prompt that a test can
// replace to read the text and give the answer.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Full-width comma (U+FF0C) that three of the texts carry.
inline const QString FullWidthComma = QStringLiteral("\uFF0C");

struct TTipRequest {
  QString caption;
  QString text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
};

using TPrompt = std::function<QMessageBox::StandardButton(QWidget* owner, const TTipRequest&)>;

// Shows a real QMessageBox.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, const TTipRequest& request);

// A system box captioned "Tip".
TTipRequest Tip(const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon);
// The standard box: OK only, no icon, captioned with the application's title.
TTipRequest StandardMessage(const QString& text);

// Helpers of the window tests: answering modal boxes and building the program's forms over a
// decoder of the test's choice.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/VideoDecoder.h"

// Runs the action on the next modal window that comes up (the message box, a standard box)
// from inside its modal loop.
void OnNextModal(std::function<void(QWidget*)> action);
// Closes the next modal window and hands back its text (a QMessageBox's or the box's label).
void AnswerNextModal(QString* text = nullptr);

class QComboBox;

// Chooses the entry of a list as a user does, through its open list: the choice is made also
// when the entry is the one shown.
void ChooseInList(QComboBox* list, int index);

// Collects the addresses the program hands to the desktop (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// The forms of the program, made as the main block makes them; freed at the end of the test.
class TForms {
 public:
  explicit TForms(std::unique_ptr<IVideoDecoder> decoder);
  ~TForms();
};

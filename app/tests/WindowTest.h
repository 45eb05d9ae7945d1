// Helpers of the window tests: answering modal boxes and building the program's forms over a
// decoder of the test's choice.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <array>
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

// While it lives nothing can open an address, as on a system without a browser or mail program:
// no program on the search path and no browser named (the offscreen platform opens none anyway).
class TNoLauncher {
 public:
  TNoLauncher() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      saved_[i] = qgetenv(kNames[i]);
      qputenv(kNames[i], i == 0 ? "/nonexistent" : "");
    }
  }
  ~TNoLauncher() {
    for (std::size_t i = 0; i < kNames.size(); ++i)
      saved_[i].isNull() ? qunsetenv(kNames[i]) : qputenv(kNames[i], saved_[i]);
  }
  TNoLauncher(const TNoLauncher&) = delete;
  TNoLauncher& operator=(const TNoLauncher&) = delete;

 private:
  static constexpr std::array<const char*, 3> kNames = {"PATH", "BROWSER", "DEFAULT_BROWSER"};
  std::array<QByteArray, 3> saved_;
};

// The forms of the program, made as the main block makes them; freed at the end of the test.
class TForms {
 public:
  explicit TForms(std::unique_ptr<IVideoDecoder> decoder);
  ~TForms();
};

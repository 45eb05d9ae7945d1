// Helpers of the window tests: answering modal boxes and building the program's forms over a
// decoder of the test's choice.
#pragma once

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <array>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/VideoDecoder.h"
#include "tests/TempDir.h"

// Runs the action on the next modal window that comes up (the message box, a standard box)
// from inside its modal loop.
void OnNextModal(std::function<void(QWidget*)> action);
// Closes the next modal window and hands back its text (a QMessageBox's or the box's label).
void AnswerNextModal(QString* text = nullptr);

class QComboBox;

// Chooses the entry of a list as a user does, through its open list: the choice is made also
// when the entry is the one shown.
void ChooseInList(QComboBox* list, int index);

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

// While it lives the desktop's launcher (xdg-open, the only program on the search path) is a
// stand-in that notes the arguments it is given, a line each, and ends with the given status;
// kRunsOn keeps it running after it noted its process id.
class TStandInLauncher {
 public:
  static constexpr int kRunsOn = -1;
  explicit TStandInLauncher(int status) {
    const std::string script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << dir_ / "arguments"
                          << "'; done\n"
                          << (status == kRunsOn
                                  ? "echo $$ > '" + dir_ / "pid" + "'\nexec /bin/sleep 600\n"
                                  : "exit " + std::to_string(status) + "\n");
    QFile::setPermissions(QString::fromStdString(script), QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", dir_.String().c_str());
  }
  // The arguments given so far.
  QStringList Arguments() const {
    QFile file(QString::fromStdString(dir_ / "arguments"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // The running stand-in's process id, 0 before it noted it.
  int Pid() const {
    int pid = 0;
    std::ifstream(dir_ / "pid") >> pid;
    return pid;
  }

 private:
  testfiles::TempDir dir_{"launcher-"};
  TNoLauncher nothingElse_;  // puts the search path back at the end
};

// Every message box that comes up while it lives, closed as it comes (a closed question is not
// OK), its text noted.
class TBoxWatch {
 public:
  TBoxWatch();
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

// The forms of the program, made as the main block makes them; freed at the end of the test.
class TForms {
 public:
  explicit TForms(std::unique_ptr<IVideoDecoder> decoder);
  ~TForms();
};

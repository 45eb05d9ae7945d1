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
// kRunsOn keeps it running after it noted its process id. Made kWhenLetGo, each one started notes
// its process id and waits until the test lets that id go (or the stand-in goes).
class TStandInLauncher {
 public:
  static constexpr int kRunsOn = -1;
  enum TEnd { kAtOnce, kWhenLetGo };
  explicit TStandInLauncher(int status, TEnd end = kAtOnce) {
    const std::string script = dir_ / "xdg-open";
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << dir_ / "arguments"
        << "'; done\n";
    if (status == kRunsOn || end == kWhenLetGo)
      out << "echo $$ >> '" << dir_ / "pids"
          << "'\n";
    if (status == kRunsOn) {
      out << "exec /bin/sleep 600\n";
    } else {
      if (end == kWhenLetGo)
        out << "while [ -d '" << dir_.String() << "' ] && [ ! -e '" << dir_ / "go-"
            << "'$$ ]; do /bin/sleep 0.01; done\n";
      out << "exit " << status << "\n";
    }
    out.close();
    QFile::setPermissions(QString::fromStdString(script), QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", dir_.String().c_str());
  }
  // The arguments given so far.
  QStringList Arguments() const { return Lines("arguments"); }
  // The process ids noted so far, in the order the stand-ins noted them.
  std::vector<int> Pids() const {
    std::vector<int> pids;
    for (const QString& line : Lines("pids")) pids.push_back(line.toInt());
    return pids;
  }
  // The first running stand-in's process id, 0 before it noted it.
  int Pid() const {
    const std::vector<int> pids = Pids();
    return pids.empty() ? 0 : pids.front();
  }
  // Lets the stand-in of that process id end.
  void LetGo(int pid) const { std::ofstream(dir_ / ("go-" + std::to_string(pid))); }

 private:
  QStringList Lines(const std::string& name) const {
    QFile file(QString::fromStdString(dir_ / name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  testfiles::TempDir dir_{"launcher-"};
  TNoLauncher nothingElse_;  // puts the search path back at the end
};

// Every message box that comes up while it lives, its text noted, closed as it comes (a closed
// question is not OK); given closeWhen, each is instead closed with a click on its OK button once
// closeWhen says so, asked while the box is up.
class TBoxWatch {
 public:
  explicit TBoxWatch(std::function<bool()> closeWhen = {});
  std::vector<std::string> texts;

 private:
  QTimer timer_;
  bool noted_ = false;  // the box up now is in texts
};

// The forms of the program, made as the main block makes them; freed at the end of the test.
class TForms {
 public:
  explicit TForms(std::unique_ptr<IVideoDecoder> decoder);
  ~TForms();
};

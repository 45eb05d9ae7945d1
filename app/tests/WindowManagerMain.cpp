// The test program on a real X server: it starts Xvfb and openbox, runs the cases with Qt on
// them, and ends both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tests/WindowManagerTest.h"
#include "platform/ui/ProgramFont.h"

// Qt on a real X server talks to the session bus; libdbus keeps a buffer for the life of the
// process, which the leak checker of the sanitizer build would report at exit. Not ours to free.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

std::string whyNoWindowManager;

QPoint ServerPlace(const QWidget* window) {
  // A loaded machine can keep xwininfo from answering in time; a place not read is read again
  // rather than taken as 0,0.
  for (int attempt = 0;; ++attempt) {
    QProcess info;
    info.start("xwininfo", {"-id", QString::number(window->winId())});
    info.waitForFinished(30000);
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    const auto read = [&out](const char* what) {
      const QRegularExpression line(QString("Absolute upper-left %1:\\s+(-?\\d+)").arg(what));
      return line.match(out).captured(1);
    };
    const QString x = read("X"), y = read("Y");
    if ((!x.isEmpty() && !y.isEmpty()) || attempt == 4) return {x.toInt(), y.toInt()};
  }
}

QPoint SettledPlace(const QWidget* window, QPoint asked) {
  QElapsedTimer waited;
  waited.start();
  QPoint place = ServerPlace(window);
  while (place != asked && waited.elapsed() < 10000) {
    Settle();
    place = ServerPlace(window);
  }
  return place;
}

void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    usleep(20000);
  }
}

void Xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start("xdotool", arguments);
  tool.waitForStarted(10000);
  QElapsedTimer waited;
  waited.start();
  while (tool.state() != QProcess::NotRunning && waited.elapsed() < 30000) {
    QApplication::processEvents();
    tool.waitForFinished(5);
  }
  Settle();
}

namespace {

pid_t Start(const QStringList& command) {
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<std::string> args;
    for (const QString& a : command) args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QString xvfb = QStandardPaths::findExecutable("Xvfb");
  const QString openbox = QStandardPaths::findExecutable("openbox");
  const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  pid_t server = -1, manager = -1;
  if (GTEST_FLAG_GET(list_tests)) {
    whyNoWindowManager = "listing only";
  } else if (xvfb.isEmpty() || openbox.isEmpty() || xwininfo.isEmpty() || xdotool.isEmpty()) {
    whyNoWindowManager = "needs Xvfb, openbox, xwininfo and xdotool (tools/deps.sh installs them)";
  } else {
    // The server tells the display it took on a pipe.
    int fds[2];
    if (pipe(fds) != 0) return 1;
    server = Start({xvfb, "-displayfd", QString::number(fds[1]), "-screen", "0", "1920x1080x24",
                    "-nolisten", "tcp"});
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) {
      whyNoWindowManager = "Xvfb did not start";
    } else {
      setenv("DISPLAY", (":" + display).c_str(), 1);
      manager = Start({openbox, "--sm-disable"});
      usleep(500000);
    }
  }
  if (whyNoWindowManager.empty())
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  else
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int result;
  {
    QApplication application(argc, argv);
    ui::UseProgramFont();
    result = RUN_ALL_TESTS();
  }
  for (const pid_t child : {manager, server})
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
  return result;
}

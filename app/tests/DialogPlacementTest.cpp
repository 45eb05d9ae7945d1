// Where the output dialog lands on a real X server under a window manager (Xvfb and openbox),
// read back from the server: the offscreen platform keeps no window manager that could disagree
// with what Qt believes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/windows/OutputDialog.h"
#include "platform/ui/ProgramFont.h"

// Qt on a real X server talks to the session bus; libdbus keeps a buffer for the life of the
// process, which the leak checker of the sanitizer build would report at exit. Not ours to free.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace {

// Why the cases cannot run here; empty when the X server and its window manager are up.
std::string whyNot;

// The window's place on the screen as the X server has it.
QPoint ServerPlace(const QWidget* window) {
  QProcess info;
  info.start("xwininfo", {"-id", QString::number(window->winId())});
  info.waitForFinished(10000);
  const QString out = QString::fromUtf8(info.readAllStandardOutput());
  const auto read = [&out](const char* what) {
    const QRegularExpression line(QString("Absolute upper-left %1:\\s+(-?\\d+)").arg(what));
    return line.match(out).captured(1).toInt();
  };
  return {read("X"), read("Y")};
}

// Lets the window manager place what was just mapped or moved.
void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    usleep(20000);
  }
}

// The dialog where the server has it, read while it is up; then, as at the end of a run, a
// question over it is answered and the dialog closes.
QPoint ShowAndRead(TOutputDialog& dialog) {
  QPoint place(-1, -1);
  QTimer::singleShot(300, [&] {
    Settle();
    place = ServerPlace(&dialog);
    QDialog question(&dialog, Qt::FramelessWindowHint | Qt::Dialog);
    question.resize(380, 218);
    QTimer::singleShot(300, &question, [&] { question.close(); });
    question.exec();
    QApplication::processEvents();
    dialog.done(QDialog::Accepted);
  });
  dialog.exec();
  return place;
}

// A dialog shown again opens over its owner every time, wherever the owner is. Closing it drops
// its native window, and a question closed over it just before can leave the new one at the
// screen's corner; that happens in most, not all, of these five showings, so the case runs them
// all.
TEST(DialogPlacement, TheOutputDialogOpensOverTheMainWindowEveryTime) {
  if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  QWidget owner(nullptr, Qt::FramelessWindowHint | Qt::Window);
  owner.setFixedSize(805, 546);
  owner.show();
  TOutputDialog dialog(&owner);
  for (const QPoint ownerPlace :
       {QPoint(500, 300), QPoint(500, 300), QPoint(500, 300), QPoint(60, 420), QPoint(60, 420)}) {
    owner.move(ownerPlace);
    Settle();
    const QPoint at = ServerPlace(&owner);
    const QRect over(at, owner.size());
    const QPoint place = ShowAndRead(dialog);
    EXPECT_TRUE(over.contains(QRect(place, dialog.size())))
        << "dialog at " << place.x() << "," << place.y() << ", main window at " << at.x() << ","
        << at.y();
  }
}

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
  pid_t server = -1, manager = -1;
  if (GTEST_FLAG_GET(list_tests)) {
    whyNot = "listing only";
  } else if (xvfb.isEmpty() || openbox.isEmpty() || xwininfo.isEmpty()) {
    whyNot = "needs Xvfb, openbox and xwininfo (tools/deps.sh installs them)";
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
      whyNot = "Xvfb did not start";
    } else {
      setenv("DISPLAY", (":" + display).c_str(), 1);
      manager = Start({openbox, "--sm-disable"});
      usleep(500000);
    }
  }
  if (whyNot.empty())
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

// Where the output dialog lands on a real X server under a window manager (Xvfb and openbox),
// read back from the server: the offscreen platform keeps no window manager that could disagree
// with what Qt believes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "app/tests/WindowManagerTest.h"
#include "app/windows/OutputDialog.h"

namespace {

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
  if (!whyNoWindowManager.empty()) GTEST_SKIP() << whyNoWindowManager;
  QWidget owner(nullptr, Qt::FramelessWindowHint | Qt::Window);
  owner.setFixedSize(805, 546);
  owner.show();
  TOutputDialog dialog(&owner);
  for (const QPoint ownerPlace :
       {QPoint(500, 300), QPoint(500, 300), QPoint(500, 300), QPoint(60, 420), QPoint(60, 420)}) {
    owner.move(ownerPlace);
    const QPoint at = SettledPlace(&owner, ownerPlace);
    const QRect over(at, owner.size());
    const QPoint place = ShowAndRead(dialog);
    EXPECT_TRUE(over.contains(QRect(place, dialog.size())))
        << "dialog at " << place.x() << "," << place.y() << ", main window at " << at.x() << ","
        << at.y();
  }
}

}  // namespace

/*
 * Implements the window-test helpers declared in WindowTest.h, along with the test program's main.
 * Modal boxes are found by timers that poll every 5 ms. A modal box runs its own event loop, and
 * the code that opened it does not return until the box closes, but timers still fire inside that
 * loop. TForms sets the program's global form pointers that these helpers compare against, and
 * clears them again.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "app/tests/WindowTest.h"
#include "app/windows/AboutBox.h"
#include "app/windows/EffectsPanel.h"
#include "app/windows/HoverImage.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "platform/ui/ProgramFont.h"

void OnNextModal(std::function<void(QWidget*)> action) {
  // The timer is made on the heap so it outlives this call. It is freed by deleteLater, because it
  // ends from inside its own timeout.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // The timer is stopped before action runs, so a timeout while action processes events cannot
    // run it a second time.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

void AnswerNextModal(QString* text) {
  OnNextModal([text](QWidget* modal) {
    if (text) {
      if (auto* box = qobject_cast<QMessageBox*>(modal))
        *text = box->text();
      else if (modal == MessageBox)
        *text = MessageText;
    }
    modal->close();
  });
}

TBoxWatch::TBoxWatch(std::function<bool()> closeWhen) {
  QObject::connect(&timer_, &QTimer::timeout, [this, closeWhen = std::move(closeWhen)] {
    // Only the program's MessageBox is watched; a QMessageBox is left alone.
    if (QApplication::activeModalWidget() != MessageBox || !MessageBox->isVisible()) return;
    // A box waiting on closeWhen is seen on many polls, so noted_ keeps its text from being added
    // more than once. noted_ is cleared after the close, so the next box is noted.
    if (!noted_) texts.push_back(MessageText.toStdString());
    noted_ = true;
    if (!closeWhen) {
      MessageBox->close();
    } else if (closeWhen()) {
      QTest::mouseClick(MessageBox->okButton, Qt::LeftButton, {}, QPoint(5, 5));
    } else {
      return;
    }
    noted_ = false;
  });
  timer_.start(5);
}

void ChooseInList(QComboBox* list, int index) {
  list->showPopup();
  QAbstractItemView* view = list->view();
  view->setCurrentIndex(view->model()->index(index, 0));
  QTest::keyClick(view, Qt::Key_Return);
}

TForms::TForms(std::unique_ptr<IVideoDecoder> decoder) {
  // The main window is made first, because the other forms take it as their owner.
  MainWindow = new TMainWindow(std::move(decoder));
  AboutBox = new TAboutBox(MainWindow);
  MessageBox = new TMessageBox(MainWindow);
  EffectsPanel = new TEffectsPanel(*MainWindow);
  MainWindow->show();
}

TForms::~TForms() {
  // Deleting the main window frees the forms made with it as owner. The globals are then nulled so
  // later tests and helpers never compare against freed pointers.
  delete MainWindow;
  MainWindow = nullptr;
  AboutBox = nullptr;
  MessageBox = nullptr;
  EffectsPanel = nullptr;
}

int main(int argc, char** argv) {
  // Listing the tests needs the application too, and no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ui::UseProgramFont();
  // QApplication is made first and may take its own options out of argc and argv before gtest
  // reads them.
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

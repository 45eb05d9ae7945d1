#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "app/KivImage.h"
#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/Unit14.h"
#include "app/Unit3.h"
#include "app/tests/WindowTest.h"
#include "platform/ui/ProgramFont.h"

void OnNextModal(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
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
      else if (modal == sure_Form)
        *text = MessageText;
    }
    modal->close();
  });
}

TBoxWatch::TBoxWatch(std::function<bool()> closeWhen) {
  QObject::connect(&timer_, &QTimer::timeout, [this, closeWhen = std::move(closeWhen)] {
    if (QApplication::activeModalWidget() != sure_Form || !sure_Form->isVisible()) return;
    if (!noted_) texts.push_back(MessageText.toStdString());
    noted_ = true;
    if (!closeWhen) {
      sure_Form->close();
    } else if (closeWhen()) {
      QTest::mouseClick(sure_Form->OK_button, Qt::LeftButton, {}, QPoint(5, 5));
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
  Form1 = new TForm1(std::move(decoder));
  about_form = new Tabout_form(Form1);
  sure_Form = new Tsure_Form(Form1);
  Form3 = new TForm3(*Form1);
  Form1->show();
}

TForms::~TForms() {
  delete Form1;
  Form1 = nullptr;
  about_form = nullptr;
  sure_Form = nullptr;
  Form3 = nullptr;
}

int main(int argc, char** argv) {
  // Listing the tests needs the application too, and no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ui::UseProgramFont();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

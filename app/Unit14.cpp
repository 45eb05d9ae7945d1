#include "app/Unit14.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QTextDocument>

#include "app/Art.h"
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/KivImage.h"
#include "platform/ui/Fit.h"

int MessageMode = 0;
QString MessageText;
bool AnswerYes = false;
bool AnswerYesToAll = false;
bool AnswerCancel = false;
Tsure_Form* sure_Form = nullptr;

namespace {

// Sprite rows (y of the cells) of each answer button.
constexpr int kRowOK = 58, kRowCancel = 87, kRowYesToAll = 174, kRowNo = 203;

void ClearAnswers() {
  AnswerYes = AnswerYesToAll = AnswerCancel = false;
}

}  // namespace

Tsure_Form::Tsure_Form(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setWindowTitle("Stillex");
  setFixedSize(380, 218);
  main_button3 = Art::ButtonSprite();
  Image1 = new TImage(this, Art::MessageBoxBackground());
  Label1 = MakeLabel(this, "", 72, 70);
  labelFont_ = Label1->font();
  Label1->setStyleSheet("color: #e6edf3; background: transparent;");
  for (TKivImage** button : {&OK_button, &cancel_button, &YESALL_button, &NO_button}) {
    *button = new TKivImage(this);
    (*button)->resize(75, 29);
  }
  WireButton(OK_button, kRowOK);
  WireButton(cancel_button, kRowCancel);
  WireButton(YESALL_button, kRowYesToAll);
  WireButton(NO_button, kRowNo);
  // The captions the sprite's cells carry.
  SetCaption(OK_button, 75, 29, "OK");
  SetCaption(cancel_button, 75, 29, "Cancel");
  SetCaption(YESALL_button, 75, 29, "Yes to all");
  SetCaption(NO_button, 75, 29, "No");
  KivButton2 = MakeCloseButton(this, 316);
  connect(Image1, &TImage::mouseDown, this, &Tsure_Form::Image1MouseDown);
  connect(KivButton2, &TKivButton::clicked, this, &Tsure_Form::KivButton2Click);
  FormCreate();
}

void Tsure_Form::FormCreate() {
  SetRoundRegion(this);
  ClearAnswers();
  MessageMode = 0;
}

void Tsure_Form::CopyCell(TKivImage* button, int column, int row) {
  QImage& canvas = button->Canvas();
  canvas = main_button3.copy(column * 75, row, 75, 29).convertToFormat(canvas.format());
}

void Tsure_Form::WireButton(TKivImage* button, int row) {
  connect(button, &TKivImage::mouseEntered, this, [=, this] { CopyCell(button, 1, row); });
  connect(button, &TKivImage::mouseLeft, this, [=, this] { CopyCell(button, 0, row); });
  connect(button, &TKivImage::mouseDown, this, [=, this](Qt::MouseButton b) {
    if (b != Qt::RightButton) CopyCell(button, 2, row);
  });
  connect(button, &TKivImage::mouseUp, this, [=, this](Qt::MouseButton b) {
    if (b == Qt::RightButton) return;
    CopyCell(button, 1, row);
    Answer(button);
  });
}

void Tsure_Form::Answer(TKivImage* button) {
  if (button == OK_button) {
    AnswerYes = true;
  } else if (button == YESALL_button) {
    AnswerYes = true;
    AnswerYesToAll = true;
  } else if (button == NO_button) {
    AnswerYes = false;
  } else {
    AnswerYes = false;
    AnswerCancel = true;
  }
  close();
}

void Tsure_Form::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void Tsure_Form::FormActivate() {
  ClearAnswers();
  CopyCell(OK_button, 0, kRowOK);
  CopyCell(cancel_button, 0, kRowCancel);
  CopyCell(YESALL_button, 0, kRowYesToAll);
  CopyCell(NO_button, 0, kRowNo);
  for (TKivImage* button : {OK_button, cancel_button, YESALL_button, NO_button}) button->hide();
  auto place = [](TKivImage* button, int left) {
    button->move(left, 148);
    button->show();
  };
  switch (MessageMode) {
    case 0:
      place(OK_button, 96);
      place(cancel_button, 192);
      break;
    case 1:
      place(OK_button, 142);
      break;
    case 2:
      place(OK_button, 32);
      place(YESALL_button, 107);
      place(NO_button, 182);
      place(cancel_button, 257);
      break;
    default:
      return;
  }
  QString caption = MessageText;
  Label1->setText(caption.replace('\r', '\n'));
  // A long file name takes a smaller font rather than running off the box.
  Label1->setFont(labelFont_);
  ui::ShrinkFontToWidth(Label1, width() - Label1->x() - 8);
  Label1->adjustSize();
}

void Tsure_Form::Image1MouseDown() {
  DragWindow(this);
}

void Tsure_Form::KivButton2Click() {
  close();
}

void ShowSureForm(QWidget* caller, int mode, const QString& text) {
  CentreOn(sure_Form, caller);
  MessageMode = mode;
  MessageText = text;
  sure_Form->setVisible(false);
  sure_Form->exec();
  ProcessMessages();
}

void AskOverwrite(QWidget* caller, int mode, const QString& fileName) {
  QString name = QFileInfo(fileName).fileName();
  if (name.size() > 40) {
    // A hint that looks like markup would be shown as markup: give it escaped.
    sure_Form->Label1->setToolTip(Qt::mightBeRichText(name) ? "<p style=\"white-space:pre\">" +
                                                                  name.toHtmlEscaped() + "</p>"
                                                            : name);
    name = name.left(40) + "...";
  }
  ShowSureForm(caller, mode, name + '\r' + "already exist,overwrite currently file?");
  sure_Form->Label1->setToolTip({});
}

void OpenOrTell(QWidget* caller, const QUrl& url, const QString& failed, const QString& byHand) {
  if (QDesktopServices::openUrl(url)) return;
  ShowSureForm(caller, 1, failed + '\r' + byHand);
}

#include "app/Unit14.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTimer>
#include <deque>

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

// A launcher still running after this long has handed the address on: some wait for the browser
// or mail program they started to be closed.
constexpr int kLauncherPatienceMs = 5000;
int launchersAwaited = 0;

// Opens that failed, to be told in turn, the one on the box first. Launchers answer at their own
// times, often while the box is up for another; the box holds one text, so each waits for the
// box before it to be closed.
struct TFailedOpen {
  QPointer<QWidget> caller;
  QString text;
};
std::deque<TFailedOpen> failedOpens;
// Boxes up (ShowSureForm under way): while one is, no other may take the box.
int boxesUp = 0;

void TellFailedOpens() {
  while (boxesUp == 0 && !failedOpens.empty()) {
    const TFailedOpen open = failedOpens.front();
    QWidget* over = open.caller ? open.caller.data()
                    : sure_Form ? sure_Form->parentWidget()
                                : nullptr;
    if (over) ShowSureForm(over, 1, open.text);
    failedOpens.pop_front();
  }
}

// Runs the desktop's launcher on an address and waits for its answer without holding up the
// window; a launcher that fails (xdg-open's "no method available") brings the box that says what
// to open by hand. Lives until the launcher ends, which also reaps it.
class TLauncherWatch : public QObject {
 public:
  TLauncherWatch(const QString& launcher, const QUrl& url, QWidget* caller, const QString& text)
      : QObject(qApp), caller_(caller), text_(text) {
    ++launchersAwaited;
    // One argument, no shell: the address cannot become options or commands.
    process_.setProgram(launcher);
    process_.setArguments(
        {url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
      Settle(status == QProcess::NormalExit && code == 0);
      deleteLater();
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error != QProcess::FailedToStart) return;
      Settle(false);
      deleteLater();
    });
    patience_.setSingleShot(true);
    connect(&patience_, &QTimer::timeout, this, [this] { Settle(true); });
    patience_.start(kLauncherPatienceMs);
    process_.start();
  }
  // At the program's end a launcher still running is ended with the watch; what it then
  // signals must not reach the watch half gone.
  ~TLauncherWatch() override {
    process_.disconnect(this);
    if (!settled_) --launchersAwaited;
  }

 private:
  void Settle(bool opened) {
    if (settled_) return;
    settled_ = true;
    patience_.stop();
    --launchersAwaited;
    if (opened) return;
    failedOpens.push_back({caller_, text_});
    // Out of the process's signal: the box runs its own message loop.
    QTimer::singleShot(0, qApp, TellFailedOpens);
  }

  QProcess process_{this};
  QTimer patience_{this};
  QPointer<QWidget> caller_;
  QString text_;
  bool settled_ = false;
};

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
  ++boxesUp;
  CentreOn(sure_Form, caller);
  MessageMode = mode;
  MessageText = text;
  sure_Form->setVisible(false);
  sure_Form->exec();
  ProcessMessages();
  // Failed opens that came while the box was up are told once the caller has read its answers.
  if (--boxesUp == 0 && !failedOpens.empty()) QTimer::singleShot(0, qApp, TellFailedOpens);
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
  const QString text = failed + '\r' + byHand;
  // The desktop's own launcher, whose answer tells whether anything took the address.
  const QString launcher = QStandardPaths::findExecutable("xdg-open");
  if (!launcher.isEmpty()) {
    new TLauncherWatch(QFileInfo(launcher).absoluteFilePath(), url, caller, text);
    return;
  }
  // Without it Qt tries the browser the environment names and the desktop's older launchers;
  // those give no answer beyond having started.
  if (QDesktopServices::openUrl(url)) return;
  failedOpens.push_back({caller, text});
  TellFailedOpens();
}

int OpensUnderWay() {
  return launchersAwaited + static_cast<int>(failedOpens.size());
}

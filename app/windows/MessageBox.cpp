#include "app/windows/MessageBox.h"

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

#include "app/windows/Art.h"
#include "app/windows/Forms.h"
#include "app/windows/HoverImage.h"
#include "app/windows/StripButton.h"
#include "platform/ui/Fit.h"

TMessageMode MessageMode = TMessageMode::Question;
QString MessageText;
TMessageBox* MessageBox = nullptr;

namespace {

// Sprite rows (y of the cells) of each answer button.
constexpr int kRowOK = 58, kRowCancel = 87, kRowYesToAll = 174, kRowNo = 203;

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
// Boxes up (ShowMessageBox under way): while one is, no other may take the box.
int boxesUp = 0;

void TellFailedOpens() {
  while (boxesUp == 0 && !failedOpens.empty()) {
    const TFailedOpen open = failedOpens.front();
    QWidget* over = open.caller  ? open.caller.data()
                    : MessageBox ? MessageBox->parentWidget()
                                 : nullptr;
    if (over) ShowMessageBox(over, TMessageMode::Notice, open.text);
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

TMessageBox::TMessageBox(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setWindowTitle("Stillex");
  setFixedSize(380, 218);
  answerFaces = Art::ButtonSprite();
  background = new TImage(this, Art::MessageBoxBackground());
  textLabel = MakeLabel(this, "", 72, 70);
  labelFont_ = textLabel->font();
  textLabel->setStyleSheet("color: #e6edf3; background: transparent;");
  for (THoverImage** button : {&okButton, &cancelButton, &yesToAllButton, &noButton}) {
    *button = new THoverImage(this);
    (*button)->resize(75, 29);
  }
  WireButton(okButton, kRowOK);
  WireButton(cancelButton, kRowCancel);
  WireButton(yesToAllButton, kRowYesToAll);
  WireButton(noButton, kRowNo);
  // The captions the sprite's cells carry.
  SetCaption(okButton, 75, 29, "OK");
  SetCaption(cancelButton, 75, 29, "Cancel");
  SetCaption(yesToAllButton, 75, 29, "Yes to all");
  SetCaption(noButton, 75, 29, "No");
  closeButton = MakeCloseButton(this, 316);
  connect(background, &TImage::mouseDown, this, &TMessageBox::BackgroundPressed);
  connect(closeButton, &TStripButton::clicked, this, &TMessageBox::CloseClicked);
  SetStartState();
}

void TMessageBox::SetStartState() {
  SetRoundRegion(this);
  answer_ = TMessageAnswer::None;
  MessageMode = TMessageMode::Question;
}

void TMessageBox::CopyCell(THoverImage* button, int column, int row) {
  QImage& canvas = button->Canvas();
  canvas = answerFaces.copy(column * 75, row, 75, 29).convertToFormat(canvas.format());
}

void TMessageBox::WireButton(THoverImage* button, int row) {
  connect(button, &THoverImage::mouseEntered, this, [=, this] { CopyCell(button, 1, row); });
  connect(button, &THoverImage::mouseLeft, this, [=, this] { CopyCell(button, 0, row); });
  connect(button, &THoverImage::mouseDown, this, [=, this](Qt::MouseButton b) {
    if (b != Qt::RightButton) CopyCell(button, 2, row);
  });
  connect(button, &THoverImage::mouseUp, this, [=, this](Qt::MouseButton b) {
    if (b == Qt::RightButton) return;
    CopyCell(button, 1, row);
    Answer(button);
  });
}

void TMessageBox::Answer(THoverImage* button) {
  answer_ = button == okButton         ? TMessageAnswer::Ok
            : button == yesToAllButton ? TMessageAnswer::YesToAll
            : button == noButton       ? TMessageAnswer::No
                                       : TMessageAnswer::Cancel;
  close();
}

void TMessageBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  LayOutForMessage();
}

void TMessageBox::LayOutForMessage() {
  answer_ = TMessageAnswer::None;
  CopyCell(okButton, 0, kRowOK);
  CopyCell(cancelButton, 0, kRowCancel);
  CopyCell(yesToAllButton, 0, kRowYesToAll);
  CopyCell(noButton, 0, kRowNo);
  for (THoverImage* button : {okButton, cancelButton, yesToAllButton, noButton}) button->hide();
  auto place = [](THoverImage* button, int left) {
    button->move(left, 148);
    button->show();
  };
  switch (MessageMode) {
    case TMessageMode::Question:
      place(okButton, 96);
      place(cancelButton, 192);
      break;
    case TMessageMode::Notice:
      place(okButton, 142);
      break;
    case TMessageMode::Overwrite:
      place(okButton, 32);
      place(yesToAllButton, 107);
      place(noButton, 182);
      place(cancelButton, 257);
      break;
  }
  QString caption = MessageText;
  textLabel->setText(caption.replace('\r', '\n'));
  // A long file name takes a smaller font rather than running off the box.
  textLabel->setFont(labelFont_);
  ui::ShrinkFontToWidth(textLabel, width() - textLabel->x() - 8);
  textLabel->adjustSize();
}

void TMessageBox::BackgroundPressed() {
  DragWindow(this);
}

void TMessageBox::CloseClicked() {
  close();
}

TMessageAnswer ShowMessageBox(QWidget* caller, TMessageMode mode, const QString& text) {
  ++boxesUp;
  CentreOn(MessageBox, caller);
  MessageMode = mode;
  MessageText = text;
  MessageBox->setVisible(false);
  MessageBox->exec();
  const TMessageAnswer answer = MessageBox->Answered();
  ProcessMessages();
  // Failed opens that came while the box was up are told once the caller has its answer.
  if (--boxesUp == 0 && !failedOpens.empty()) QTimer::singleShot(0, qApp, TellFailedOpens);
  return answer;
}

TMessageAnswer AskOverwrite(QWidget* caller, TMessageMode mode, const QString& fileName) {
  QString name = QFileInfo(fileName).fileName();
  if (name.size() > 40) {
    // A hint that looks like markup would be shown as markup: give it escaped.
    MessageBox->textLabel->setToolTip(Qt::mightBeRichText(name) ? "<p style=\"white-space:pre\">" +
                                                                      name.toHtmlEscaped() + "</p>"
                                                                : name);
    name = name.left(40) + "...";
  }
  const TMessageAnswer answer =
      ShowMessageBox(caller, mode, name + '\r' + "already exist,overwrite currently file?");
  MessageBox->textLabel->setToolTip({});
  return answer;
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

/*
 * Builds the borderless About box: a fixed 417x255 dialog with background art, coloured labels, a
 * link label and a close button, all at fixed pixel places. Pressing the background drags the
 * window, and releasing the mouse over the link label opens the maker's page through OpenOrTell.
 * Before each showing, the box is placed over its owner's window and kept on the screen.
 * VisitMakerPage is the shared way to open that page, with a caller to tell when nothing can.
 */
#include "app/windows/AboutBox.h"

#include <QEvent>
#include <QLabel>
#include <QUrl>

#include "app/windows/Art.h"
#include "app/windows/Forms.h"
#include "app/windows/Maker.h"
#include "app/windows/MessageBox.h"
#include "app/windows/StripButton.h"

// This global pointer is null until a TAboutBox is made; the test forms set it back to null after
// freeing.
TAboutBox* AboutBox = nullptr;

namespace {

QLabel* ColouredLabel(QWidget* owner, const QString& text, int x, int y, int pixelSize,
                      const char* colour) {
  QLabel* label = MakeLabel(owner, text, x, y, pixelSize);
  // The transparent background lets the art show behind the text.
  label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour));
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setWindowTitle("About Stillex");
  setFixedSize(417, 255);
  background = new TImage(this, Art::AboutBackground());
  versionLabel = ColouredLabel(this, "2.8", 172, 104, 12, "#e6edf3");
  visitLabel = ColouredLabel(this, "Learn more information please visit", 120, 146, 12, "#8b98a8");
  webPageLink = ColouredLabel(this, kMakerWebPage, 120, 166, 12, "#2fa4a9");
  webPageLink->setCursor(Qt::PointingHandCursor);
  // The label has no click signal, so this dialog filters its events and watches for the release.
  webPageLink->installEventFilter(this);
  descriptionLabel =
      ColouredLabel(this, "Stillex turns video into still pictures.", 112, 216, 11, "#8b98a8");
  closeButton = MakeCloseButton(this, 352);
  connect(background, &TImage::mouseDown, this, &TAboutBox::BackgroundPressed);
  connect(closeButton, &TStripButton::clicked, this, &TAboutBox::CloseClicked);
  SetStartState();
}

void TAboutBox::SetStartState() {
  SetRoundRegion(this);
}

void TAboutBox::BackgroundPressed() {
  DragWindow(this);
}

// Placed over the main window before every showing, wherever that was moved, and on the screen.
// Qt's own centring allows for a frame the borderless main window lacks, and so puts the box beside
// a main window that hangs off the screen.
void TAboutBox::setVisible(bool visible) {
  // This runs only on the change from hidden to shown, so a repeated setVisible(true) does not
  // move the box. The box is centred on the owner's top-level window and then pulled onto the
  // screen; for a main window hanging off the screen, the screen wins.
  if (visible && !isVisible() && parentWidget() != nullptr) {
    CentreOn(this, parentWidget()->window());
    KeepOnScreen(this);
  }
  QDialog::setVisible(visible);
}

void TAboutBox::WebPageClicked() {
  VisitMakerPage(this);
}

void TAboutBox::CloseClicked() {
  close();
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  // The click acts on release, and the event is still passed on to QDialog::eventFilter.
  if (watched == webPageLink && event->type() == QEvent::MouseButtonRelease) WebPageClicked();
  return QDialog::eventFilter(watched, event);
}

void VisitMakerPage(QWidget* caller) {
  // When nothing opens the page, the user is told so and given the address to visit by hand.
  OpenOrTell(caller, QUrl(kMakerWebPage),
             "Nothing on this system opens web pages.\rPlease visit:", kMakerWebPage);
}

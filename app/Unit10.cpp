/*
 * Builds the frameless about dialog: a fixed-size background picture, coloured labels for the
 * version, a prompt and the maker's web page, and a close button. Dragging the background moves
 * the window. The dialog filters the web-page label's own events, so a mouse release on that label
 * calls VisitMakerPage. VisitMakerPage hands the address to OpenOrTell along with a text telling
 * the user to visit the page by hand.
 */
#include "app/Unit10.h"

#include <QEvent>
#include <QLabel>
#include <QUrl>

#include "app/Art.h"
#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/Maker.h"
#include "app/Unit14.h"

// Starts null; nothing in this file sets it.
Tabout_form* about_form = nullptr;

namespace {

QLabel* ColouredLabel(QWidget* owner, const QString& text, int x, int y, int pixelSize,
                      const char* colour) {
  QLabel* label = MakeLabel(owner, text, x, y, pixelSize);
  // The transparent background lets the background picture show through behind the text.
  label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour));
  return label;
}

}  // namespace

Tabout_form::Tabout_form(QWidget* owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
  setWindowTitle("About Stillex");
  setFixedSize(417, 255);
  Image1 = new TImage(this, Art::AboutBackground());
  Label6 = ColouredLabel(this, "2.8", 172, 104, 12, "#e6edf3");
  Label4 = ColouredLabel(this, "Learn more information please visit", 120, 146, 12, "#8b98a8");
  Label2 = ColouredLabel(this, kMakerWebPage, 120, 166, 12, "#2fa4a9");
  Label2->setCursor(Qt::PointingHandCursor);
  // QLabel has no click signal, so the dialog watches this label's events in eventFilter.
  Label2->installEventFilter(this);
  Label1 = ColouredLabel(this, "Stillex turns video into still pictures.", 112, 216, 11, "#8b98a8");
  KivButton2 = MakeCloseButton(this, 352);
  connect(Image1, &TImage::mouseDown, this, &Tabout_form::Image1MouseDown);
  connect(KivButton2, &TKivButton::clicked, this, &Tabout_form::KivButton2Click);
  FormCreate();
}

void Tabout_form::FormCreate() {
  SetRoundRegion(this);
}

void Tabout_form::Image1MouseDown() {
  DragWindow(this);
}

void Tabout_form::Label2Click() {
  VisitMakerPage(this);
}

void Tabout_form::KivButton2Click() {
  close();
}

bool Tabout_form::eventFilter(QObject* watched, QEvent* event) {
  // Acts on release, not press, and still passes the event on, so the label's events are never
  // eaten.
  if (watched == Label2 && event->type() == QEvent::MouseButtonRelease) Label2Click();
  return QDialog::eventFilter(watched, event);
}

void VisitMakerPage(QWidget* caller) {
  // The \r splits the box's text into two lines; the page address is the line to visit by hand.
  OpenOrTell(caller, QUrl(kMakerWebPage),
             "Nothing on this system opens web pages.\rPlease visit:", kMakerWebPage);
}

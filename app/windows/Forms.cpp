#include "app/windows/Forms.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include "app/windows/Art.h"
#include "app/windows/StripButton.h"

void SetRoundRegion(QWidget* window, int left, int top) {
  QPainterPath path;
  path.addRoundedRect(QRectF(left, top, window->width() - left, window->height() - top), 4.5, 4.5);
  window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void DragWindow(QWidget* window) {
  if (QWindow* handle = window->window()->windowHandle()) handle->startSystemMove();
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  window->move(area.x() + area.width() / 2 - window->width() / 2,
               area.y() + area.height() / 2 - window->height() / 2);
}

void CentreOn(QWidget* box, const QWidget* caller) {
  box->move(caller->x() + caller->width() / 2 - box->width() / 2,
            caller->y() + caller->height() / 2 - box->height() / 2);
}

QLabel* MakeLabel(QWidget* owner, const QString& text, int x, int y, int pixelSize, int width) {
  auto* label = new QLabel(text, owner);
  // Labels show names of files and folders, which may look like markup: never read it as such.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  label->move(x, y);
  if (width > 0)
    label->resize(width, 18);
  else
    label->adjustSize();
  return label;
}

void SetCaption(QWidget* control, int cellWidth, int cellHeight, const QString& caption) {
  control->setFont(Art::CaptionFont(cellWidth, cellHeight, caption));
  control->setProperty("caption", caption);
  control->setAccessibleName(caption);
}

TStripButton* MakeCloseButton(QWidget* owner, int left) {
  auto* button = new TStripButton(owner);
  button->SetPicture(Art::ButtonStrip(56, 22, Art::TGlyph::Close));
  button->move(left, 1);
  button->Ani = true;
  return button;
}

void ProcessMessages() {
  QApplication::processEvents();
}

void ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, "Stillex", text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

TImage::TImage(QWidget* owner, const QImage& picture) : QWidget(owner) {
  SetPicture(picture);
}

void TImage::SetPicture(const QImage& picture) {
  picture_ = picture;
  if (!picture_.isNull()) resize(picture_.size());
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void TImage::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(event->button());
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseUp(event->button());
  if (rect().contains(event->position().toPoint())) emit clicked();
}

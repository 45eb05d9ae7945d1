/*
 * A widget that paints one picture at its top-left corner and turns mouse entry, exit, press and
 * release into signals.
 */
#include "app/KivImage.h"

#include <QMouseEvent>
#include <QPainter>

QImage& TKivImage::Canvas() {
  if (picture_.isNull()) {
    picture_ = QImage(size(), QImage::Format_RGB32);
    picture_.fill(Qt::black);
  }
  // The repaint runs later from the event loop, so it shows what the caller draws into the
  // returned image.
  update();
  return picture_;
}

void TKivImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void TKivImage::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  emit mouseEntered();
}

void TKivImage::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  emit mouseLeft();
}

void TKivImage::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(event->button());
}

void TKivImage::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseUp(event->button());
}

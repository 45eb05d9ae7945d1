/*
 * Paints a canvas image that is made on first use, and turns the widget's enter, leave, press and
 * release events into signals. Canvas schedules a repaint on every call, since callers draw into
 * the reference it returns.
 */
#include "app/windows/HoverImage.h"

#include <QMouseEvent>
#include <QPainter>

QImage& THoverImage::Canvas() {
  if (picture_.isNull()) {
    picture_ = QImage(size(), QImage::Format_RGB32);
    picture_.fill(Qt::black);
  }
  update();
  return picture_;
}

void THoverImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void THoverImage::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  emit mouseEntered();
}

void THoverImage::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  emit mouseLeft();
}

void THoverImage::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(event->button());
}

void THoverImage::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseUp(event->button());
}

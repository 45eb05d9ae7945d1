// An image control that also reports the mouse entering and leaving it and its button presses.
// The message box paints its answer buttons' faces into it.
#pragma once

#include <QImage>
#include <QWidget>

class THoverImage : public QWidget {
  Q_OBJECT

 public:
  explicit THoverImage(QWidget* owner) : QWidget(owner) {}

  // The picture to paint on; it gets a bitmap of the control's size the first time.
  QImage& Canvas();
  const QImage& Picture() const { return picture_; }

 signals:
  void mouseEntered();
  void mouseLeft();
  void mouseDown(Qt::MouseButton button);
  void mouseUp(Qt::MouseButton button);

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
};

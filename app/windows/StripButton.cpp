/*
 * Draws a button from a strip of four cells. Cell 0 is shown normally, 1 on hover or after a
 * release, 2 while pressed, and 3 while disabled. With Ani set, entering or leaving starts a 10 ms
 * timer whose steps blend the normal cell toward the hover cell by alpha_, through a precomputed
 * table. Enabled changes, presses and releases stop any fade and show a cell directly.
 */
#include "app/windows/StripButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/windows/Art.h"
#include "app/windows/Forms.h"

TStripButton::TStripButton(QWidget* owner) : QWidget(owner), blendTable_(256 * 511) {
  FadeTimer.setInterval(10);
  connect(&FadeTimer, &QTimer::timeout, this, &TStripButton::FadeStep);
  resize(105, 105);
  for (int a = 0; a < 256; ++a)
    for (int d = -255; d <= 255; ++d) blendTable_[a * 511 + d + 255] = (a * d) >> 8;
}

QImage TStripButton::Cell(int index) const {
  if (picture_.isNull()) return {};
  const int w = picture_.width() / 4;
  // A cell is a quarter of the strip's width. It is converted to RGB888 because BlendCells walks
  // three bytes per pixel.
  return picture_.copy(index * w, 0, w, picture_.height()).convertToFormat(QImage::Format_RGB888);
}

void TStripButton::SetPicture(const QImage& strip) {
  picture_ = strip;
  if (picture_.width() > 0 && picture_.height() > 0) {
    resize(picture_.width() / 4, picture_.height());
    Ani = true;
  }
  Show(Cell(isEnabled() ? 0 : 3));
}

void TStripButton::SetCaptionPicture(int cellWidth, int cellHeight, const QString& caption) {
  SetPicture(Art::ButtonStrip(cellWidth, cellHeight, Art::TGlyph::Text, caption));
  SetCaption(this, cellWidth, cellHeight, caption);
}

QImage& TStripButton::PictureCanvas() {
  if (picture_.isNull()) {
    picture_ = QImage(size(), QImage::Format_RGB32);
    picture_.fill(Qt::black);
  }
  // What is painted on it shows at the next repaint.
  pictureChanged_ = true;
  update();
  return picture_;
}

void TStripButton::Show(const QImage& image) {
  face_ = image;
  update();
}

void TStripButton::paintEvent(QPaintEvent*) {
  // A picture edited through PictureCanvas replaces the face only while no fade is running, so a
  // fade in progress keeps showing its blend.
  if (pictureChanged_ && !Fading()) face_ = Cell(isEnabled() ? 0 : 3);
  pictureChanged_ = false;
  QPainter painter(this);
  painter.drawImage(0, 0, face_);
}

void TStripButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    FadeTimer.stop();
    fadingIn_ = fadingOut_ = false;
    Show(Cell(isEnabled() ? 0 : 3));
  }
  QWidget::changeEvent(event);
}

void TStripButton::FadeTo(bool hover) {
  // A disabled button ignores hover; changeEvent has already shown cell 3.
  if (!isEnabled()) return;
  if (Ani) {
    fadingIn_ = hover;
    fadingOut_ = !hover;
    FadeTimer.start();
  } else {
    Show(Cell(hover ? 1 : 0));
  }
}

void TStripButton::enterEvent(QEnterEvent* event) {
  FadeTo(true);
  QWidget::enterEvent(event);
  emit mouseEntered();
}

void TStripButton::leaveEvent(QEvent* event) {
  FadeTo(false);
  QWidget::leaveEvent(event);
  emit mouseLeft();
}

void TStripButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  FadeTimer.stop();
  fadingIn_ = fadingOut_ = false;
  // After a press, alpha_ is 255, so a later leave fades out from the full hover look.
  alpha_ = 255;
  Show(Cell(2));
}

void TStripButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  FadeTimer.stop();
  fadingIn_ = fadingOut_ = false;
  Show(Cell(1));
  // clicked is emitted only when the left button is released inside the control.
  if (rect().contains(event->position().toPoint())) emit clicked();
}

void TStripButton::BlendCells() {
  // The row pointer sits on the column for a difference of 0, so row[h - n] can be indexed by a
  // signed difference. For example, with alpha 100, n = 50 and h = 200: (100 × 150) >> 8 = 58, and
  // the byte becomes 108.
  const int* row = blendTable_.data() + alpha_ * 511 + 255;
  for (int y = 0; y < normalCopy_.height(); ++y) {
    uchar* n = normalCopy_.scanLine(y);
    const uchar* h = hoverCopy_.constScanLine(y);
    for (int i = 0; i < normalCopy_.width() * 3; ++i)
      n[i] = static_cast<uchar>(n[i] + row[h[i] - n[i]]);
  }
}

void TStripButton::FadeStep() {
  // Both copies are rebuilt from the cells on every step, so each blend starts from the pure
  // normal cell and shows normal + alpha × (hover − normal).
  normalCopy_ = Cell(0).scaled(size());
  hoverCopy_ = Cell(1).scaled(size());
  if (normalCopy_.isNull() || hoverCopy_.isNull()) {
    // Without a picture, both copies become black images of the control's size, so the blend still
    // has pixels to work on.
    normalCopy_ = hoverCopy_ = QImage(size(), QImage::Format_RGB888);
    normalCopy_.fill(Qt::black);
    hoverCopy_.fill(Qt::black);
  }
  if (fadingIn_ || fadingOut_) {
    BlendCells();
    Show(normalCopy_);
    // alpha_ is not reset when a fade starts, so leaving mid-fade reverses from the current value.
    // Fading in from 0 shows 0 to 250; the step after that leaves 260, which is out of range and
    // ends the fade on cell 1.
    alpha_ += fadingIn_ ? 10 : -10;
  }
  if (alpha_ >= 0 && alpha_ <= 255) return;
  if (fadingIn_) {
    alpha_ = 255;
    Show(Cell(1));
  } else if (fadingOut_) {
    // Fading out from 255 shows 255 down to 5, then reaches -5, which clamps to 0 and ends on cell
    // 0.
    alpha_ = 0;
    Show(Cell(0));
  }
  FadeTimer.stop();
  fadingIn_ = fadingOut_ = false;
}

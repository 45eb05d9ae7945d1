/*
 * Draws the installer's pictures in code with QPainter. PaintSign draws one sign into any box: a
 * dark rounded film strip with four square holes down each side, and an orange gradient frame with
 * a green hill in it. BannerPicture puts the sign on a blue gradient, with the product name and a
 * tag line under it. HeaderPicture and SetupIcon paint the sign on a square pixmap of a given
 * size, margin and background.
 */
#include "installer/Art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A film frame with a still picture pulled out of it: the product in one sign.
void PaintSign(QPainter& painter, const QRectF& box) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 40, 48));
  painter.drawRoundedRect(box, box.width() * 0.08, box.width() * 0.08);
  painter.setBrush(Qt::white);
  // Everything is scaled from the hole size, a tenth of the box width. For the banner's 100-wide
  // box the hole is 10, so each square is 7 by 7, drawn 4 in from the left edge and 11 in from the
  // right.
  double hole = box.width() / 10;
  for (int i = 0; i < 4; ++i) {
    // The four rows share the height left after one hole at top and bottom. For the banner's box
    // at top 60, the rows fall at y 70, 90, 110 and 130.
    double y = box.top() + hole + i * (box.height() - 2 * hole) / 4;
    painter.drawRect(QRectF(box.left() + hole * 0.4, y, hole * 0.7, hole * 0.7));
    painter.drawRect(QRectF(box.right() - hole * 1.1, y, hole * 0.7, hole * 0.7));
  }
  // The side holes reach 1.1 hole in from each edge, so an inset of 1.6 holes leaves a strip of
  // film between them and the frame.
  QRectF frame = box.adjusted(hole * 1.6, hole * 1.2, -hole * 1.6, -hole * 1.2);
  QLinearGradient sky(frame.topLeft(), frame.bottomLeft());
  sky.setColorAt(0, QColor(255, 190, 70));
  sky.setColorAt(1, QColor(230, 90, 40));
  painter.setBrush(sky);
  painter.drawRect(frame);
  QPainterPath hill;
  hill.moveTo(frame.bottomLeft());
  hill.lineTo(frame.left() + frame.width() * 0.4, frame.top() + frame.height() * 0.55);
  hill.lineTo(frame.left() + frame.width() * 0.7, frame.top() + frame.height() * 0.75);
  hill.lineTo(frame.right(), frame.top() + frame.height() * 0.5);
  hill.lineTo(frame.bottomRight());
  painter.setBrush(QColor(60, 110, 70));
  painter.drawPath(hill);
}

}  // namespace

QPixmap BannerPicture() {
  // The pixmap starts unfilled; the gradient fill below covers all of it before anything else is
  // drawn.
  QPixmap picture(164, 312);
  QPainter painter(&picture);
  QLinearGradient back(0, 0, 0, 312);
  back.setColorAt(0, QColor(20, 60, 130));
  back.setColorAt(1, QColor(10, 20, 50));
  painter.fillRect(picture.rect(), back);
  // The 100-wide box at x 32 is centred, since (164 - 100) / 2 = 32.
  PaintSign(painter, QRectF(32, 60, 100, 100));
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setPixelSize(20);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(0, 180, 164, 30), Qt::AlignCenter, "Stillex");
  font.setPixelSize(11);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRectF(0, 210, 164, 20), Qt::AlignCenter, "video to still pictures");
  return picture;
}

static QPixmap SignPicture(int size, int margin, const QColor& back) {
  QPixmap picture(size, size);
  // The fill comes before the painter is opened, as Qt does not allow filling a pixmap while a
  // painter is active on it. A transparent fill gives the icon an alpha background.
  picture.fill(back);
  QPainter painter(&picture);
  PaintSign(painter, QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
  return picture;
}

QPixmap HeaderPicture() {
  return SignPicture(55, 4, Qt::white);
}

QIcon SetupIcon() {
  return QIcon(SignPicture(32, 1, Qt::transparent));
}

/*
 * Draws every picture the windows show, by code, into images of fixed pixel sizes from one shared
 * palette. Private helpers draw the pieces: Canvas makes the filled image, Frame a rounded panel,
 * TitleBar, Mark, Wordmark and Caption the branding, and DrawGlyph with ButtonCell one button
 * face. ButtonStrip and ButtonSprite put faces side by side, one cell per state, so a state's cell
 * starts at state times the cell width. Each function builds a new image or font on every call and
 * keeps nothing between calls.
 */
#include "app/windows/Art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "platform/ui/ProgramFont.h"

namespace Art {
namespace {

const QColor kBack(0x1b, 0x22, 0x2c);
const QColor kPanel(0x25, 0x2e, 0x3b);
const QColor kEdge(0x3a, 0x47, 0x58);
const QColor kAccent(0x2f, 0xa4, 0xa9);
const QColor kText(0xe6, 0xed, 0xf3);
const QColor kDim(0x8b, 0x98, 0xa8);

// Format_RGB32 carries no alpha, so every picture made through here is opaque; WindowIcon needs
// see-through corners, so it makes its own ARGB32 image instead.
QImage Canvas(int w, int h, QColor fill = kBack) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(fill);
  return image;
}

// The half-pixel inset centres the one-pixel pen on whole pixels, so the antialiased edge lands on
// a single row and column just inside r.
void Frame(QPainter& p, QRectF r, QColor fill, QColor edge, qreal radius = 6) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void Caption(QPainter& p, QRectF r, const QString& text, int pixelSize) {
  QFont font = ui::ProgramFont(pixelSize);
  p.setFont(font);
  p.setPen(kDim);
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
}

// The gradient covers rows 0 to height - 1, and the accent line goes on row height itself, one
// pixel below the bar.
void TitleBar(QPainter& p, int width, int height) {
  QLinearGradient shade(0, 0, 0, height);
  shade.setColorAt(0, kPanel.lighter(115));
  shade.setColorAt(1, kPanel);
  p.fillRect(0, 0, width, height, shade);
  p.fillRect(0, height, width, 1, kAccent);
}

// The first part is measured with the same bold font it was drawn in, so the second part, in the
// accent colour, starts exactly where the first ends.
void Wordmark(QPainter& p, QRectF r, int pixelSize) {
  QFont font = ui::ProgramFont(pixelSize);
  font.setBold(true);
  p.setFont(font);
  p.setPen(kText);
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, "Still");
  const qreal w = QFontMetricsF(font).horizontalAdvance("Still");
  p.setPen(kAccent);
  p.drawText(r.adjusted(w, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, "ex");
}

// A film frame with a spark: the program's mark.
void Mark(QPainter& p, QRectF r) {
  // For the main window's 26-wide mark at left 12, the holes are 2.6 pixels square and start at x
  // 15.64, 21.36, 27.08 and 32.8. The last one ends at 35.4, inside the right edge at 38.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawRoundedRect(r, r.width() / 6, r.width() / 6);
  p.setBrush(kBack);
  const qreal hole = r.width() / 10;
  for (int i = 0; i < 4; ++i) {
    const qreal x = r.left() + r.width() * (0.14 + i * 0.22);
    p.drawRect(QRectF(x, r.top() + hole * 0.6, hole, hole));
    p.drawRect(QRectF(x, r.bottom() - hole * 1.6, hole, hole));
  }
  p.drawRect(
      r.adjusted(r.width() * 0.14, r.height() * 0.28, -r.width() * 0.14, -r.height() * 0.28));
  p.setBrush(kText);
  QPainterPath spark;
  const QPointF c = r.center();
  const qreal s = r.width() * 0.16;
  spark.moveTo(c.x(), c.y() - s);
  spark.lineTo(c.x() + s * 0.3, c.y() - s * 0.3);
  spark.lineTo(c.x() + s, c.y());
  spark.lineTo(c.x() + s * 0.3, c.y() + s * 0.3);
  spark.lineTo(c.x(), c.y() + s);
  spark.lineTo(c.x() - s * 0.3, c.y() + s * 0.3);
  spark.lineTo(c.x() - s, c.y());
  spark.lineTo(c.x() - s * 0.3, c.y() - s * 0.3);
  spark.closeSubpath();
  p.drawPath(spark);
}

}  // namespace

// Starts at 45% of the cell height, with a floor of 9 pixels, then drops a pixel at a time while
// the caption is wider than the room left after the side margins. It stops at 6 pixels even if the
// caption still does not fit. The 67 x 31 Open button starts at 13 pixels (31 x 0.45 = 13.95,
// truncated) with margins of 6, which leaves 55 pixels of room.
QFont CaptionFont(int cellWidth, int cellHeight, const QString& caption) {
  QFont font = ui::ProgramFont(std::max(9, static_cast<int>(cellHeight * 0.45)));
  // A margin of a tenth of the cell, at least 3 pixels, either side.
  const int room = cellWidth - 2 * std::max(3, cellWidth / 10);
  while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(caption) > room)
    font.setPixelSize(font.pixelSize() - 1);
  return font;
}

namespace {

// s is 28% of the shorter side, so shapes stay square in wide cells: a 34 x 31 transport cell
// gives s = 8.68. Shapes are filled with the brush and no pen; only the Text and Close cases set a
// pen.
void DrawGlyph(QPainter& p, QRectF r, TGlyph glyph, const QString& caption, QColor ink) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  const QPointF c = r.center();
  const qreal s = std::min(r.width(), r.height()) * 0.28;
  switch (glyph) {
    case TGlyph::Text: {
      p.setFont(CaptionFont(static_cast<int>(r.width()), static_cast<int>(r.height()), caption));
      p.setPen(ink);
      p.drawText(r, Qt::AlignCenter, caption);
      break;
    }
    case TGlyph::Play:
      p.drawPolygon(
          QPolygonF({c + QPointF(-s * 0.7, -s), c + QPointF(s, 0), c + QPointF(-s * 0.7, s)}));
      break;
    case TGlyph::Pause:
      p.drawRect(QRectF(c.x() - s * 0.8, c.y() - s, s * 0.55, 2 * s));
      p.drawRect(QRectF(c.x() + s * 0.25, c.y() - s, s * 0.55, 2 * s));
      break;
    case TGlyph::Stop:
      p.drawRect(QRectF(c.x() - s * 0.85, c.y() - s * 0.85, s * 1.7, s * 1.7));
      break;
    case TGlyph::Previous:
      p.drawRect(QRectF(c.x() - s, c.y() - s, s * 0.35, 2 * s));
      p.drawPolygon(QPolygonF({c + QPointF(s, -s), c + QPointF(-s * 0.55, 0), c + QPointF(s, s)}));
      break;
    case TGlyph::Next:
      p.drawRect(QRectF(c.x() + s * 0.65, c.y() - s, s * 0.35, 2 * s));
      p.drawPolygon(QPolygonF({c + QPointF(-s, -s), c + QPointF(s * 0.55, 0), c + QPointF(-s, s)}));
      break;
    case TGlyph::Capture:
      p.drawRoundedRect(QRectF(c.x() - s * 1.2, c.y() - s * 0.7, s * 2.4, s * 1.6), 2, 2);
      p.drawRect(QRectF(c.x() - s * 0.5, c.y() - s * 1.0, s, s * 0.4));
      p.setBrush(kBack);
      p.drawEllipse(c + QPointF(0, s * 0.1), s * 0.5, s * 0.5);
      break;
    case TGlyph::Minimise:
      p.drawRect(QRectF(c.x() - s, c.y() + s * 0.4, 2 * s, s * 0.3));
      break;
    case TGlyph::Close:
      p.setPen(QPen(ink, std::max<qreal>(1.5, s * 0.25)));
      p.drawLine(c + QPointF(-s * 0.7, -s * 0.7), c + QPointF(s * 0.7, s * 0.7));
      p.drawLine(c + QPointF(s * 0.7, -s * 0.7), c + QPointF(-s * 0.7, s * 0.7));
      break;
  }
}

// The colour arrays are indexed by state, which must be 0 to 3: normal, hover, pressed, disabled.
void ButtonCell(QPainter& p, QRectF r, int state, TGlyph glyph, const QString& caption) {
  const QColor fills[] = {kPanel, kPanel.lighter(135), kAccent.darker(140), kBack};
  const QColor edges[] = {kEdge, kAccent, kAccent, kEdge.darker(130)};
  const QColor inks[] = {kText, QColor(Qt::white), QColor(Qt::white), kDim.darker(150)};
  // The cell is cleared to the back colour first, so the corners outside the rounded frame, which
  // is inset a pixel, do not show whatever was drawn there before.
  p.fillRect(r, kBack);
  Frame(p, r.adjusted(1, 1, -1, -1), fills[state], edges[state], 4);
  // The pressed face shifts its glyph one pixel right and down, so the button looks pushed in.
  DrawGlyph(p, state == 2 ? r.translated(1, 1) : r, glyph, caption, inks[state]);
}

}  // namespace

// The strip is four cells wide, with cell k starting at k x cellWidth; the 56 x 22 close button
// gets a 224 x 22 strip.
QImage ButtonStrip(int cellWidth, int cellHeight, TGlyph glyph, const QString& caption) {
  QImage image = Canvas(cellWidth * 4, cellHeight);
  QPainter p(&image);
  for (int state = 0; state < 4; ++state)
    ButtonCell(p, QRectF(state * cellWidth, 0, cellWidth, cellHeight), state, glyph, caption);
  return image;
}

QImage MainBackground() {
  QImage image = Canvas(805, 546);
  QPainter p(&image);
  TitleBar(p, 805, 40);
  Mark(p, QRectF(12, 7, 26, 26));
  Wordmark(p, QRectF(46, 4, 200, 32), 20);
  Caption(p, QRectF(60, 58, 45, 21), "Video:", 12);
  Frame(p, QRectF(24, 85, 488, 328), kPanel, kEdge);   // around the display
  Frame(p, QRectF(24, 408, 488, 64), kPanel, kEdge);   // transport and timeline
  Frame(p, QRectF(518, 85, 274, 386), kPanel, kEdge);  // information and output
  Frame(p, QRectF(8, 490, 784, 42), kPanel, kEdge);    // bottom bar
  return image;
}

// The track is inset 4 pixels. Ticks fall every 23 pixels from x 6 to 213, ten in all, below the
// track.
QImage TimelineStrip() {
  QImage image = Canvas(219, 15, kPanel);
  QPainter p(&image);
  Frame(p, QRectF(4, 4, 211, 7), kBack, kEdge, 3);
  p.setPen(kEdge);
  for (int x = 6; x <= 6 + 207; x += 23) p.drawLine(x, 12, x, 14);
  return image;
}

// A single accent column on rows 5 to 9; the main window stamps it once for each pixel of
// progress.
QImage TimelineTick() {
  QImage image = Canvas(1, 15, kPanel);
  for (int y = 5; y <= 9; ++y) image.setPixelColor(0, y, kAccent);
  return image;
}

QImage Marker(bool start) {
  QImage image = Canvas(11, 18, kPanel);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(start ? kAccent : QColor(0xe0, 0x8a, 0x3c));
  p.drawPolygon(QPolygonF(
      {QPointF(0, 0), QPointF(11, 0), QPointF(11, 10), QPointF(5.5, 17), QPointF(0, 10)}));
  return image;
}

// The width is kept at 1 or more, since an image of width 0 would be null.
QImage WorkBar(int width) {
  QImage image = Canvas(std::max(width, 1), 4, kAccent.darker(120));
  return image;
}

QImage DialogBackground(int width, int height) {
  QImage image = Canvas(width, height);
  QPainter p(&image);
  TitleBar(p, width, 26);
  Mark(p, QRectF(8, 4, 18, 18));
  Wordmark(p, QRectF(32, 2, 120, 22), 14);
  return image;
}

QImage MessageBoxBackground() {
  QImage image = DialogBackground(380, 218);
  QPainter p(&image);
  Frame(p, QRectF(16, 40, 348, 96), kPanel, kEdge);
  return image;
}

// Nine rows of 29 pixels fill the 261-pixel height. Three states of 75 pixels use 225 of the 300
// columns, the rest keep the back colour, and no disabled cell is drawn.
QImage ButtonSprite() {
  // Nine rows of 75 x 29 cells: normal, hover and pressed across, one answer a row.
  QImage image = Canvas(300, 261);
  QPainter p(&image);
  const char* rows[] = {"", "", "OK", "Cancel", "", "", "Yes to all", "No", ""};
  for (int row = 0; row < 9; ++row)
    for (int state = 0; state < 3; ++state)
      ButtonCell(p, QRectF(state * 75, row * 29, 75, 29), state, TGlyph::Text, rows[row]);
  return image;
}

// darker(100) leaves a colour unchanged, so the first frame shows the plain accent and each later
// frame is 40% darker again, reaching darker(260) at the fifth.
QImage SplashPicture() {
  QImage image = Canvas(400, 220);
  QPainter p(&image);
  QLinearGradient glow(0, 0, 400, 220);
  glow.setColorAt(0, kPanel.lighter(120));
  glow.setColorAt(1, kBack);
  p.fillRect(image.rect(), glow);
  // A strip of film frames fading into stills.
  for (int i = 0; i < 5; ++i) {
    const QRectF r(30 + i * 70, 140, 60, 44);
    Frame(p, r, kAccent.darker(100 + i * 40), kEdge, 3);
  }
  Mark(p, QRectF(30, 36, 64, 64));
  Wordmark(p, QRectF(110, 36, 260, 64), 44);
  Caption(p, QRectF(112, 98, 280, 20), "Video into still pictures", 13);
  return image;
}

QImage AboutBackground() {
  QImage image = Canvas(417, 255);
  QPainter p(&image);
  TitleBar(p, 417, 26);
  Mark(p, QRectF(28, 50, 72, 72));
  Wordmark(p, QRectF(118, 54, 240, 44), 34);
  Caption(p, QRectF(120, 104, 60, 18), "Version", 12);
  return image;
}

// The image is filled transparent first, so everything outside the mark's rounded corners shows
// through.
QImage WindowIcon() {
  QImage image(64, 64, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  Mark(p, QRectF(2, 2, 60, 60));
  return image;
}

}  // namespace Art

/*
 * Shrinks widget fonts a pixel at a time until their text fits a width, and lays a row of widgets
 * side by side. SmallerFont is the step every loop here takes: it lowers the font by one pixel and
 * returns false at the floor, which is what ends each loop. LayRow first shrinks every
 * text-following widget together until the row's natural width fits or no font can shrink. It then
 * splits the room left over among the row's combo boxes, or, with none, among its text-following
 * widgets, and places each widget at its natural width plus its share.
 */
#include "platform/ui/Fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

namespace ui {

namespace {

// Pixels between neighbours in a row; NaturalRowWidth and LayRow both use it, so the row measured
// and the row placed agree.
constexpr int kGap = 6;

// Returns false without any change once the font is at or below minPixels, which stops the
// callers' loops. A font sized in points has pixelSize() -1, so the resolved size is read from
// QFontInfo; the result is then set in pixels, e.g. 12 becomes 11.
bool SmallerFont(QWidget* widget, int minPixels) {
  QFont font = widget->font();
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  if (pixels <= minPixels) return false;
  font.setPixelSize(pixels - 1);
  widget->setFont(font);
  return true;
}

// A widget without a size hint (a colour shape) keeps its size.
bool FollowsText(const QWidget* widget) {
  return widget->sizeHint().isValid();
}

// A text-following widget is measured by its size hint, which tracks its font; any other widget by
// its current width.
int NaturalWidth(const QWidget* widget) {
  return FollowsText(widget) ? widget->sizeHint().width() : widget->width();
}

}  // namespace

int NaturalRowWidth(const QList<QWidget*>& widgets) {
  // Gaps come only between widgets: widths 50, 60 and 70 give 180 + 2 * 6 = 192. An empty list
  // gives -kGap; LayRow returns before measuring one.
  int total = kGap * (static_cast<int>(widgets.size()) - 1);
  for (const QWidget* w : widgets) total += NaturalWidth(w);
  return total;
}

void ShrinkFontToWidth(QWidget* widget, int width, int minPixels) {
  // The condition does all the work; SmallerFont's false at the floor ends the loop even if the
  // hint is still wider than width.
  while (widget->sizeHint().width() > width && SmallerFont(widget, minPixels)) {
  }
}

void ShrinkFontToShow(QLineEdit* edit, const QString& text, int minPixels) {
  auto room = [edit] {
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    const QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    // QLineEdit keeps 2 pixels either side of its text.
    return r.marginsRemoved(edit->textMargins()).width() - 4;
  };
  while (QFontMetrics(edit->font()).horizontalAdvance(text) > room() &&
         SmallerFont(edit, minPixels)) {
  }
}

void LayRow(const QList<QWidget*>& widgets, int left, int right, int y, int height, int minPixels) {
  if (widgets.isEmpty()) return;
  const int room = right - left;
  // Each pass takes a pixel off every text-following widget so their sizes stay in step; when none
  // can shrink, the row is laid out as it stands.
  while (NaturalRowWidth(widgets) > room) {
    bool smaller = false;
    for (QWidget* w : widgets)
      if (FollowsText(w)) smaller = SmallerFont(w, minPixels) || smaller;
    if (!smaller) break;
  }
  QList<QWidget*> growing;
  for (QWidget* w : widgets)
    if (qobject_cast<QComboBox*>(w) != nullptr) growing << w;
  if (growing.isEmpty())
    for (QWidget* w : widgets)
      if (FollowsText(w)) growing << w;
  // Clamped at zero, so in a row that still overflows no widget gets less than its natural width.
  const int spare = std::max(room - NaturalRowWidth(widgets), 0);
  int x = left;
  int given = 0;
  for (QWidget* w : widgets) {
    int width = NaturalWidth(w);
    if (const auto i = growing.indexOf(w); i >= 0) {
      // Cumulative rounding: each grower gets the share of spare due up to its place, minus what
      // earlier ones got, so the shares add up exactly to spare. Spare 10 over three growers gives
      // 3, 3 and 4.
      const int share = spare * (i + 1) / growing.size() - given;
      given += share;
      width += share;
    }
    // A widget without a size hint keeps its own height as well as its width.
    w->setGeometry(x, y, width, FollowsText(w) ? height : w->height());
    x += width + kGap;
  }
}

}  // namespace ui

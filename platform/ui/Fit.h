// Fitting the windows' fixed layouts to the platform's fonts: where a font is wider than the one
// a layout was drawn for, the text takes a smaller size instead of being cut.
#pragma once

#include <QList>
#include <QString>

class QLineEdit;
class QWidget;

namespace ui {

// Takes the font a pixel smaller at a time, down to minPixels, until the widget's natural width
// (its size hint: text, indicator, list items) is at most width.
void ShrinkFontToWidth(QWidget* widget, int width, int minPixels = 8);
// The same for an edit that shows a fixed message: the message fits the edit's text area.
void ShrinkFontToShow(QLineEdit* edit, const QString& text, int minPixels = 8);
// The width widgets take side by side at their natural widths, 6 pixels apart.
int NaturalRowWidth(const QList<QWidget*>& widgets);
// Lays widgets side by side from left to right on the row at y, each height high, 6 pixels apart.
// Where their natural widths don't fit, all take a smaller font together; the room left over
// goes to the lists in the row, else to every widget whose size follows its text.
void LayRow(const QList<QWidget*>& widgets, int left, int right, int y, int height = 18,
            int minPixels = 8);

}  // namespace ui

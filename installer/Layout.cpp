/*
 * Builds the installer's widgets at fixed pixel positions: window setup, labels that shrink their
 * font to fit a width, white backgrounds, footer buttons, the header page and the progress rows.
 * No Qt layouts are used; each builder places its widgets by coordinates passed in or fixed here,
 * on pages 496 pixels wide.
 */
#include "installer/Layout.h"

#include "installer/Art.h"
#include "platform/ui/Fit.h"
#include "platform/ui/ProgramFont.h"

void SetupWindow(QWidget* window, const QString& caption, int width, int height) {
  window->setWindowTitle(caption);
  window->setWindowIcon(SetupIcon());
  window->setFixedSize(width, height);
  // Set before the window is shown, since setWindowFlags on a visible widget hides it. No maximise
  // button is among the flags.
  window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // The 8-point size the page layout was drawn for.
  window->setFont(ui::ProgramFont(11));
}

QLabel* Text(QWidget* parent, const QString& text, int left, int top, bool bold, int right) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // a destination may look like markup
  label->move(left, top);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  // The width allowed is right minus left. A right of 0 means 8 pixels inside the parent's width,
  // so the parent's size must already be set: with parent width 496 and left 40, the label gets
  // 448.
  ui::ShrinkFontToWidth(label, (right > 0 ? right : parent->width() - 8) - left);
  // Sized after the font may have shrunk, so the label fits the font it actually uses.
  label->adjustSize();
  return label;
}

void MakeWhite(QWidget* widget) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, Qt::white);
  widget->setPalette(palette);
}

QPushButton* Button(QWidget* page, const QString& caption, int left, int top) {
  auto* button = new QPushButton(caption, page);
  button->setGeometry(left, top, 75, 21);
  return button;
}

QWidget* HeaderPage(QWidget* parent, const QString& title, const QString& subtitle) {
  auto* page = new QWidget(parent);
  // Geometry comes first, because the labels below size themselves against the page.
  page->setGeometry(0, 0, 496, 360);
  auto* band = new QLabel(page);
  band->setGeometry(0, 0, 496, 58);
  band->setStyleSheet("background: white; border-bottom: 1px solid #a0a0a0;");
  auto* picture = new QLabel(page);
  picture->setPixmap(HeaderPicture());
  picture->setGeometry(436, 2, 55, 55);
  // Both texts stop 4 pixels short of the picture at x 436, so the title gets 432 - 24 = 408
  // pixels.
  Text(page, title, 24, 10, true, picture->x() - 4);
  Text(page, subtitle, 40, 28, false, picture->x() - 4);
  return page;
}

void ProgressRows(QWidget* page, const QString& heading, QLabel*& item, QProgressBar*& bar) {
  Text(page, heading, 40, 80);
  item = Text(page, "", 40, 100);
  // Fixed at the bar's width, so long paths shown later do not resize the label; its font was
  // fitted to the empty text.
  item->setFixedWidth(410);
  bar = new QProgressBar(page);
  bar->setGeometry(40, 124, 410, 17);
  bar->setTextVisible(false);
}

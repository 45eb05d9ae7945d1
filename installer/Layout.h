// How the installer's and uninstaller's windows are put together.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

// A fixed-size window with system menu and minimise box, the classic dialog font and the icon.
void SetupWindow(QWidget* window, const QString& caption, int width, int height);
// A label at a fixed place, sized to its text. Where the platform's font would run it past right
// (by default 8 pixels inside the parent's right edge), it takes a smaller font.
QLabel* Text(QWidget* parent, const QString& text, int left, int top, bool bold = false,
             int right = 0);
// Paints the widget's background white.
void MakeWhite(QWidget* widget);
// A button of the row at the foot of every page, 75 x 21.
QPushButton* Button(QWidget* page, const QString& caption, int left, int top = 328);
// A page with the white header band, its title and subtitle, and the picture at its right.
QWidget* HeaderPage(QWidget* parent, const QString& title, const QString& subtitle);
// The heading, the label of the item at work and the progress bar (410 x 17) under it.
void ProgressRows(QWidget* page, const QString& heading, QLabel*& item, QProgressBar*& bar);

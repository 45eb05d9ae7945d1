// The program's pictures, drawn by code at the sizes the windows use: one dark look with a teal
// accent for every window, button strip and marker.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

namespace Art {

// What a button strip shows on its face.
enum class TGlyph { Text, Play, Pause, Stop, Previous, Next, Capture, Minimise, Close };

// Four cells side by side (normal, hover, pressed, disabled), each of the given size.
QImage ButtonStrip(int cellWidth, int cellHeight, TGlyph glyph, const QString& caption = {});
// The font a caption is drawn in on a cell: sized by the cell's height, smaller where the
// caption would not fit the cell's width.
QFont CaptionFont(int cellWidth, int cellHeight, const QString& caption);

QImage MainBackground();        // 805 x 546
QImage TimelineStrip();         // 219 x 15
QImage TimelineTick();          // 1 x 15
QImage Marker(bool start);      // 11 x 18
QImage WorkBar(int width);      // width x 4
QImage MessageBoxBackground();  // 380 x 218
QImage ButtonSprite();          // 300 x 261, cells of 75 x 29
QImage SplashPicture();         // 400 x 220
QImage AboutBackground();       // 417 x 255
QImage WindowIcon();            // 64 x 64
// A borderless dialog's background of any size: the title bar alone.
QImage DialogBackground(int width, int height);

}  // namespace Art

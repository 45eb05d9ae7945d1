// The installer's and uninstaller's pictures, drawn by code.
#pragma once

#include <QIcon>
#include <QPixmap>

// The welcome page's banner, 164 x 312.
QPixmap BannerPicture();
// The small picture at the right of every page header, 55 x 55.
QPixmap HeaderPicture();
QIcon SetupIcon();

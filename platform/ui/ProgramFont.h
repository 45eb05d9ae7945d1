// The font every window is laid out in. The program names it and installs it with its
// dependencies, so the layout its tests check is the one users see, whatever family the machine
// prefers for sans-serif.
#pragma once

#include <QFont>

namespace ui {

inline constexpr const char* kProgramFontFamily = "DejaVu Sans";

// The program's family at the size in pixels.
QFont ProgramFont(int pixelSize);

// Makes the program's family, at the 12 pixels the windows are laid out for, the font every
// window inherits. Called once the application object exists, before any window is made.
void UseProgramFont();

}  // namespace ui

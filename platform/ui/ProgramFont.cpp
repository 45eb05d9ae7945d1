#include "platform/ui/ProgramFont.h"

#include <QApplication>

namespace ui {

QFont ProgramFont(int pixelSize) {
  QFont font(kProgramFontFamily);
  // Where the font is missing after all, a sans-serif stands in rather than any family.
  font.setStyleHint(QFont::SansSerif);
  // Hinting moves the glyphs' widths; the light kind, Debian's default, whatever the machine's
  // fontconfig prefers.
  font.setHintingPreference(QFont::PreferVerticalHinting);
  font.setPixelSize(pixelSize);
  return font;
}

void UseProgramFont() {
  // Pixels, not points: the windows have fixed sizes in pixels whatever the screen's DPI.
  QApplication::setFont(ProgramFont(12));
}

}  // namespace ui

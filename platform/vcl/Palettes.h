// The platform's fixed colour tables.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vcl/Graphics.h"

namespace vcl {

// Flag of a logical-palette entry that asks the system not to merge it with another.
constexpr std::uint8_t PC_NOCOLLAPSE = 4;

// An entry of a logical palette: red, green, blue and the entry's flags.
struct TPaletteEntry {
  std::uint8_t peRed = 0;
  std::uint8_t peGreen = 0;
  std::uint8_t peBlue = 0;
  std::uint8_t peFlags = 0;
  friend bool operator==(const TPaletteEntry&, const TPaletteEntry&) = default;
};

// A logical palette: its entries in order. Stands in for the system's palette objects.
using TLogPalette = std::vector<TPaletteEntry>;

// The entries of a colour table as palette entries (flags 0), and back (reserved byte 0).
TLogPalette PaletteOfColorTable(const std::vector<TRGBQuad>& table);
std::vector<TRGBQuad> ColorTableOfPalette(const TLogPalette& palette);

// The system's stock default palette: the 20 reserved system colours.
TLogPalette StockDefaultPalette();

// Black, white.
std::vector<TRGBQuad> MonochromePalette();
// The 16 colours of the standard VGA palette.
std::vector<TRGBQuad> VgaPalette();
// The 20 reserved system colours: 0-9 are the low ten, 10-19 the high ten.
std::vector<TRGBQuad> SystemColors20();
// 256 entries: the system colours at 0-9 and 246-255, the 6x6x6 colour cube and a gray ramp
// between them.
std::vector<TRGBQuad> HalftonePalette();

}  // namespace vcl

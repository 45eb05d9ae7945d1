/*
 * Builds the platform's fixed colour tables as vectors of TRGBQuad and converts between colour
 * tables and logical palettes. Each function builds a new vector on every call, so callers may
 * change what they get. HalftonePalette splits SystemColors20 around its generated entries, and
 * StockDefaultPalette is SystemColors20 passed through PaletteOfColorTable.
 */
#include "platform/vcl/Palettes.h"

#include <cstdint>

namespace vcl {

namespace {

// Unpacks a colour written as 0xRRGGBB. For 0x123456 the first field gets 0x56, the second 0x34
// and the third 0x12, which is the blue, green, red order ColorTableOfPalette also fills.
TRGBQuad Entry(std::uint32_t rgb) {
  return {std::uint8_t(rgb & 0xFF), std::uint8_t((rgb >> 8) & 0xFF), std::uint8_t(rgb >> 16), 0};
}

}  // namespace

std::vector<TRGBQuad> MonochromePalette() { return {Entry(0x000000), Entry(0xFFFFFF)}; }

std::vector<TRGBQuad> VgaPalette() {
  std::vector<TRGBQuad> p;
  for (std::uint32_t rgb : {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                            0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF,
                            0x00FFFF, 0xFFFFFF})
    p.push_back(Entry(rgb));
  return p;
}

std::vector<TRGBQuad> SystemColors20() {
  std::vector<TRGBQuad> p;
  for (std::uint32_t rgb : {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                            0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                            0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF})
    p.push_back(Entry(rgb));
  return p;
}

std::vector<TRGBQuad> HalftonePalette() {
  std::vector<TRGBQuad> system = SystemColors20();
  // The low ten system colours lead and the high ten are appended at the end, so the count is 10 +
  // 216 + 20 + 10 = 256.
  std::vector<TRGBQuad> p(system.begin(), system.begin() + 10);
  // Each channel steps by 51 from 0 to 255 with red in the outer loop, so entry 10 + 36r + 6g + b
  // holds the cube point (r, g, b).
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p.push_back({std::uint8_t(b * 51), std::uint8_t(g * 51), std::uint8_t(r * 51), 0});
  // 20 grays strictly between the cube's own grays' neighbours.
  for (int i = 1; i <= 20; ++i) {
    // Integer division gives 12 for i = 1 and 242 for i = 20.
    auto v = std::uint8_t(i * 255 / 21);
    p.push_back({v, v, v, 0});
  }
  p.insert(p.end(), system.begin() + 10, system.end());
  return p;
}

TLogPalette PaletteOfColorTable(const std::vector<TRGBQuad>& table) {
  TLogPalette palette;
  palette.reserve(table.size());
  for (const TRGBQuad& q : table) palette.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
  return palette;
}

std::vector<TRGBQuad> ColorTableOfPalette(const TLogPalette& palette) {
  std::vector<TRGBQuad> table;
  table.reserve(palette.size());
  for (const TPaletteEntry& e : palette) table.push_back({e.peBlue, e.peGreen, e.peRed, 0});
  return table;
}

TLogPalette StockDefaultPalette() { return PaletteOfColorTable(SystemColors20()); }

}  // namespace vcl

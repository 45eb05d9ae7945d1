// Small pictures for the colour-reduction tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/Palettes.h"

// Readable failure messages for palette entries and colour-table entries.
namespace vcl {
inline void PrintTo(const TPaletteEntry& e, std::ostream* os) {
  *os << "rgb(" << int(e.peRed) << "," << int(e.peGreen) << "," << int(e.peBlue) << ")/"
      << int(e.peFlags);
}
inline void PrintTo(const TRGBQuad& q, std::ostream* os) {
  *os << "bgr(" << int(q.rgbBlue) << "," << int(q.rgbGreen) << "," << int(q.rgbRed) << ")";
}
}  // namespace vcl

// A 24-bit bitmap of the given colours, row by row from the top.
inline vcl::TBitmap BitmapOf(int width, int height, const std::vector<vcl::TColor>& colors,
                             vcl::TPixelFormat format = vcl::TPixelFormat::pf24bit) {
  vcl::TBitmap bitmap(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, colors[y * width + x]);
  return bitmap;
}

// The index bytes of an 8-bit bitmap, row by row from the top.
inline std::vector<int> IndicesOf(const vcl::TBitmap& bitmap) {
  std::vector<int> indices;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) indices.push_back(bitmap.ScanLine(y)[x]);
  return indices;
}

// Colours that spread over the whole range, from a fixed seed.
inline std::vector<vcl::TColor> NoiseColors(int count, std::uint32_t seed) {
  std::vector<vcl::TColor> colors;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    colors.push_back(seed >> 8 & 0xFFFFFF);
  }
  return colors;
}

// Small routines that several format writers share.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/picture/PicBitmap.h"

// Colour key: red x 65536 + green x 256 + blue.
inline int ColorKey(pic::TPicRGB c) {
  return c.r << 16 | c.g << 8 | c.b;
}

// A one-bit copy of a picture of exactly two colours, bit 0 the darker (by luminance; on equal
// luminance the one met first), or none. colour0 and colour1 receive the colours of bits 0 and 1.
std::unique_ptr<pic::TPicBitmap> ToTwoColourBitmap(const pic::TPicBitmap& picture,
                                                   pic::TPicRGB& colour0, pic::TPicRGB& colour1);

// The first entry nearest to the colour key by the sum of channel differences; 0 for count 0.
int NearestPaletteIndex(const pic::TPicRGB* palette, int count, int key);

// Complements every byte of every row of a one-bit picture, padding included.
void InvertBits(pic::TPicBitmap& picture);

// Copies a one-bit or 8-bit gray alpha picture into the mask; other formats leave it alone.
void AlphaToMask(const pic::TPicBitmap& alpha, pic::TPicMask& mask);

// True unless a palette entry or pixel of an 8-bit palette, 24-bit or 48-bit picture has
// unequal channels.
bool IsAllGray(const pic::TPicBitmap& picture);
// Whether every pixel of 24-bit rows (blue, green, red) is gray.
template <class P>
bool AllRowsGray24(P& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x)
      if (row[3 * x] != row[3 * x + 1] || row[3 * x + 1] != row[3 * x + 2]) return false;
  }
  return true;
}

/*
 * Helpers shared by the format writers: reducing to two colours, matching palettes, inverting
 * one-bit rows, copying alpha into a mask and detecting gray pictures. ToTwoColourBitmap uses
 * ColorKey to count colours and InvertBits to put the darker colour on bit 0. IsAllGray passes
 * 24-bit pictures to AllRowsGray24.
 */
#include "writers/WriterHelpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

// Round((21 r + 71 g + 8 b) / 100), halves to even.
int Luminance(TPicRGB c) {
  return static_cast<int>(std::nearbyint((21 * c.r + 71 * c.g + 8 * c.b) / 100.0));
}

}  // namespace

std::unique_ptr<TPicBitmap> ToTwoColourBitmap(const TPicBitmap& picture, TPicRGB& colour0,
                                              TPicRGB& colour1) {
  auto result =
      std::make_unique<TPicBitmap>(picture.Width(), picture.Height(), TPicPixelFormat::pf1Bit);
  std::unordered_set<int> keys;
  // The row loop stops once a third colour key is seen, so a picture with many colours is not
  // scanned to the end.
  for (int y = 0; y < picture.Height() && keys.size() <= 2; ++y) {
    std::uint8_t* out = result->ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      TPicRGB c = picture.Pixel(x, y);
      // The first new key becomes colour0 and each later new key overwrites colour1. With more
      // than two keys the bitmap is dropped anyway.
      if (keys.insert(ColorKey(c)).second) (keys.size() == 1 ? colour0 : colour1) = c;
      if (!(c == colour0)) out[x >> 3] |= 0x80 >> (x & 7);
    }
  }
  if (keys.size() != 2) return nullptr;
  // A swap flips every byte, padding bits included. On equal luminance the colour met first stays
  // on bit 0.
  if (Luminance(colour1) < Luminance(colour0)) {
    InvertBits(*result);
    std::swap(colour0, colour1);
  }
  return result;
}

int NearestPaletteIndex(const TPicRGB* palette, int count, int key) {
  int r = (key >> 16) & 0xFF, g = (key >> 8) & 0xFF, b = key & 0xFF;
  // 1000 is above the largest possible distance, 3 x 255 = 765, so the first entry always beats
  // it. Only a strictly smaller distance replaces the current best, so ties keep the earlier
  // entry.
  int best = 1000, result = 0;
  for (int i = 0; i < count; ++i) {
    int d = std::abs(r - palette[i].r) + std::abs(g - palette[i].g) + std::abs(b - palette[i].b);
    if (d < best) {
      result = i;
      best = d;
    }
  }
  return result;
}

void InvertBits(TPicBitmap& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    for (std::size_t i = 0; i < picture.RowLen(); ++i) row[i] = static_cast<std::uint8_t>(~row[i]);
  }
}

void AlphaToMask(const TPicBitmap& alpha, pic::TPicMask& mask) {
  int bits = alpha.PixelFormat() == TPicPixelFormat::pf1Bit    ? 1
             : alpha.PixelFormat() == TPicPixelFormat::pf8Gray ? 8
                                                               : 0;
  if (bits == 0) return;
  mask.Allocate(alpha.Width(), alpha.Height(), bits);
  // Bounding the copy by the shorter of the two row lengths keeps both rows from being overrun.
  std::size_t n = std::min(mask.RowLen(), alpha.RowLen());
  for (int y = 0; y < alpha.Height(); ++y) std::memcpy(mask.ScanLine(y), alpha.ScanLine(y), n);
  mask.SetFull(alpha.Full());
}

bool IsAllGray(const TPicBitmap& picture) {
  auto gray = [](TPicRGB c) { return c.r == c.g && c.g == c.b; };
  switch (picture.PixelFormat()) {
    case TPicPixelFormat::pf8Palette:
      for (const TPicRGB& c : picture.Palette())
        if (!gray(c)) return false;
      return true;
    case TPicPixelFormat::pf24Bgr:
      return AllRowsGray24(picture);
    case TPicPixelFormat::pf48Rgb:
      for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x)
          if (std::memcmp(row + 6 * x, row + 6 * x + 2, 2) != 0 ||
              std::memcmp(row + 6 * x + 2, row + 6 * x + 4, 2) != 0)
            return false;
      }
      return true;
    default:
      // Any other format counts as gray without being looked at.
      return true;
  }
}

/*
 * Applies picture effects in place to the blue, green and red bytes of a DIB; of the 32-bit fourth
 * byte, only Invert touches it. Blur and Sharpen share a diagonal pass whose combine function gets
 * a pixel's own value and the sum of its four diagonal neighbours. ChannelFilter builds one
 * 256-entry lookup table per channel. Noise draws from the caller's generator, so a given seed
 * repeats the result. GrayCopy writes into a new 8-bit bitmap with a gray palette.
 */
#include "platform/dib/DibEffects.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace dib {
namespace {

std::uint8_t Clamp(int v) {
  // Combined values can fall below 0 (Sharpen) or above 255, so they saturate instead of wrapping.
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Blue, green and red bytes of pixel (x, y).
std::uint8_t* At(TDibBitmap& bitmap, int x, int y) {
  return bitmap.ScanLine(y) + x * bitmap.BytesPerPixel();
}

// Each pixel from four diagonal neighbours d away; in place, so the rows above and the pixels to
// the left already hold this pass's values.
template <typename Combine>
void DiagonalPass(TDibBitmap& bitmap, int d, Combine combine) {
  const int w = bitmap.Width(), h = bitmap.Height();
  for (int y = 0; y < h; ++y) {
    const int up = std::max(y - d, 0), down = std::min(y + d, h - 1);
    for (int x = 0; x < w; ++x) {
      const int left = std::max(x - d, 0), right = std::min(x + d, w - 1);
      const std::uint8_t* a = At(bitmap, left, up);
      const std::uint8_t* b = At(bitmap, right, up);
      const std::uint8_t* c = At(bitmap, left, down);
      const std::uint8_t* e = At(bitmap, right, down);
      std::uint8_t* p = At(bitmap, x, y);
      // The four-byte sum is at most 1020 and is passed as an int.
      for (int ch = 0; ch < 3; ++ch) p[ch] = Clamp(combine(p[ch], a[ch] + b[ch] + c[ch] + e[ch]));
    }
  }
}

std::array<std::uint8_t, 256> ChannelTable(int amount) {
  amount = std::clamp(amount, -255, 255);
  const int offset = amount > 0 ? amount : 0;
  // Example amount -128: factor = (128 << 16) / 255 = 32896, so 255 maps to (255 * 32896) >> 16 =
  // 127 and 100 maps to 50.
  const std::int64_t factor = (static_cast<std::int64_t>(256 - std::abs(amount)) << 16) / 255;
  std::array<std::uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = Clamp(offset + static_cast<int>((v * factor) >> 16));
  return table;
}

}  // namespace

void Emboss(TDibBitmap& bitmap) {
  const int w = bitmap.Width(), bpp = bitmap.BytesPerPixel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x, p += bpp)
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = x + 1 < w ? static_cast<std::uint8_t>((p[ch + bpp] + (255 - p[ch])) >> 1) : 127;
  }
}

void Blur(TDibBitmap& bitmap, int passes) {
  // Pass k samples at distance k, so later passes reach farther; with passes 0 or less nothing
  // happens.
  for (int k = 1; k <= passes; ++k) DiagonalPass(bitmap, k, [](int, int sum) { return sum >> 2; });
}

void Sharpen(TDibBitmap& bitmap, int amount) {
  if (amount <= 0) return;
  // The early return for amount 0 or less also keeps this division from dividing by zero; the
  // quotient truncates before Clamp.
  DiagonalPass(bitmap, 1,
               [amount](int own, int sum) { return ((amount + 4) * own - sum) / amount; });
}

void Noise(TDibBitmap& bitmap, int amount, bool monochrome, std::mt19937& random) {
  if (amount <= 0) return;
  // 2 x amount values shifted by -amount: amount 25 gives offsets -25..24.
  std::uniform_int_distribution<int> below(0, 2 * amount - 1);
  const int w = bitmap.Width(), bpp = bitmap.BytesPerPixel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x, p += bpp) {
      // One draw per pixel; in colour mode channels 1 and 2 draw again, so only channel 0 uses
      // this one.
      int r = below(random) - amount;
      for (int ch = 0; ch < 3; ++ch) {
        if (!monochrome && ch > 0) r = below(random) - amount;
        p[ch] = Clamp(p[ch] + r);
      }
    }
  }
}

void Invert(TDibBitmap& bitmap) {
  // Width x bytes per pixel covers the fourth byte of 32-bit pixels but not the row padding.
  const std::size_t bytes = static_cast<std::size_t>(bitmap.Width()) * bitmap.BytesPerPixel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
  }
}

void ChannelFilter(TDibBitmap& bitmap, int red, int green, int blue) {
  // Tables are stored blue, green, red to follow the byte order, while the parameters come red
  // first.
  const std::array<std::array<std::uint8_t, 256>, 3> tables{ChannelTable(blue), ChannelTable(green),
                                                            ChannelTable(red)};
  const int w = bitmap.Width(), bpp = bitmap.BytesPerPixel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* p = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x, p += bpp)
      for (int ch = 0; ch < 3; ++ch) p[ch] = tables[ch][p[ch]];
  }
}

vcl::TBitmap GrayCopy(const TDibBitmap& bitmap) {
  std::array<int, 256> third{};
  // 22102 / 65536 is just under a third: 255 gives 85, and 85 x 3 = 255, so white stays white.
  for (int v = 0; v < 256; ++v) third[v] = (v * 22102) >> 16;
  std::vector<vcl::TRGBQuad> palette(256);
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<std::uint8_t>(i);
    // Entry i is gray level i, so each pixel's byte is its own gray value.
    palette[i] = {g, g, g, 0};
  }
  vcl::TBitmap gray(bitmap.Width(), bitmap.Height(), vcl::TPixelFormat::pf8bit);
  gray.SetColorTable(std::move(palette));
  const int bpp = bitmap.BytesPerPixel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* p = bitmap.ScanLine(y);
    std::uint8_t* q = gray.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += bpp)
      q[x] = static_cast<std::uint8_t>(third[p[0]] + third[p[1]] + third[p[2]]);
  }
  return gray;
}

}  // namespace dib

// The picture processor's colour changes: grey and negative, pixel by pixel.
#include <cstdint>

#include "platform/picture/PictureProc.h"

namespace pic {
namespace {

// Calls change(b, g, r) for every pixel of the bitmap as 24 or 32 bits.
template <typename Change>
void EachPixel(vcl::TBitmap* bitmap, Change change) {
  if (bitmap == nullptr || bitmap->Empty()) return;
  if (bitmap->PixelFormat() != vcl::TPixelFormat::pf32bit)
    bitmap->SetPixelFormat(vcl::TPixelFormat::pf24bit);
  const int bpp = bitmap->BitsPerPixel() / 8;
  for (int y = 0; y < bitmap->Height(); ++y) {
    std::uint8_t* p = bitmap->ScanLine(y);
    for (int x = 0; x < bitmap->Width(); ++x, p += bpp) change(p[0], p[1], p[2]);
  }
  bitmap->Modified();
}

}  // namespace

void TPictureProc::ConvertToGray() {
  EachPixel(bitmap_, [](std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
    const auto gray = static_cast<std::uint8_t>((r * 21 + g * 71 + b * 8) / 100);
    b = g = r = gray;
  });
}

void TPictureProc::Negative() {
  EachPixel(bitmap_, [](std::uint8_t& b, std::uint8_t& g, std::uint8_t& r) {
    b = static_cast<std::uint8_t>(255 - b);
    g = static_cast<std::uint8_t>(255 - g);
    r = static_cast<std::uint8_t>(255 - r);
  });
}

}  // namespace pic

#include "decoder/FFUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "decoder/FFLoad.h"

namespace {

struct TDepth {
  int requested;
  vcl::TPixelFormat format;
  int bitsPerPixel;
  AVPixelFormat codecFormat;
};

// The 15- and 16-bit layouts keep blue in the low bits, as the bitmap stores them.
constexpr TDepth depths[] = {
    {8, vcl::TPixelFormat::pf8bit, 8, AV_PIX_FMT_BGR8},
    {15, vcl::TPixelFormat::pf15bit, 16, AV_PIX_FMT_RGB555LE},
    {16, vcl::TPixelFormat::pf16bit, 16, AV_PIX_FMT_RGB565LE},
    {24, vcl::TPixelFormat::pf24bit, 24, AV_PIX_FMT_BGR24},
    {32, vcl::TPixelFormat::pf32bit, 32, AV_PIX_FMT_BGRA},
};

const TDepth* FindDepth(int bits) {
  for (const TDepth& depth : depths)
    if (depth.requested == bits) return &depth;
  return nullptr;
}

// The colours of the 8-bit output: blue in the top two bits, then green, red in the low three.
std::vector<vcl::TRGBQuad> ThreeThreeTwoTable() {
  std::vector<vcl::TRGBQuad> table(256);
  for (int i = 0; i < 256; ++i) {
    table[i].rgbRed = static_cast<std::uint8_t>((i & 7) * 255 / 7);
    table[i].rgbGreen = static_cast<std::uint8_t>(((i >> 3) & 7) * 255 / 7);
    table[i].rgbBlue = static_cast<std::uint8_t>((i >> 6) * 255 / 3);
  }
  return table;
}

}  // namespace

TFormatConverter::TFormatConverter() : codecPixFmt_(AV_PIX_FMT_BGR24) {
  Reset();
}

TFormatConverter::~TFormatConverter() {
  if (scaler_ && SwScaleLib.sws_freeContext) SwScaleLib.sws_freeContext(scaler_);
}

void TFormatConverter::SetBitsPixel(int bits) {
  const TDepth* depth = FindDepth(bits);
  if (!depth) throw std::invalid_argument("Invalid BitsPixel " + std::to_string(bits));
  if (depth->format == pixelFormat_) return;
  pixelFormat_ = depth->format;
  Reset();
}

void TFormatConverter::Reset() {
  for (const TDepth& depth : depths) {
    if (depth.format != pixelFormat_) continue;
    bitsPixel_ = depth.bitsPerPixel;
    codecPixFmt_ = depth.codecFormat;
  }
  bitmap_ = vcl::TBitmap(0, 0, pixelFormat_);
  if (pixelFormat_ == vcl::TPixelFormat::pf8bit) bitmap_.SetColorTable(ThreeThreeTwoTable());
}

bool TFormatConverter::ConvertPicture(const std::uint8_t* const planes[], const int lineSizes[],
                                      int sourceFormat, int width, int height) {
  bitmap_.SetSize(width, height);
  if (sourceFormat == codecPixFmt_) {
    CopyToBitmap(planes[0], lineSizes[0]);
    return true;
  }
  // Reused while sizes and formats stay the same; bicubic, as the ffmpeg tool converts.
  scaler_ = SwScaleLib.sws_getCachedContext(
      scaler_, width, height, static_cast<AVPixelFormat>(sourceFormat), width, height,
      static_cast<AVPixelFormat>(codecPixFmt_), SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!scaler_) {
    errorText_ = "Cannot initialize the toRGB conversion context";
    return false;
  }
  // The bitmap's rows are a packed picture of their own: scale straight into them.
  std::uint8_t* target[4] = {bitmap_.Bits(), nullptr, nullptr, nullptr};
  int targetLineSizes[4] = {static_cast<int>(bitmap_.RowBytes()), 0, 0, 0};
  SwScaleLib.sws_scale(scaler_, planes, lineSizes, 0, height, target, targetLineSizes);
  return true;
}

void TFormatConverter::CopyToBitmap(const std::uint8_t* plane, int lineSize) {
  std::size_t rowBytes = (static_cast<std::size_t>(bitmap_.Width()) * bitsPixel_ + 7) / 8;
  for (int y = 0; y < bitmap_.Height(); ++y)
    std::memcpy(bitmap_.ScanLine(y), plane + static_cast<std::ptrdiff_t>(y) * lineSize, rowBytes);
}

// Turns decoded pictures into bitmaps of a chosen depth.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vcl/Graphics.h"

struct SwsContext;

class TFormatConverter {
 public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  // 8, 15, 16, 24 or 32; throws std::invalid_argument "Invalid BitsPixel %d" for others.
  void SetBitsPixel(int bits);
  int BitsPixel() const { return bitsPixel_; }
  int CodecPixFmt() const { return codecPixFmt_; }
  vcl::TPixelFormat PixelFormat() const { return pixelFormat_; }

  // Converts a picture (planes and line sizes of the codec library) into the bitmap; on failure
  // ErrorText tells why.
  bool ConvertPicture(const std::uint8_t* const planes[], const int lineSizes[], int sourceFormat,
                      int width, int height);
  // Copies a packed picture of the output layout row by row into the bitmap.
  void CopyToBitmap(const std::uint8_t* plane, int lineSize);

  const vcl::TBitmap& Bitmap() const { return bitmap_; }
  const std::string& ErrorText() const { return errorText_; }

 private:
  void Reset();
  int bitsPixel_ = 24;
  int codecPixFmt_;
  vcl::TPixelFormat pixelFormat_ = vcl::TPixelFormat::pf24bit;
  vcl::TBitmap bitmap_;
  SwsContext* scaler_ = nullptr;
  std::string errorText_;
};

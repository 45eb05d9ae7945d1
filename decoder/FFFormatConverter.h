// Turns decoded pictures into bitmaps of a chosen depth.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/vcl/Graphics.h"

struct AVFrame;
struct SwsContext;

// How a picture is shown: turned clockwise by quarter turns (0 to 3), then mirrored left to
// right and top to bottom as the flags say.
struct TOrientation {
  int QuarterTurns = 0;
  bool HFlip = false;
  bool VFlip = false;
  bool Across() const { return QuarterTurns % 2 != 0; }
  bool Upright() const { return QuarterTurns % 4 == 0 && !HFlip && !VFlip; }
  friend bool operator==(const TOrientation&, const TOrientation&) = default;
};

// Memory aligned for the codec library's vector code; it only grows.
class TAlignedBuffer {
 public:
  // Null when out of memory.
  std::uint8_t* Reserve(std::size_t size);
  std::uint8_t* Data() const { return storage_.get(); }

 private:
  struct TFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, TFree> storage_;
  std::size_t size_ = 0;
};

// A picture's planes turned and mirrored, each plane on its own, as the ffmpeg tool's transpose
// and flip filters turn a picture before it is converted.
class TTurnedPicture {
 public:
  // False when the layout cannot be turned plane by plane (packed subsampled and bitstream
  // formats, a palette turned across, or a subsampling that differs between the directions);
  // a mirror top to bottom alone takes every layout.
  bool Turn(const AVFrame& picture, const TOrientation& orientation);
  const std::uint8_t* const* Planes() const { return planes_; }
  const int* LineSizes() const { return lineSizes_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  TAlignedBuffer storage_;
  const std::uint8_t* planes_[4] = {};
  int lineSizes_[4] = {};
  int width_ = 0, height_ = 0;
};

// Copies a plane of width x height elements of elementSize bytes, turned and mirrored; the
// target has the turned size.
void TurnPlane(const std::uint8_t* source, int sourceLineSize, int width, int height,
               int elementSize, const TOrientation& orientation, std::uint8_t* target,
               int targetLineSize);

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

  // Converts a decoded picture, turned as the orientation says, by its colour matrix and range
  // into the bitmap, which takes the output's format and the turned size. On failure ErrorText
  // tells why.
  bool ConvertPicture(const AVFrame& picture, const TOrientation& orientation,
                      vcl::TBitmap& bitmap);

  const std::string& ErrorText() const { return errorText_; }
  // ErrorText of a conversion that found no memory for its rows or its scaler.
  static constexpr const char* kConversionBufferShortage =
      "Cannot allocate the toRGB conversion buffer";
  static constexpr const char* kConversionContextShortage =
      "Cannot allocate the toRGB conversion context";

 private:
  // What the scaler was made for; the colour details are set again whenever any of it changes.
  struct TScaleKey {
    int width = 0, height = 0, sourceFormat = -1, targetFormat = -1;
    int colorSpace = -1, colorRange = -1;
    bool SameShape(const TScaleKey& o) const {
      return width == o.width && height == o.height && sourceFormat == o.sourceFormat &&
             targetFormat == o.targetFormat;
    }
    friend bool operator==(const TScaleKey&, const TScaleKey&) = default;
  };
  void Reset();
  void PrepareBitmap(vcl::TBitmap& bitmap, int width, int height) const;
  // Converts into target, whose rows the scaler may write whole.
  bool Scale(const std::uint8_t* const planes[], const int lineSizes[], const TScaleKey& key,
             std::uint8_t* target, int targetLineSize);
  // 0, or the library's code of the failure.
  int PrepareScaler(const TScaleKey& key);
  // Whether the scaler's setup (its library code) failed for want of memory.
  static bool ScalerFailedForMemory(int failure, const TScaleKey& key);

  int bitsPixel_ = 24;
  int codecPixFmt_;
  vcl::TPixelFormat pixelFormat_ = vcl::TPixelFormat::pf24bit;
  SwsContext* scaler_ = nullptr;
  TScaleKey scaleKey_;
  TTurnedPicture turned_;
  // The scaler's output where the bitmap's rows are not whole blocks of pixels: its vector code
  // writes such rows past the picture's width, and past the last row.
  TAlignedBuffer scaled_;
  int scaledLineSize_ = 0;
  std::string errorText_;
};

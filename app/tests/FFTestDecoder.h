// The player's decoder interface over the real decoder, for tests and benchmarks on fixtures.
#pragma once

#include "app/VideoDecoder.h"
#include "decoder/FFDecode.h"

class TFFTestDecoder : public IVideoDecoder {
 public:
  bool CodecLibsLoaded() override { return d_.CodecLibsLoaded(); }
  bool LoadCodecLibs(const std::string& folder) override { return d_.LoadCodecLibs(folder); }
  bool OpenFile(const std::string& fileName) override { return d_.OpenFile(fileName); }
  void CloseFile() override { d_.CloseFile(); }
  // Reads the whole file-info struct only to keep its Duration; the call's own result is not
  // checked here.
  std::int64_t FileDuration() override {
    TFileStreamInfo info;
    d_.GetFileStreamInfo(info);
    return info.Duration;
  }
  TVideoFacts VideoStream() override {
    TVideoStreamInfo info;
    d_.GetVideoStreamInfo(info);
    // The braces fill TVideoFacts by position, so their order has to stay width, height,
    // frame-rate numerator, denominator, duration.
    return {info.Width, info.Height, info.FrameRate.Num, info.FrameRate.Den, info.Duration};
  }
  int VideoStreamCount() override { return d_.VideoStreamCount(); }
  bool Decode() override { return d_.Decode(-1); }
  // Seek always passes 0 as the decoder's first argument and forwards the time unchanged.
  bool Seek(std::int64_t time) override { return d_.Seek(0, time); }
  std::int64_t FramePTS() override { return d_.FramePTS(); }
  bool PictureReady() override { return d_.PictureReady(); }
  bool CopyFrameToBitmap(vcl::TBitmap& bitmap) override {
    // Sets 32 bits per pixel before every copy, so each copy gets the same pixel depth whatever
    // was set before.
    d_.SetBitsPixel(32);
    return d_.CopyFrameToBitmap(bitmap);
  }
  std::string LastMessage() override { return d_.LastMessage(); }

 private:
  TFFDecoder d_;
};

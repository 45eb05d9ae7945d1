#include "app/FFVideoDecoder.h"

#include <stdexcept>

static_assert(NoTimeStamp == kNoTimeStamp);

bool FFVideoDecoder::CodecLibsLoaded() {
  return decoder_.CodecLibsLoaded();
}

bool FFVideoDecoder::LoadCodecLibs(const std::string& folder) {
  failure_.clear();
  return decoder_.LoadCodecLibs(folder);
}

bool FFVideoDecoder::OpenFile(const std::string& fileName) {
  failure_.clear();
  try {
    return decoder_.OpenFile(fileName);
  } catch (const std::exception& e) {
    // Only missing codec libraries raise here; the open simply fails.
    failure_ = e.what();
    return false;
  }
}

void FFVideoDecoder::CloseFile() {
  decoder_.CloseFile();
}

std::int64_t FFVideoDecoder::FileDuration() {
  TFileStreamInfo info;
  decoder_.GetFileStreamInfo(info);
  return info.Duration;
}

TVideoFacts FFVideoDecoder::VideoStream() {
  TVideoStreamInfo info;
  decoder_.GetVideoStreamInfo(info);
  // The copies come turned as the display matrix says; the user sees and gets that size.
  const bool across = info.Rotation % 180 != 0;
  return {across ? info.Height : info.Width, across ? info.Width : info.Height, info.FrameRate.Num,
          info.FrameRate.Den, info.Duration};
}

int FFVideoDecoder::VideoStreamCount() {
  return decoder_.VideoStreamCount();
}

bool FFVideoDecoder::Decode() {
  return decoder_.Decode(-1);
}

bool FFVideoDecoder::DecodeToward(std::int64_t t) {
  return decoder_.DecodeToward(t);
}

bool FFVideoDecoder::Seek(std::int64_t time) {
  return decoder_.Seek(0, time);
}

std::int64_t FFVideoDecoder::FramePTS() {
  return decoder_.FramePTS();
}

TTimeBase FFVideoDecoder::FrameTimeBase() {
  return decoder_.FrameTimeBase();
}

bool FFVideoDecoder::PictureReady() {
  return decoder_.PictureReady();
}

bool FFVideoDecoder::CopyFrameToBitmap(vcl::TBitmap& bitmap) {
  decoder_.SetBitsPixel(32);
  return decoder_.CopyFrameToBitmap(bitmap);
}

bool FFVideoDecoder::CopyFrameAs24Bits(vcl::TBitmap& bitmap) {
  // The decoder's scaler writes blue-green-red rows itself; the converter keeps its context
  // and rows while the depth stays, so a run of pictures reuses them.
  decoder_.SetBitsPixel(24);
  return decoder_.CopyFrameToBitmap(bitmap);
}

std::string FFVideoDecoder::LastMessage() {
  return failure_.empty() ? decoder_.LastMessage() : failure_;
}

// The program's video decoder: the player's decoder interface over TFFDecoder.
#pragma once

#include <memory>
#include <optional>

#include "app/VideoDecoder.h"
#include "decoder/FFDecode.h"

class FFVideoDecoder : public IVideoDecoder {
 public:
  bool CodecLibsLoaded() override;
  bool LoadCodecLibs(const std::string& folder) override;
  bool OpenFile(const std::string& fileName) override;
  void CloseFile() override;
  std::int64_t FileDuration() override;
  TVideoFacts VideoStream() override;
  int VideoStreamCount() override;
  bool Decode() override;
  bool DecodeToward(std::int64_t t) override;
  bool Seek(std::int64_t time) override;
  std::int64_t FramePTS() override;
  TTimeBase FrameTimeBase() override;
  bool PictureReady() override;
  bool CopyFrameToBitmap(vcl::TBitmap& bitmap) override;
  bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) override;
  std::string LastMessage() override;
  bool ShortOfMemory() override;
  std::string ReadFailure() override;
  bool DecodeOnOneThread() override;
  std::unique_ptr<IVideoPicture> TakePicture() override;
  std::unique_ptr<IVideoDecoder> OpenAnother(int codecThreads) override;
  bool KeyFrameBetween(std::int64_t a, std::int64_t b) override;
  std::int64_t KeyFrameDistance() override { return decoder_.KeyFrameDistance(); }
  bool AtFirstPicture() override { return decoder_.AtFirstPicture(); }

  TFFDecoder& Decoder() { return decoder_; }

 private:
  TFFDecoder decoder_;
  // The codec threads a shortage of memory took from this video: the next video gets them back.
  std::optional<int> threadsGivenUp_;
  std::string failure_;   // an exception's text, which the decoder does not keep
  std::string fileName_;  // of the open file
  // What the name led to when it was opened; another decoder opens it only while it still does.
  struct TIdentity {
    unsigned long long device = 0, inode = 0;
    long long size = -1, modified = 0;
    friend bool operator==(const TIdentity&, const TIdentity&) = default;
  };
  static bool IdentityOf(const std::string& fileName, TIdentity& identity);
  TIdentity identity_;
  bool identified_ = false;
  // Converts the pictures taken; shared by them, as they are copied one at a time.
  std::shared_ptr<TFormatConverter> takenConverter_;
};

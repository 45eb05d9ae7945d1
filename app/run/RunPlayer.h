// The main window's player as the run drives it: TPlayerRunSource answers the run's TRunPlayer
// (declared with the run) with the player's decoder, SeekTo and the shared clock.
#pragma once

#include "app/Player.h"
#include "app/run/ExtractionRun.h"

// Position and DecodePosition hand out references into the player, so the run reads and moves the
// player's own play and decode positions. Every other call reaches the decoder directly, except
// SeekTo, which goes through the player. A frame is copied only when the decoder reports a picture
// ready; otherwise false comes back without any copy being made. The player must outlive this
// source.
class TPlayerRunSource : public TRunPlayer {
 public:
  explicit TPlayerRunSource(TPlayer& player) : player_(player) {}

  bool Decode() override { return player_.VideoDecoder->Decode(); }
  bool DecodeToward(std::int64_t t) override { return player_.VideoDecoder->DecodeToward(t); }
  std::int64_t FramePTS() const override { return player_.VideoDecoder->FramePTS(); }
  TTimeBase FrameTimeBase() const override { return player_.VideoDecoder->FrameTimeBase(); }
  bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) override {
    return player_.VideoDecoder->PictureReady() && player_.VideoDecoder->CopyFrameAs24Bits(bitmap);
  }
  bool SeekTo(std::int64_t t) override { return player_.SeekTo(t); }
  bool ShortOfMemory() override { return player_.VideoDecoder->ShortOfMemory(); }
  std::string ReadFailure() override { return player_.VideoDecoder->ReadFailure(); }
  bool DecodeOnOneThread() override { return player_.VideoDecoder->DecodeOnOneThread(); }
  IVideoDecoder* Decoder() override { return player_.VideoDecoder.get(); }
  std::int64_t& Position() override { return player_.PlayState.Position; }
  std::int64_t& DecodePosition() override { return player_.DecodePosition; }
  std::int64_t FrameDuration() const override { return player_.FrameDuration; }

 private:
  TPlayer& player_;
};

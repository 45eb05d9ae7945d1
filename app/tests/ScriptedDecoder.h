// A decoder whose frames, time stamps and failures a test writes down. Each frame paints the
// bitmap in a colour made from its index, so a test can tell which frame was shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/VideoDecoder.h"

class ScriptedDecoder : public IVideoDecoder {
 public:
  struct Frame {
    std::int64_t at = 0;  // where the frame lies in the file, for seeking
    std::int64_t pts = kNoTimeStamp;
    bool key = true;
  };

  // A stream of frames every frameTime microseconds from 0, a key frame every keyEvery frames.
  static ScriptedDecoder Clip(int frames, std::int64_t frameTime, int keyEvery) {
    ScriptedDecoder d;
    for (int i = 0; i < frames; ++i)
      d.frames.push_back({i * frameTime, i * frameTime, i % keyEvery == 0});
    return d;
  }

  static vcl::TColor ColorOf(int index) {
    return vcl::RGB(index & 0xFF, (index >> 8) & 0xFF, 0x5A);
  }
  static int IndexOf(vcl::TColor color) {
    return vcl::GetRValue(color) | vcl::GetGValue(color) << 8;
  }

  // The script.
  std::vector<Frame> frames;
  bool libsLoaded = false;
  bool libsLoadable = true;
  bool openable = true;
  std::int64_t fileDuration = 10'000'000;
  TVideoFacts video{640, 480, 25, 1, 10'000'000};
  int pictureWidth = 64, pictureHeight = 48;
  const vcl::TBitmap* picture = nullptr;  // copied in place of the plain frame when set
  int failDecodes = 0;                    // the next decodes that fail
  bool shortOfMemory = false;             // what failed decodes say of themselves
  int codecThreads = 1;                   // given up for one by DecodeOnOneThread
  std::function<void(int)> onDecode;      // runs after each decoded frame, with its index
  std::function<void()> onCopy;           // runs before each copy of a frame into a bitmap

  // What happened.
  std::string libFolder, openedName;
  bool fileOpen = false;
  int decodes = 0, seeks = 0, closes = 0;
  std::int64_t lastSeek = -1;
  int current = -1;  // index of the stored frame

  bool CodecLibsLoaded() override { return libsLoaded; }
  bool LoadCodecLibs(const std::string& folder) override {
    libFolder = folder;
    libsLoaded = libsLoadable;
    return libsLoaded;
  }
  bool OpenFile(const std::string& fileName) override {
    CloseFile();
    openedName = fileName;
    fileOpen = openable;
    next_ = 0;
    decodesSinceOpen_ = 0;
    seekedSinceOpen_ = false;
    return openable;
  }
  void CloseFile() override {
    ++closes;
    fileOpen = false;
    current = -1;
  }
  std::int64_t FileDuration() override { return fileOpen ? fileDuration : -1; }
  TVideoFacts VideoStream() override { return fileOpen ? video : TVideoFacts{}; }
  int VideoStreamCount() override { return fileOpen ? 1 : -1; }

  bool Decode() override {
    ++decodes;
    ++decodesSinceOpen_;
    if (!fileOpen) return false;
    if (failDecodes > 0) {
      --failDecodes;
      return false;
    }
    if (next_ >= static_cast<int>(frames.size())) return false;
    current = next_++;
    if (onDecode) onDecode(current);
    return true;
  }
  bool Seek(std::int64_t time) override {
    ++seeks;
    seekedSinceOpen_ = true;
    lastSeek = time;
    if (!fileOpen) return false;
    // Lands on the last key frame at or before the time, as a demuxer does.
    next_ = 0;
    for (int i = 0; i < static_cast<int>(frames.size()); ++i)
      if (frames[i].key && frames[i].at <= time) next_ = i;
    current = -1;
    return true;
  }
  std::int64_t FramePTS() override { return current < 0 ? kNoTimeStamp : frames[current].pts; }
  bool PictureReady() override { return current >= 0; }
  bool CopyFrameToBitmap(vcl::TBitmap& bitmap) override {
    if (current < 0) return false;
    if (onCopy) onCopy();
    if (picture) {
      bitmap = *picture;
      return true;
    }
    bitmap = vcl::TBitmap(pictureWidth, pictureHeight, vcl::TPixelFormat::pf32bit);
    bitmap.Fill(ColorOf(current));
    return true;
  }
  std::string LastMessage() override { return "scripted"; }
  bool ShortOfMemory() override { return shortOfMemory; }
  bool DecodeOnOneThread() override {
    if (codecThreads == 1) return false;
    codecThreads = 1;
    shortOfMemory = false;  // the codec is opened afresh
    return true;
  }

  bool AtFirstPicture() override {
    return fileOpen && decodesSinceOpen_ == 1 && !seekedSinceOpen_ && current == 0;
  }

 private:
  int next_ = 0;
  int decodesSinceOpen_ = 0;
  bool seekedSinceOpen_ = false;
};

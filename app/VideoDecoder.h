// What the windows need of the video decoder. The program uses FFVideoDecoder over TFFDecoder;
// tests script frames, time stamps and failures through the same interface.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "decoder/FrameTime.h"
#include "platform/vcl/Graphics.h"

// The decoder's "no time stamp" value; every other value, 0 included, is a time.
constexpr std::int64_t kNoTimeStamp = std::numeric_limits<std::int64_t>::min();

// The video stream's facts the player reads; -1 where the stream reports nothing.
struct TVideoFacts {
  int Width = -1;
  int Height = -1;
  int FrameRateNum = -1;
  int FrameRateDen = -1;
  std::int64_t Duration = -1;  // microseconds
};

// A decoded picture kept apart from its decoder, which decodes on; it is copied later, maybe on
// another thread than the decoder's.
class IVideoPicture {
 public:
  virtual ~IVideoPicture() = default;
  // The picture at 24 bits per pixel; false (bitmap unusable) when it cannot be converted.
  virtual bool CopyAs24Bits(vcl::TBitmap& bitmap) = 0;
};

class IVideoDecoder {
 public:
  virtual ~IVideoDecoder() = default;

  virtual bool CodecLibsLoaded() = 0;
  // Loads the codec libraries from a folder (no trailing "/"), else from the system.
  virtual bool LoadCodecLibs(const std::string& folder) = 0;
  virtual bool OpenFile(const std::string& fileName) = 0;
  virtual void CloseFile() = 0;

  // Container duration in microseconds, -1 when none is known.
  virtual std::int64_t FileDuration() = 0;
  virtual TVideoFacts VideoStream() = 0;
  virtual int VideoStreamCount() = 0;

  // Decodes the next picture of the default video stream.
  virtual bool Decode() = 0;
  // Decodes the next picture on the way to the first one at or after t (microseconds): the
  // decoder may jump ahead to a key frame and leave out pictures before t that nothing refers
  // to. From t on the pictures are those Decode gives.
  virtual bool DecodeToward(std::int64_t /*t*/) { return Decode(); }
  // Seeks to a time in microseconds; the next decodes deliver pictures from there on.
  virtual bool Seek(std::int64_t time) = 0;
  // Time of the stored picture in microseconds, or kNoTimeStamp.
  virtual std::int64_t FramePTS() = 0;
  // The time base the stream stores its frames' times in (FrameReaches).
  virtual TTimeBase FrameTimeBase() { return kMicroseconds; }
  virtual bool PictureReady() = 0;
  // Copies the stored picture into a 32-bit bitmap of the picture's own size.
  virtual bool CopyFrameToBitmap(vcl::TBitmap& bitmap) = 0;
  // The same picture at 24 bits per pixel, the layout the picture writers take. A decoder that
  // can convert straight to it saves the run a pass over every pixel.
  virtual bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) {
    if (!CopyFrameToBitmap(bitmap)) return false;
    bitmap.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    return true;
  }
  virtual std::string LastMessage() = 0;
  // Whether the last failure was the system refusing memory, not the file's end or its fault.
  virtual bool ShortOfMemory() { return false; }
  // What the system or the library said of a read of the video that failed (no end of the video,
  // no shortage of memory), where decodes fail for one until a seek; empty where none did.
  virtual std::string ReadFailure() { return {}; }
  // Gives up the codec's threads, and the pictures they hold, for one, until another video is
  // opened; the next decodes need a seek first. False where there is nothing to give up.
  virtual bool DecodeOnOneThread() { return false; }

  // For decoding on other threads. The stored picture kept apart, none when there is none;
  // pictures taken from one decoder are copied on one thread at a time.
  virtual std::unique_ptr<IVideoPicture> TakePicture() { return nullptr; }
  // Another decoder of the open file, its codec on that many threads (0: as many as the machine
  // has); none where there can be none.
  virtual std::unique_ptr<IVideoDecoder> OpenAnother(int /*codecThreads*/) { return nullptr; }
  // Whether the stream's index shows a key frame after time a and at or before time b
  // (microseconds), so that decoding toward b need not pass the frames before a.
  virtual bool KeyFrameBetween(std::int64_t /*a*/, std::int64_t /*b*/) { return false; }
  // The longest time in microseconds between key frames (the last one and the end included)
  // that the stream's index shows; -1 where the index does not show them all.
  virtual std::int64_t KeyFrameDistance() { return -1; }
  // Whether the stored picture is the stream's first, from the one decode since the file was
  // opened, with nothing else read: a seek to the start would give it again, and leave the
  // decoder as it is now.
  virtual bool AtFirstPicture() { return false; }
};

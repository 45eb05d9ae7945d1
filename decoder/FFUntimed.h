// Raw streams: video whose packets carry no times of their own, as elementary streams without a
// container hold it (H.264, HEVC, MPEG-1 and MPEG-2 video, MPEG-4 part 2, MJPEG and the like) and
// program streams muxed without times. Frame k of such a stream shows at k / rate. The open counts
// the frames a decode from the start gives and keeps where each key frame starts, so that a seek
// decodes from the key frame before its time, not from the start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// A packet a decode can start from, as the parser marks it: an IDR, CRA or other random-access
// picture, a recovery point, an I-picture.
struct TUntimedKey {
  std::int64_t pos = -1;    // where its packet starts in the file
  std::int64_t packet = 0;  // the stream's packets before it
  int size = 0;             // of its packet, by which it is known again after a seek
  // Found by the first decode from it, as frame indexes of the decode from the start: the first
  // picture the decode from it gives (its leading pictures, shown before it but referring to
  // pictures before it, do not decode there) and its own picture. -1 until then; kNone where no
  // decode from it gives a picture.
  static constexpr std::int64_t kNone = INT64_MAX;
  std::int64_t firstShown = -1, ownShown = -1;
};

struct TUntimedIndex {
  int stream = -1;
  std::int64_t packets = 0;
  // Packets at the start that give no picture: a stream cut off mid-way starts with pictures
  // whose references are gone, up to its first key frame and the leading pictures of that.
  std::int64_t skipped = 0;
  std::vector<TUntimedKey> keys;  // in the order of the file

  // The pictures a decode from the start gives.
  std::int64_t Frames() const { return packets - skipped; }
  // The frames before the first picture of a packet, past the skipped start: every picture decoded
  // before a key frame is shown before every picture decoded from it.
  std::int64_t FramesBefore(const TUntimedKey& key) const { return key.packet - skipped; }
};

// The index of the context's video stream where its packets carry no times, with the duration of
// the stream and of the context set from the count. Null where the container states a duration (one
// reckoned from the bit rate states none), where the video packets carry times of their own, or
// where the input cannot be read twice.
std::unique_ptr<TUntimedIndex> IndexUntimedStream(AVFormatContext* context);

// The time of frame k of an untimed stream in the stream's time base: k / rate, the rate its own
// timing states, else the libraries' 25 per second.
std::int64_t UntimedFrameTime(const AVStream* stream, std::int64_t index);

// What a decode from a packet on gives: the codec is handed the packets `next` gives (null at the
// end), the first `before` of them and then on until it has shown enough pictures after the key
// picture, and then drained. Leading pictures, which a decode from a key frame cannot make, come
// before the first picture shown after the key picture in the order of decoding, so that from then
// on every picture the packets handed over hold comes out or never will. The codec is flushed at
// the end.
struct TStretch {
  std::int64_t sent = 0;    // packets handed to the codec
  std::int64_t shown = 0;   // pictures it gave
  std::int64_t keyAt = -1;  // pictures it gave before the first key picture; -1 when none came
  // Enough pictures came after the first key picture (after the first picture where none is
  // marked key), or the packets ended.
  bool whole = false;
  int error = 0;  // the codec found no memory
};
TStretch DecodeStretch(AVCodecContext* codec, AVFrame* frame, std::int64_t before,
                       const std::function<AVPacket*()>& next);

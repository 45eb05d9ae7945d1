// Raw streams, whose packets carry no times: timing their pictures by their count, and seeking to
// their key frames by the index the open made.
#include <algorithm>
#include <cinttypes>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

void TFFDecoder::StampUntimed(AVFrame* picture) {
  // The codec gives the pictures in showing order: counted from the start, or from the first
  // picture of a key frame the index knows, frame k shows at k / rate, as the ffmpeg tool shows
  // it.
  picture->best_effort_timestamp =
      untimedFrames_ < 0
          ? AV_NOPTS_VALUE
          : UntimedFrameTime(formatContext_->streams[untimedStream_], untimedFrames_++);
}

int TFFDecoder::SeekUntimedStart() {
  untimedFrames_ = untimedPacket_ = 0;
  untimedAwaited_ = -1;
  return AVFormatLib.av_seek_frame(formatContext_, -1, 0, AVSEEK_FLAG_BYTE);
}

int TFFDecoder::SeekUntimedKeyBefore(std::int64_t target) {
  const AVStream* stream = formatContext_->streams[untimedStream_];
  const std::vector<TUntimedKey>& keys = untimed_->keys;
  auto frameTime = [&](std::int64_t frame) { return UntimedFrameTime(stream, frame); };
  // Every picture from a key frame on shows after the frames decoded before it: the key frames
  // past the target by those alone are passed over undecoded.
  const auto past = std::upper_bound(keys.begin(), keys.end(), target,
                                     [&](std::int64_t t, const TUntimedKey& key) {
                                       return t < frameTime(untimed_->FramesBefore(key));
                                     });
  // The first key frame is reached from the start, with the pictures a stream cut off mid-way
  // holds before it.
  for (std::size_t k = static_cast<std::size_t>(past - keys.begin()); k-- > 1;) {
    // Where the codec cannot tell, the start serves: its decodes tell why.
    if (keys[k].ownShown < 0 && !LearnUntimedKey(k)) break;
    // Its own picture after the target: the target is one of its leading pictures, which only
    // the decode from a key frame before it makes.
    if (keys[k].ownShown == TUntimedKey::kNone || frameTime(keys[k].ownShown) > target) continue;
    const int result = AVFormatLib.av_seek_frame(formatContext_, -1, keys[k].pos, AVSEEK_FLAG_BYTE);
    if (result < 0) return result;
    untimedAwaited_ = static_cast<std::ptrdiff_t>(k);
    untimedFrames_ = keys[k].firstShown;
    untimedPacket_ = -1;
    DefaultLogger()->LogFmt(this, TLogLevel::llDebug,
                            "raw stream: from the key frame at byte %" PRId64 ", frame %" PRId64,
                            keys[k].pos, keys[k].firstShown);
    return result;
  }
  return SeekUntimedStart();
}

bool TFFDecoder::LearnUntimedKey(std::size_t k) {
  TUntimedKey& key = untimed_->keys[k];
  // The stream the seek decodes next, chosen now so that the packets count from here.
  if (SelectVideoStream(untimedStream_) < 0) return false;
  AVCodecContext* codec = OpenVideoCodec(untimedStream_);
  if (!codec || !AllocateFrames()) return false;
  // It starts afresh; whatever decode it breaks into goes back to a key frame after it.
  AVCodecLib.avcodec_flush_buffers(codec);
  codec->skip_frame = AVDISCARD_DEFAULT;
  untimedAwaited_ = static_cast<std::ptrdiff_t>(k);
  const bool sought = AVFormatLib.av_seek_frame(formatContext_, -1, key.pos, AVSEEK_FLAG_BYTE) >= 0;
  const TStretch decoded =
      !sought ? TStretch{} : DecodeStretch(codec, decoded_, 0, [&]() -> AVPacket* {
        for (;;) {
          AVCodecLib.av_packet_unref(packet_);
          if (ReadPacket() < 0) return nullptr;
          if (packet_->stream_index == untimedStream_) return packet_;
        }
      });
  AVCodecLib.av_packet_unref(packet_);
  untimedAwaited_ = -1;
  draining_ = false;
  packetsSent_ += static_cast<int>(decoded.sent);
  if (decoded.error) {
    ReportLog(AV_LOG_ERROR, AVErrorMessage("decode", decoded.error));
    return false;
  }
  // A read that failed cut the stretch short: it tells nothing of the key frame.
  if (LostRead()) return false;
  key.firstShown = key.ownShown = TUntimedKey::kNone;
  if (decoded.whole && decoded.shown > 0) {
    // The pictures it did not give are its leading ones, shown before those it gave.
    key.firstShown = untimed_->FramesBefore(key) + decoded.sent - decoded.shown;
    key.ownShown = key.firstShown + std::max<std::int64_t>(decoded.keyAt, 0);
  }
  DefaultLogger()->LogFmt(this, TLogLevel::llDebug,
                          "raw stream: the key frame at byte %" PRId64 " gives frame %" PRId64
                          " first, its own %" PRId64,
                          key.pos, key.firstShown, key.ownShown);
  return true;
}

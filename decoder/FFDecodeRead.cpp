// Reading the input's packets and receiving the codec's pictures, for every stream; a raw
// stream's packets and pictures get the times of their place in it.
#include <cinttypes>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

namespace {

// After a seek to a key frame, the packets read before its own: a piece of the packet before it
// where the container's blocks do not start with pictures.
constexpr int kPacketsBeforeKey = 8;

}  // namespace

int TFFDecoder::ReadPacket() {
  for (int passed = 0;;) {
    // After a read that failed, the demuxer may go on from the bytes after those lost: the packet
    // it gave may lack them, and the pictures after it their references. No packet is given
    // until the decoder starts afresh.
    if (const int lost = LostRead()) return lost;
    const int answer = AVFormatLib.av_read_frame(formatContext_, packet_);
    if (answer >= 0 && LostRead()) {
      AVCodecLib.av_packet_unref(packet_);
      continue;
    }
    if (answer < 0 || packet_->stream_index != untimedStream_) return answer;
    if (untimedAwaited_ >= 0) {
      const TUntimedKey& key = untimed_->keys[untimedAwaited_];
      if (!(packet_->flags & AV_PKT_FLAG_KEY) || packet_->size != key.size) {
        AVCodecLib.av_packet_unref(packet_);
        if (++passed < kPacketsBeforeKey) continue;
        DefaultLogger()->LogFmt(this, TLogLevel::llWarning,
                                "raw stream: no key frame at byte %" PRId64, key.pos);
        return AVERROR_INVALIDDATA;
      }
      untimedAwaited_ = -1;
      untimedPacket_ = key.packet;
    }
    // A parser's times do not hold after a seek. The packet's place in the decoding order gives
    // its time: no picture decoded from it on shows earlier.
    packet_->pts = AV_NOPTS_VALUE;
    packet_->dts = untimedPacket_ < 0 ? AV_NOPTS_VALUE
                                      : UntimedFrameTime(formatContext_->streams[untimedStream_],
                                                         untimedPacket_++ - untimed_->skipped);
    return answer;
  }
}

int TFFDecoder::ReceivePicture(AVCodecContext* codec, AVFrame* picture) {
  const int answer = AVCodecLib.avcodec_receive_frame(codec, picture);
  if (answer != 0) return answer;
  StampPicture(picture);
  // A raw stream's pictures take the times of their place in it instead.
  if (untimedStream_ >= 0 && currentVideoStream_ == untimedStream_) StampUntimed(picture);
  return answer;
}

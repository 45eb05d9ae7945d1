// Reading the input's packets and receiving the codec's pictures, for every stream; a raw
// stream's packets and pictures get the times of their place in it.
#include <cinttypes>
#include <utility>
#include <vector>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/FFSideReader.h"

namespace {

// After a seek to a key frame, the packets read before its own: a piece of the packet before it
// where the container's blocks do not start with pictures.
constexpr int kPacketsBeforeKey = 8;
// Video packets read ahead at most for a stated time: a group of pictures of 10 s at 60 frames a
// second and more. Without one by then the stream states none, and its pictures go on as they come.
constexpr int kVideoPacketsReadAhead = 1024;

}  // namespace

void TFFDecoder::TPacketFree::operator()(AVPacket* packet) const {
  AVCodecLib.av_packet_free(&packet);
}

int TFFDecoder::ReadPacket() {
  if (!packetsAhead_.empty()) {
    AVPacket* next = packetsAhead_.front().release();
    packetsAhead_.pop_front();
    std::swap(packet_, next);
    AVCodecLib.av_packet_free(&next);
    return 0;
  }
  if (readAheadEnd_ < 0) return std::exchange(readAheadEnd_, 0);
  const int answer = ReadInputPacket(packet_);
  // The first video packet since a seek: some muxers state no time on a stream's first packets.
  const int video = currentVideoStream_ >= 0 ? currentVideoStream_ : FirstVideoStream();
  if (answer < 0 || packet_->stream_index != video || videoPacketRead_) return answer;
  videoPacketRead_ = true;
  if (video != untimedStream_ && packet_->pts == AV_NOPTS_VALUE && packet_->dts == AV_NOPTS_VALUE)
    ReadAheadToStamp();
  return answer;
}

void TFFDecoder::ReadAheadToStamp() {
  const int video = packet_->stream_index;
  const AVPacket* stamped = nullptr;
  for (int videoPackets = 1; !stamped && videoPackets < kVideoPacketsReadAhead;) {
    std::unique_ptr<AVPacket, TPacketFree> next(AVCodecLib.av_packet_alloc());
    if (!next) return;  // the packets go on as they are
    const int answer = ReadInputPacket(next.get());
    if (answer < 0) {
      readAheadEnd_ = answer;
      return;
    }
    if (next->stream_index == video) {
      ++videoPackets;
      if (next->pts != AV_NOPTS_VALUE || next->dts != AV_NOPTS_VALUE) stamped = next.get();
    }
    packetsAhead_.push_back(std::move(next));
  }
  if (!stamped) return;
  // A program or transport stream whose first I- and P-pictures carry no stamp (the ffmpeg tool's
  // DVD muxers): the libraries give them, at the open, the decoding times counted back from the
  // first stated one, and so does every seek here. Elsewhere (Matroska cut with its first frames
  // before 0) the libraries leave them without.
  if (!SearchedByStamps() || !StampBackFrom(*stamped)) cutBeforeStart_ = true;
}

bool TFFDecoder::StampBackFrom(const AVPacket& stamped) {
  if (stamped.dts == AV_NOPTS_VALUE) return false;
  const AVStream* stream = formatContext_->streams[stamped.stream_index];
  const TFrameRate rate = StreamFrameRate(stream);
  const std::int64_t frameTicks =
      rate.Num > 0 && rate.Den > 0
          ? AVUtilLib.av_rescale_q(1, AVRational{rate.Den, rate.Num}, stream->time_base)
          : 0;
  // packet_ first, then those read ahead, up to the stamped one.
  std::vector<AVPacket*> unstamped{packet_};
  for (const auto& packet : packetsAhead_) {
    if (packet.get() == &stamped) break;
    if (packet->stream_index == stamped.stream_index) unstamped.push_back(packet.get());
  }
  for (const AVPacket* packet : unstamped)
    if (packet->duration <= 0 && frameTicks <= 0) return false;
  std::int64_t dts = stamped.dts;
  for (auto packet = unstamped.rbegin(); packet != unstamped.rend(); ++packet) {
    dts -= (*packet)->duration > 0 ? (*packet)->duration : frameTicks;
    (*packet)->dts = dts;
  }
  return true;
}

void TFFDecoder::ForgetReadAhead() {
  startAside_.reset();  // puts the input back where it waits
  startAsideEnd_ = -1;
  packetsAhead_.clear();
  readAheadEnd_ = 0;
  videoPacketRead_ = false;
  cutBeforeStart_ = false;
  timedPictureReceived_ = false;
}

int TFFDecoder::ReadInputPacket(AVPacket* packet) {
  if (startAside_) {
    AVPacket* aside = startAside_->Next();
    // Packets whose place is not known (all but the first of a lace) come with the one before.
    if (aside && aside->pos < startAsideEnd_) {
      AVCodecLib.av_packet_move_ref(packet, aside);
      return 0;
    }
    startAside_.reset();
    // The input waits at the index's first entry, where the packets read aside end; ended before
    // it, their reading failed.
    if (!aside) return AVERROR(EIO);
  }
  for (int passed = 0;;) {
    // After a read that failed, the demuxer may go on from the bytes after those lost: the packet
    // it gave may lack them, and the pictures after it their references. No packet is given
    // until the decoder starts afresh.
    if (const int lost = LostRead()) return lost;
    const int answer = AVFormatLib.av_read_frame(formatContext_, packet);
    if (answer >= 0 && LostRead()) {
      AVCodecLib.av_packet_unref(packet);
      continue;
    }
    if (answer < 0 || packet->stream_index != untimedStream_) return answer;
    if (untimedAwaited_ >= 0) {
      const TUntimedKey& key = untimed_->keys[untimedAwaited_];
      if (!(packet->flags & AV_PKT_FLAG_KEY) || packet->size != key.size) {
        AVCodecLib.av_packet_unref(packet);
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
    packet->pts = AV_NOPTS_VALUE;
    packet->dts = untimedPacket_ < 0 ? AV_NOPTS_VALUE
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
  if (picture->best_effort_timestamp != AV_NOPTS_VALUE) timedPictureReceived_ = true;
  return answer;
}

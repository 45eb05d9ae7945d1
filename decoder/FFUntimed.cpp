#include "decoder/FFUntimed.h"

#include <algorithm>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/FFSideReader.h"

namespace {

// Video packets looked at for a time of their own before a stream counts as untimed.
constexpr int kPacketsLookedAt = 32;
// Pictures a stretch decodes past the key picture before the codec is drained, and more for each
// picture the codec may hold back to put them in showing order: drained early, the H.264 codec
// loses pictures it decoded before it showed the key picture, which a decode that goes on shows.
constexpr std::int64_t kPicturesAfterKey = 4;
constexpr std::int64_t kPicturesPerDelay = 8;
// Packets a stretch decodes at most past those it must.
constexpr std::int64_t kStretchLimit = 1024;

// The first video stream when its packets, read from the file by a demuxer that neither parses
// them nor fills in what they lack, carry no times; -1 for others. Raw elementary streams and
// program streams muxed without times give none; a parser may make some up, but not ones that
// hold after a seek.
int UntimedVideoStream(AVFormatContext* context, std::int64_t size) {
  int video = -1;
  for (unsigned i = 0; i < context->nb_streams && video < 0; ++i) {
    const AVStream* stream = context->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      video = static_cast<int>(i);
  }
  if (video < 0) return -1;
  TSideReader reader(context, size, size, size, 2 * size + TSideReader::kBufferSize,
                     AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_NOPARSE);
  if (!reader.Opened()) return -1;
  int seen = 0;
  while (seen < kPacketsLookedAt) {
    const AVPacket* packet = reader.Next();
    if (!packet) break;
    if (packet->stream_index != video) continue;
    if (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE) return -1;
    ++seen;
  }
  return seen > 0 ? video : -1;
}

// A codec of its own for the stream, freed with it.
class TOwnCodec {
 public:
  explicit TOwnCodec(const AVStream* stream) {
    const AVCodec* decoder = AVCodecLib.avcodec_find_decoder(stream->codecpar->codec_id);
    frame_ = AVUtilLib.av_frame_alloc();
    if (!decoder || !frame_) return;
    codec_ = AVCodecLib.avcodec_alloc_context3(decoder);
    if (!codec_ || AVCodecLib.avcodec_parameters_to_context(codec_, stream->codecpar) < 0) return;
    codec_->pkt_timebase = stream->time_base;
    codec_->thread_count = 0;  // as many as the machine has
    TCodecLock lock;
    opened_ = AVCodecLib.avcodec_open2(codec_, decoder, nullptr) >= 0;
  }
  ~TOwnCodec() {
    AVUtilLib.av_frame_free(&frame_);
    TCodecLock lock;
    AVCodecLib.avcodec_free_context(&codec_);
  }
  TOwnCodec(const TOwnCodec&) = delete;
  TOwnCodec& operator=(const TOwnCodec&) = delete;

  bool Opened() const { return opened_; }
  AVCodecContext* Codec() const { return codec_; }
  AVFrame* Frame() const { return frame_; }

 private:
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  bool opened_ = false;
};

// The packets at the start that a decode from the start turns into no picture, found by decoding
// from the start to a little past the first key frame; 0 where the codec does not tell.
std::int64_t SkippedAtStart(AVFormatContext* context, int video, std::int64_t size,
                            std::int64_t firstKey) {
  TOwnCodec own(context->streams[video]);
  if (!own.Opened()) return 0;
  TSideReader reader(context, size, size, size, 2 * size + TSideReader::kBufferSize);
  if (!reader.Opened()) return 0;
  const TStretch decoded = DecodeStretch(own.Codec(), own.Frame(), firstKey, [&]() -> AVPacket* {
    while (AVPacket* packet = reader.Next())
      if (packet->stream_index == video) return packet;
    return nullptr;
  });
  return decoded.whole && !decoded.error ? decoded.sent - decoded.shown : 0;
}

}  // namespace

std::unique_ptr<TUntimedIndex> IndexUntimedStream(AVFormatContext* context) {
  // A duration the libraries reckoned from a stated bit rate (raw MPEG-1 and MPEG-2 video, as
  // VCD and broadcast tools write it) is a guess too.
  if ((context->duration != AV_NOPTS_VALUE &&
       context->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) ||
      !TSideReader::CanRead(context))
    return nullptr;
  const std::int64_t size = AVFormatLib.avio_size(context->pb);
  if (size <= 0) return nullptr;
  const int video = UntimedVideoStream(context, size);
  if (video < 0) return nullptr;

  auto index = std::make_unique<TUntimedIndex>();
  index->stream = video;
  // Where each key packet starts by the packets' sizes, beside where the demuxer says it does.
  std::vector<std::int64_t> starts;
  std::int64_t bytes = 0;
  {
    TSideReader reader(context, size, size, size, 2 * size + TSideReader::kBufferSize);
    if (!reader.Opened()) return nullptr;
    while (const AVPacket* packet = reader.Next()) {
      if (packet->stream_index != video) continue;
      if (packet->flags & AV_PKT_FLAG_KEY) {
        index->keys.push_back({packet->pos, index->packets, packet->size});
        starts.push_back(bytes);
      }
      bytes += packet->size;
      ++index->packets;
    }
  }
  if (index->packets == 0) return nullptr;
  // Where the stream's packets hold every byte of the file, each starts where those before it
  // end; the image pipes tell only the block of the file a picture starts in.
  if (bytes == size)
    for (std::size_t k = 0; k < starts.size(); ++k) index->keys[k].pos = starts[k];
  std::erase_if(index->keys, [](const TUntimedKey& key) { return key.pos < 0; });
  if (!index->keys.empty() && index->packets > 1)
    index->skipped = SkippedAtStart(context, video, size, index->keys.front().packet);

  AVStream* stream = context->streams[video];
  // A parser's times hold no more than the rest: the frames' times count from 0. The average rate
  // the library reckoned from the times it made up gives way to the rate the codec states (a
  // stream cut off mid-way makes it up from its first pictures, which have none).
  stream->start_time = AV_NOPTS_VALUE;
  if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
    stream->avg_frame_rate = stream->r_frame_rate;
  stream->duration = UntimedFrameTime(stream, index->Frames());
  context->duration = AVUtilLib.av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
  return index;
}

std::int64_t UntimedFrameTime(const AVStream* stream, std::int64_t index) {
  const TFrameRate rate = StreamFrameRate(stream);
  const AVRational period =
      rate.Num > 0 && rate.Den > 0 ? AVRational{rate.Den, rate.Num} : AVRational{1, 25};
  return AVUtilLib.av_rescale_q(index, period, stream->time_base);
}

TStretch DecodeStretch(AVCodecContext* codec, AVFrame* frame, std::int64_t before,
                       const std::function<AVPacket*()>& next) {
  TStretch stretch;
  const std::int64_t margin =
      kPicturesAfterKey + kPicturesPerDelay * std::max(codec->has_b_frames, 0);
  // Pictures shown after the key picture, or after the first where none is marked key.
  auto after = [&] { return stretch.shown - std::max<std::int64_t>(stretch.keyAt, 0) - 1; };
  // Takes the pictures the codec has ready; a shortage of memory ends the stretch.
  auto receive = [&] {
    for (;;) {
      const int answer = AVCodecLib.avcodec_receive_frame(codec, frame);
      if (answer == AVERROR(EAGAIN) || answer == AVERROR_EOF) return true;
      if (answer == AVERROR(ENOMEM)) {
        stretch.error = answer;
        return false;
      }
      if (answer < 0) continue;  // a picture that failed to decode, as in any decode
      if (stretch.keyAt < 0 && frame->key_frame) stretch.keyAt = stretch.shown;
      ++stretch.shown;
      AVUtilLib.av_frame_unref(frame);
    }
  };
  bool ended = false;
  while (stretch.sent < before || (after() < margin && stretch.sent < before + kStretchLimit)) {
    AVPacket* packet = next();
    if (!packet) {
      ended = true;
      break;
    }
    int answer;
    while ((answer = AVCodecLib.avcodec_send_packet(codec, packet)) == AVERROR(EAGAIN))
      if (!receive()) break;
    if (answer == AVERROR(ENOMEM)) stretch.error = answer;
    if (stretch.error) break;
    // A packet that does not decode counts too: it gives no picture in any decode.
    ++stretch.sent;
    if (!receive()) break;
  }
  stretch.whole = !stretch.error && (ended || after() >= margin);
  if (!stretch.error) {
    AVCodecLib.avcodec_send_packet(codec, nullptr);
    receive();
  }
  AVCodecLib.avcodec_flush_buffers(codec);
  return stretch;
}

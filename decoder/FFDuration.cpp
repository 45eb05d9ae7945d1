#include "decoder/FFDuration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/UnicodeProtocol.h"

namespace {

constexpr AVRational microseconds{1, 1000000};

// The tail read starts small and grows fourfold: the last packet lies in the last cluster or so,
// and a tail this long without one is not worth reading further.
constexpr std::int64_t kFirstTail = 1 << 20;
constexpr std::int64_t kLastTail = 64 << 20;
constexpr int kBufferSize = 1 << 16;
// A stated duration more than this away from the packets' end was written before the packets were.
constexpr std::int64_t kStatedSlack = 1000000;

// How long a video packet that states no length of its own lasts: a frame at the rate the open
// found for its stream, the stream of the open context with the same id. 0 where none is known.
std::int64_t FrameLength(const AVFormatContext* main, const AVStream* side) {
  if (side->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  for (unsigned i = 0; i < main->nb_streams; ++i) {
    const AVStream* stream = main->streams[i];
    if (stream->id != side->id || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const TFrameRate rate = StreamFrameRate(stream);
    if (rate.Num <= 0 || rate.Den <= 0) return 0;
    return AVUtilLib.av_rescale_q(1, AVRational{rate.Den, rate.Num}, side->time_base);
  }
  return 0;
}

// A second demuxer over the input of an open context. It sees the file's header and then, at
// once, its tail: the bytes between are left out of its input rather than sought past, since a
// demuxer that finds no element where it lands goes back to the last element it knew, which
// after a seek would be near the start. Its input ends at the file's size when the search began
// (a recording still running grows) and after a budget of bytes. The context's input goes back
// where it was when this ends.
class TSideReader {
 public:
  // The header is the first `headerEnd` bytes; the tail starts at byte `from` (the header's end
  // for the whole file).
  TSideReader(AVFormatContext* main, std::int64_t size, std::int64_t headerEnd, std::int64_t from,
              std::int64_t budget)
      : main_(main),
        under_(main->pb),
        headerEnd_(headerEnd),
        skipped_(std::max<std::int64_t>(from - headerEnd, 0)),
        end_(size - skipped_),
        left_(budget) {
    saved_ = AVFormatLib.avio_seek(under_, 0, SEEK_CUR);
    savedEof_ = under_->eof_reached;
    savedError_ = under_->error;
    if (saved_ < 0) return;
    auto* buffer = static_cast<std::uint8_t*>(AVUtilLib.av_malloc(kBufferSize));
    if (!buffer) return;
    io_ = AVFormatLib.avio_alloc_context(buffer, kBufferSize, 0, this, Read, nullptr, Seek);
    if (!io_) {
      AVUtilLib.av_free(buffer);
      return;
    }
    context_ = AVFormatLib.avformat_alloc_context();
    packet_ = AVCodecLib.av_packet_alloc();
    if (!context_ || !packet_) return;
    context_->pb = io_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure the library frees the context and clears the pointer.
    if (AVFormatLib.avformat_open_input(&context_, main->url, main->iformat, nullptr) < 0)
      context_ = nullptr;
  }
  ~TSideReader() {
    AVCodecLib.av_packet_free(&packet_);
    if (context_) AVFormatLib.avformat_close_input(&context_);  // leaves its input open
    CloseUnicodeIO(io_);
    if (saved_ >= 0) AVFormatLib.avio_seek(under_, saved_, SEEK_SET);
    under_->eof_reached = savedEof_;
    under_->error = savedError_;
  }
  TSideReader(const TSideReader&) = delete;
  TSideReader& operator=(const TSideReader&) = delete;

  bool Opened() const { return context_ && packet_; }
  // Where the demuxer's header reading ended.
  std::int64_t Position() const { return AVFormatLib.avio_seek(io_, 0, SEEK_CUR); }

  // The latest end of an audio or video packet of the tail, in microseconds; NoTimeStamp when
  // none. A picture ends where the next would start: the last one is shown until then.
  std::int64_t LastEnd() {
    std::int64_t last = NoTimeStamp;
    while (AVFormatLib.av_read_frame(context_, packet_) >= 0) {
      const AVStream* stream = context_->streams[packet_->stream_index];
      const AVMediaType type = stream->codecpar->codec_type;
      const std::int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
          !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && time != AV_NOPTS_VALUE &&
          (skipped_ == 0 || packet_->pos >= headerEnd_)) {
        const std::int64_t length =
            packet_->duration > 0 ? packet_->duration : FrameLength(main_, stream);
        const std::int64_t end = time + length;
        last = std::max(last, AVUtilLib.av_rescale_q(end, stream->time_base, microseconds));
      }
      AVCodecLib.av_packet_unref(packet_);
    }
    return last;
  }

  // The packets of a stream.
  std::int64_t Count(int stream) {
    std::int64_t count = 0;
    while (AVFormatLib.av_read_frame(context_, packet_) >= 0) {
      count += packet_->stream_index == stream;
      AVCodecLib.av_packet_unref(packet_);
    }
    return count;
  }

 private:
  static int Read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<TSideReader*>(opaque);
    // Up to the header's end, or up to the input's end from the tail on.
    const std::int64_t stop = self->position_ < self->headerEnd_ ? self->headerEnd_ : self->end_;
    const std::int64_t count = std::min({std::int64_t{size}, stop - self->position_, self->left_});
    if (count <= 0) return AVERROR_EOF;
    const std::int64_t at =
        self->position_ < self->headerEnd_ ? self->position_ : self->position_ + self->skipped_;
    if (AVFormatLib.avio_seek(self->under_, at, SEEK_SET) < 0) return AVERROR_EOF;
    const int read = AVFormatLib.avio_read(self->under_, buffer, static_cast<int>(count));
    if (read <= 0) return AVERROR_EOF;
    self->position_ += read;
    self->left_ -= read;
    return read;
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<TSideReader*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->end_;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += self->position_;
        break;
      case SEEK_END:
        offset += self->end_;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position_ = offset;
    return offset;
  }

  const AVFormatContext* main_;
  AVIOContext* under_;
  std::int64_t headerEnd_;
  std::int64_t skipped_;  // the bytes between the header and the tail
  std::int64_t end_;      // of the input this reader sees
  std::int64_t left_;
  std::int64_t position_ = 0;  // in the input this reader sees
  std::int64_t saved_ = -1;
  int savedEof_ = 0, savedError_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
};

// Whether the input can be read a second time by a reader of its own.
bool Rereadable(const AVFormatContext* context) {
  return context->pb && (context->pb->seekable & AVIO_SEEKABLE_NORMAL) && context->iformat &&
         !(context->iformat->flags & AVFMT_NOFILE);
}

// FLV's onMetaData states the duration a recorder means to write, before the packets.
bool StatesDurationAhead(const AVFormatContext* context) {
  const char* name = context->iformat ? context->iformat->name : nullptr;
  return name && (std::strcmp(name, "flv") == 0 || std::strcmp(name, "live_flv") == 0);
}

// The frames of an untimed stream, counted from its packets, one picture each, without
// decoding them: 0 when none are found or the input cannot be read twice.
std::int64_t CountFrames(AVFormatContext* context, int stream) {
  if (!Rereadable(context)) return 0;
  const std::int64_t size = AVFormatLib.avio_size(context->pb);
  if (size <= 0) return 0;
  TSideReader reader(context, size, size, size, 2 * size + kBufferSize);
  return reader.Opened() ? reader.Count(stream) : 0;
}

}  // namespace

std::int64_t FindDuration(AVFormatContext* context) {
  // Only an input that seeks can be read twice; a format that makes up its packets' times has
  // no last time to find.
  if (!Rereadable(context) || (context->iformat->flags & AVFMT_NOTIMESTAMPS)) return NoTimeStamp;
  const std::int64_t size = AVFormatLib.avio_size(context->pb);
  if (size <= 0) return NoTimeStamp;
  std::int64_t headerEnd = 0;
  {
    // Attachments such as fonts may make a header of any length; the open has read it already,
    // so it ends before where the open's reading got to, give or take a tail's length.
    const std::int64_t opened = AVFormatLib.avio_seek(context->pb, 0, SEEK_CUR);
    TSideReader header(context, size, size, size, std::max<std::int64_t>(opened, 0) + kLastTail);
    if (!header.Opened()) return NoTimeStamp;
    headerEnd = header.Position();
  }
  const std::int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  for (std::int64_t tail = kFirstTail; tail <= kLastTail; tail *= 4) {
    const bool whole = size - headerEnd <= tail;
    const std::int64_t from = whole ? headerEnd : size - tail;
    // The demuxer may go back to the header's end once for each element it fails to find.
    TSideReader reader(context, size, headerEnd, from, 2 * (headerEnd + tail) + kBufferSize);
    if (!reader.Opened()) return NoTimeStamp;
    const std::int64_t end = reader.LastEnd();
    if (end != NoTimeStamp) return end > start ? end - start : NoTimeStamp;
    if (whole) return NoTimeStamp;
  }
  return NoTimeStamp;
}

void MendDuration(AVFormatContext* context) {
  if (context->duration == AV_NOPTS_VALUE) {
    const int raw = UntimedVideoStream(context);
    if (raw < 0) {
      context->duration = FindDuration(context);
      return;
    }
    AVStream* stream = context->streams[raw];
    const std::int64_t frames = CountFrames(context, raw);
    if (frames <= 0) return;
    stream->duration = UntimedFrameTime(stream, frames);
    context->duration = AVUtilLib.av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
    return;
  }
  // Other containers state what their index or their packets show; the search costs them a
  // second reading of the header.
  if (!StatesDurationAhead(context)) return;
  const std::int64_t end = FindDuration(context);
  // Far from the packets' end either way; compared so that no stated value overflows.
  if (end == NoTimeStamp ||
      (context->duration > end - kStatedSlack && context->duration < end + kStatedSlack))
    return;
  context->duration = end;
  // A stream's duration, where the libraries gave one, came from the same statement.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (stream->duration != AV_NOPTS_VALUE)
      stream->duration = AVUtilLib.av_rescale_q(end, AV_TIME_BASE_Q, stream->time_base);
  }
}

int UntimedVideoStream(const AVFormatContext* context) {
  // The demuxers of raw H.264 and HEVC give the packets no times for want of a showing order.
  const char* name = context->iformat ? context->iformat->name : nullptr;
  if (!name || (std::strcmp(name, "h264") != 0 && std::strcmp(name, "hevc") != 0)) return -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* codec = context->streams[i]->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO &&
        (codec->codec_id == AV_CODEC_ID_H264 || codec->codec_id == AV_CODEC_ID_HEVC))
      return static_cast<int>(i);
  }
  return -1;
}

std::int64_t UntimedFrameTime(const AVStream* stream, std::int64_t index) {
  const TFrameRate rate = StreamFrameRate(stream);
  const AVRational period =
      rate.Num > 0 && rate.Den > 0 ? AVRational{rate.Den, rate.Num} : AVRational{1, 25};
  return AVUtilLib.av_rescale_q(index, period, stream->time_base);
}

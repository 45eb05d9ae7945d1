#include "decoder/FFSideReader.h"

#include <algorithm>
#include <cstdio>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/UnicodeProtocol.h"

namespace {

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

}  // namespace

bool TSideReader::CanRead(const AVFormatContext* context) {
  return context->pb && (context->pb->seekable & AVIO_SEEKABLE_NORMAL) && context->iformat &&
         !(context->iformat->flags & AVFMT_NOFILE);
}

TSideReader::TSideReader(AVFormatContext* main, std::int64_t size, std::int64_t headerEnd,
                         std::int64_t from, std::int64_t budget, int flags)
    : main_(main),
      under_(main->pb),
      headerEnd_(headerEnd),
      skipped_(std::max<std::int64_t>(from - headerEnd, 0)),
      end_(size - skipped_),
      left_(budget) {
  saved_ = AVFormatLib.avio_seek(under_, 0, SEEK_CUR);
  savedEof_ = under_->eof_reached;
  savedError_ = under_->error;
  under_->error = 0;  // so that a read of its own that fails shows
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
  context_->flags |= AVFMT_FLAG_CUSTOM_IO | flags;
  // On failure the library frees the context and clears the pointer.
  if (AVFormatLib.avformat_open_input(&context_, main->url, main->iformat, nullptr) < 0)
    context_ = nullptr;
}

TSideReader::~TSideReader() {
  AVCodecLib.av_packet_free(&packet_);
  if (context_) AVFormatLib.avformat_close_input(&context_);  // leaves its input open
  CloseUnicodeIO(io_);
  if (saved_ >= 0) AVFormatLib.avio_seek(under_, saved_, SEEK_SET);
  under_->eof_reached = savedEof_;
  // A read that failed is the input's too: what this reader found lacks the bytes lost.
  under_->error = failure_ ? failure_ : savedError_;
}

std::int64_t TSideReader::Position() const {
  return AVFormatLib.avio_seek(io_, 0, SEEK_CUR);
}

AVPacket* TSideReader::Next() {
  AVCodecLib.av_packet_unref(packet_);
  return AVFormatLib.av_read_frame(context_, packet_) >= 0 ? packet_ : nullptr;
}

std::int64_t TSideReader::LastEnd() {
  std::int64_t last = NoTimeStamp;
  while (const AVPacket* packet = Next()) {
    const AVStream* stream = context_->streams[packet->stream_index];
    const AVMediaType type = stream->codecpar->codec_type;
    const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && time != AV_NOPTS_VALUE &&
        (skipped_ == 0 || packet->pos >= headerEnd_)) {
      const std::int64_t length =
          packet->duration > 0 ? packet->duration : FrameLength(main_, stream);
      const std::int64_t end = time + length;
      last = std::max(last, AVUtilLib.av_rescale_q(end, stream->time_base, kMicrosecondBase));
    }
  }
  return last;
}

int TSideReader::Read(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<TSideReader*>(opaque);
  // After a failed read nothing more: the demuxer would go on past the bytes lost.
  if (self->failure_) return self->failure_;
  // Up to the header's end, or up to the input's end from the tail on.
  const std::int64_t stop = self->position_ < self->headerEnd_ ? self->headerEnd_ : self->end_;
  const std::int64_t count = std::min({std::int64_t{size}, stop - self->position_, self->left_});
  if (count <= 0) return AVERROR_EOF;
  const std::int64_t at =
      self->position_ < self->headerEnd_ ? self->position_ : self->position_ + self->skipped_;
  if (AVFormatLib.avio_seek(self->under_, at, SEEK_SET) < 0) return AVERROR_EOF;
  const int read = AVFormatLib.avio_read(self->under_, buffer, static_cast<int>(count));
  if (const int failure = InputFailure(self->under_)) {
    self->failure_ = failure;
    return failure;
  }
  if (read <= 0) return AVERROR_EOF;
  self->position_ += read;
  self->left_ -= read;
  return read;
}

std::int64_t TSideReader::Seek(void* opaque, std::int64_t offset, int whence) {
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

// Seeking: to the key frame at or before a time, or to the start.
#include <algorithm>
#include <cinttypes>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

namespace {

constexpr AVRational microseconds{1, 1000000};

// A seek whose landing fails this often goes to the start and decodes forward from there.
constexpr int kSeekTries = 4;

}  // namespace

bool TFFDecoder::CanSeek() {
  if (!CheckOwnedFile()) return false;
  if (IsStillImage()) {
    ReportLog(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

bool TFFDecoder::Seek(TSeekFlags flags, std::int64_t position) {
  movedSinceOpen_ = true;
  if (!CanSeek() || !AllocateFrames()) return false;
  AVIOContext* input = formatContext_->pb;
  if (input)
    ReportLogFmt(AV_LOG_DEBUG, "current position %" PRId64 " bytes",
                 AVFormatLib.avio_seek(input, 0, SEEK_CUR));
  std::int64_t target = std::max<std::int64_t>(position, 0);
  bool byBytes = flags & sfByte;
  if (!byBytes) {
    if (seekStream_ >= 0)
      target = AVUtilLib.av_rescale_q(target, microseconds,
                                      formatContext_->streams[seekStream_]->time_base);
    if (startTime_ > 0) target += startTime_;
  }
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  ForgetShortage();
  draining_ = false;
  endOfStream_ = false;
  ForgetReading();
  jumpedFor_ = NoTimeStamp;
  ResetVideoFrame();

  int libraryFlags = flags & 0x0F;
  int result;
  if (position > 0 && byBytes) {
    result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, target, libraryFlags);
  } else if (position > 0) {
    result = SeekKeyFrameBefore(target, libraryFlags);
    // Forward only when no key frame lies at or before the target.
    if (result < 0)
      result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, target,
                                         libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  } else {
    result = SeekToStart(libraryFlags, position);
  }
  if (result < 0) {
    if (byBytes)
      ReportLogFmt(AV_LOG_ERROR, "could not seek to position %" PRId64 " bytes", position);
    else
      ReportLogFmt(AV_LOG_ERROR, "could not seek to position %0.3f seconds", position / 1e6);
    return false;
  }
  if (input) {
    ReportLogFmt(AV_LOG_DEBUG, "seek to position %" PRId64 " bytes",
                 AVFormatLib.avio_seek(input, 0, SEEK_CUR));
    if (AVFormatLib.avio_feof(input)) {
      ReportLog(AV_LOG_INFO, "stream eof reached.");
      endOfStream_ = true;
      return false;
    }
  }
  if (position > 0 && !byBytes) ExpectSeekLanding(position, target, libraryFlags);
  return true;
}

int TFFDecoder::SeekToStart(int libraryFlags, std::int64_t position) {
  int result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, 0,
                                         libraryFlags | AVSEEK_FLAG_BACKWARD);
  if (result < 0)
    result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, position,
                                       libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  return result;
}

std::int64_t TFFDecoder::PeekKeyPacketTime() {
  // A key packet without a time, or none within a long stretch, cannot be judged: take the
  // position as it is (INT64_MIN) rather than read on.
  for (int count = 0; count < 20000; ++count) {
    if (AVFormatLib.av_read_frame(formatContext_, packet_) < 0) return INT64_MAX;
    std::int64_t time = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    bool key = packet_->stream_index == seekStream_ && (packet_->flags & AV_PKT_FLAG_KEY);
    AVCodecLib.av_packet_unref(packet_);
    if (key) return time == AV_NOPTS_VALUE ? INT64_MIN : time;
  }
  return INT64_MIN;
}

int TFFDecoder::SeekKeyFrameBefore(std::int64_t target, int libraryFlags) {
  // Containers without an index (transport and program streams) land on any packet at or before
  // the target, possibly past the key frame the pictures up to the target need, or after the
  // last one. Look at the first key packet from there and step back until it is not too late.
  auto seekAt = [&](std::int64_t at) {
    return AVFormatLib.avformat_seek_file(formatContext_, seekStream_, INT64_MIN, at, at,
                                          libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  };
  std::int64_t floor = std::max<std::int64_t>(startTime_, 0);
  std::int64_t step = SeekStreamSecond();
  std::int64_t at = target;
  int result = seekAt(at);
  for (int attempt = 0; result >= 0 && attempt < 8; ++attempt) {
    bool found = PeekKeyPacketTime() <= target;
    if (!found) {
      if (at <= floor) return SeekToStart(libraryFlags, 0);
      at = std::max(at - step, floor);
      step *= 2;
    }
    // Also takes back the packets looked at.
    result = seekAt(at);
    if (found) break;
  }
  return result;
}

std::int64_t TFFDecoder::SeekStreamSecond() const {
  return seekStream_ >= 0 ? AVUtilLib.av_rescale_q(1000000, microseconds,
                                                   formatContext_->streams[seekStream_]->time_base)
                          : 1000000;
}

void TFFDecoder::ExpectSeekLanding(std::int64_t position, std::int64_t at, int libraryFlags) {
  // A key frame mark does not make a picture whole: a recovery point of intra refresh gives
  // whole pictures only a refresh or more later, a key frame shown after the frames decoded after
  // it leaves those without their references, and some muxers mark every frame. The pictures are
  // judged as they come, on the stream the seek went by.
  if (seekStream_ < 0 || SelectVideoStream(-1) != seekStream_ || IsStillImage()) return;
  landing_.active = true;
  landing_.seek = true;
  landing_.target = FirstStampAt(position);
  landing_.tries = 0;
  landing_.at = at;
  landing_.step = SeekStreamSecond();
  landing_.landedAt = NoTimeStamp;
  landing_.libraryFlags = libraryFlags;
}

bool TFFDecoder::Whole(const AVFrame* picture) const {
  if ((picture->flags & AV_FRAME_FLAG_CORRUPT) || picture->decode_error_flags) return false;
  // H.264 marks its recovery points key, and counts the pictures after one recovered well before
  // their references are whole (intra refresh): only an intra picture starts whole there.
  if (videoCodecContext_ && videoCodecContext_->codec_id == AV_CODEC_ID_H264)
    return picture->pict_type == AV_PICTURE_TYPE_I;
  return picture->key_frame || picture->pict_type == AV_PICTURE_TYPE_I;
}

TFFDecoder::TLanding TFFDecoder::LandSeek(const AVFrame* picture) {
  const std::int64_t stamp = picture->best_effort_timestamp;
  const bool whole = Whole(picture);
  // Without a time there is nothing to judge by: the picture is taken as it comes.
  if (stamp == AV_NOPTS_VALUE || (whole && stamp <= landing_.target)) {
    landing_.active = false;
    return TLanding::Taken;
  }
  // A picture without its references before the target: a whole one may still come in time.
  if (!whole && stamp < landing_.target) return TLanding::Dropped;
  return SeekFurtherBack() ? TLanding::Redirected : TLanding::Failed;
}

bool TFFDecoder::SeekFurtherBack() {
  const std::int64_t floor = std::max<std::int64_t>(startTime_, 0);
  auto saved = landing_;
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  draining_ = false;
  endOfStream_ = false;
  ForgetReading();
  if (++saved.tries <= kSeekTries && saved.at > floor) {
    // Before the key frame it landed on, so the next landing is another one.
    std::int64_t at = saved.at - saved.step;
    if (saved.landedAt != NoTimeStamp) at = std::min(at, saved.landedAt - 1);
    saved.at = std::max(at, floor);
    saved.step *= 2;
    saved.landedAt = NoTimeStamp;
    DefaultLogger()->LogFmt(this, TLogLevel::llDebug,
                            "seek landed past its target; again from %" PRId64, saved.at);
    if (SeekKeyFrameBefore(saved.at, saved.libraryFlags) >= 0) {
      landing_ = saved;
      return true;
    }
  }
  // From the start every picture is what decoding gives.
  if (SeekToStart(saved.libraryFlags, 0) >= 0) return true;
  ReportLogFmt(AV_LOG_ERROR, "could not seek to position %0.3f seconds", 0.0);
  return false;
}

// Seeking: to the key frame at or before a time, or to the start.
#include <algorithm>
#include <cinttypes>
#include <limits>
#include <memory>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/FFSideReader.h"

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
  const bool byBytes = flags & sfByte;
  const std::int64_t target = byBytes ? std::max<std::int64_t>(position, 0) : SeekTarget(position);
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  ForgetShortage();
  wentBack_ = false;
  resumeAfter_ = NoTimeStamp;
  // Only the landing check lets the codec show what it would hold back.
  ShowAllPictures(false);
  draining_ = false;
  endOfStream_ = false;
  ForgetReading();
  jumpedFor_ = NoTimeStamp;
  ResetVideoFrame();

  const int libraryFlags = flags & 0x0F;
  // A read that failed before is no matter from here on.
  ForgetLostRead();
  int result = SeekInput(byBytes, position, target, libraryFlags);
  if (LostRead()) {
    // A read of the search failed: it went on from the bytes after the lost ones, or stopped
    // short. Once more afresh.
    DefaultLogger()->LogFmt(this, TLogLevel::llWarning, "%s; the seek searches again",
                            AVErrorMessage("read", LostRead()).c_str());
    ForgetLostRead();
    ForgetReading();
    result = SeekInput(byBytes, position, target, libraryFlags);
  }
  // A read of the search that failed again is no end of the video, nor a place that cannot be
  // sought.
  if (LostRead() && NoteReadFailure(AVERROR_EOF, input)) return false;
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

std::int64_t TFFDecoder::SeekTarget(std::int64_t position) const {
  std::int64_t target = std::max<std::int64_t>(position, 0);
  if (seekStream_ >= 0)
    target = AVUtilLib.av_rescale_q(target, kMicrosecondBase,
                                    formatContext_->streams[seekStream_]->time_base);
  // Also below 0: a transport stream whose clock wraps starts there, as the demuxer unwraps its
  // stamps from the first one on.
  return target + startTime_;
}

int TFFDecoder::SeekInput(bool byBytes, std::int64_t position, std::int64_t at, int libraryFlags) {
  fromStart_ = false;
  if (position > 0 && byBytes) {
    const int result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, at, libraryFlags);
    // Where a raw stream's bytes lead to no frame of its index, its frames are not known.
    untimedFrames_ = untimedPacket_ = -1;
    untimedAwaited_ = -1;
    return result;
  }
  if (position <= 0) return SeekToStart(libraryFlags, position);
  const int result = SeekKeyFrameBefore(at, libraryFlags);
  // Forward only when no key frame lies at or before the target.
  if (result < 0 && untimedStream_ < 0)
    return AVFormatLib.av_seek_frame(formatContext_, seekStream_, at,
                                     libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  return result;
}

int TFFDecoder::SeekToStart(int libraryFlags, std::int64_t position) {
  fromStart_ = true;
  // From the start every picture is what decoding gives, and the codec holds back what it would.
  ShowAllPictures(false);
  RestartStampGuess(true);
  awaitingKeyPacket_ = false;
  ForgetReadAhead();
  if (untimedStream_ >= 0) return SeekUntimedStart();
  // Some muxers' decoding stamps go back near the start (GStreamer's program streams of H.264
  // with B-frames, recorders that copy the showing stamps over them), and a search by them lands
  // past the first key frame: the start is the first byte.
  if (SearchedByStamps()) {
    const int result = AVFormatLib.av_seek_frame(formatContext_, -1, 0, AVSEEK_FLAG_BYTE);
    if (result >= 0) return result;
  }
  // Before the first packet. Stamp 0 is, except where the start lies below it: where the clock
  // wrapped, 0 is the wrap, and a transport stream is searched by its decoding stamps, which
  // lie before the start by the pictures shown after ones decoded later.
  const std::int64_t first = startTime_ < 0 ? startTime_ - SeekStreamSecond() : 0;
  int result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, first,
                                         libraryFlags | AVSEEK_FLAG_BACKWARD);
  if (result < 0)
    result = AVFormatLib.av_seek_frame(formatContext_, seekStream_, position,
                                       libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  if (result >= 0) ReadStartAside();
  return result;
}

void TFFDecoder::ReadStartAside() {
  // Matroska cut after a key frame keeps the frames shown before the cut in its first cluster,
  // which its cues leave out: a seek to the start lands at the first cue, the demuxer passing over
  // the blocks before it, and even a seek by bytes goes on from there.
  if (seekStream_ < 0 || !TSideReader::CanRead(formatContext_)) return;
  AVStream* stream = formatContext_->streams[seekStream_];
  const AVIndexEntry* entry = AVFormatLib.avformat_index_get_entry_from_timestamp(
      stream, std::numeric_limits<std::int64_t>::min(), 0);
  if (!entry || stream->start_time == AV_NOPTS_VALUE || entry->timestamp <= stream->start_time ||
      entry->pos <= 0)
    return;
  // The entry is valid only until the next call on the stream.
  const std::int64_t at = entry->timestamp, end = entry->pos;
  const std::int64_t size = AVFormatLib.avio_size(formatContext_->pb);
  if (size <= end ||
      AVFormatLib.av_seek_frame(formatContext_, seekStream_, at, AVSEEK_FLAG_BACKWARD) < 0)
    return;
  auto aside = std::make_unique<TSideReader>(formatContext_, size, size, size,
                                             2 * end + TSideReader::kBufferSize);
  if (!aside->Opened() || aside->Context()->nb_streams != formatContext_->nb_streams) return;
  for (unsigned i = 0; i < formatContext_->nb_streams; ++i)
    if (aside->Context()->streams[i]->id != formatContext_->streams[i]->id) return;
  DefaultLogger()->LogFmt(this, TLogLevel::llDebug,
                          "the index starts at byte %" PRId64 ": the packets before it read aside",
                          end);
  startAside_ = std::move(aside);
  startAsideEnd_ = end;
}

std::int64_t TFFDecoder::PeekKeyPacketTime() {
  // A key packet without a time, or none within a long stretch, cannot be judged: take the
  // position as it is (INT64_MIN) rather than read on.
  for (int count = 0; count < 20000; ++count) {
    if (ReadPacket() < 0) return INT64_MAX;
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
  if (untimedStream_ >= 0 && untimedStream_ == seekStream_) {
    ForgetReadAhead();
    return SeekUntimedKeyBefore(target);
  }
  auto seekAt = [&](std::int64_t at) {
    ForgetReadAhead();
    return AVFormatLib.avformat_seek_file(formatContext_, seekStream_, INT64_MIN, at, at,
                                          libraryFlags & ~AVSEEK_FLAG_BACKWARD);
  };
  const std::int64_t floor = startTime_;
  std::int64_t step = SeekStreamSecond();
  std::int64_t at = target;
  int result = seekAt(at);
  for (int attempt = 0; result >= 0 && attempt < 8; ++attempt) {
    const std::int64_t key = PeekKeyPacketTime();
    bool found = key <= target;
    if (!found) {
      if (at <= floor) return SeekToStart(libraryFlags, 0);
      at = std::max(at - step, floor);
      step *= 2;
    }
    // Also takes back the packets looked at.
    result = seekAt(at);
    if (found) {
      // The packets before that key frame give pictures without their references, shown out of
      // order, which would also mislead the guess of the pictures' times.
      awaitingKeyPacket_ = result >= 0 && key != INT64_MIN;
      break;
    }
  }
  return result;
}

std::int64_t TFFDecoder::SeekStreamSecond() const {
  return seekStream_ >= 0 ? AVUtilLib.av_rescale_q(1000000, kMicrosecondBase,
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
  landing_.position = position;
  landing_.tries = 0;
  landing_.at = at;
  landing_.step = SeekStreamSecond();
  landing_.landedAt = NoTimeStamp;
  landing_.libraryFlags = libraryFlags;
  // The codec holds back the pictures after a recovery point until it counts two refreshes or
  // more; shown, the first one tells a recovery point without an intra picture at once.
  if (OpenVideoCodec(seekStream_)) ShowAllPictures(true);
}

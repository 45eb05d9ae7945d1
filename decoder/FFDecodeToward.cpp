// Decoding toward a time: the jump to a key frame that the stream's index shows on the way, and
// the pictures left out before the time.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

bool TFFDecoder::DecodeToward(std::int64_t t) {
  movedSinceOpen_ = true;  // it may jump, and leaves pictures out
  const int index = SelectVideoStream(-1);
  if (index < 0) return false;
  towardStamp_ = FirstStampAt(t);
  JumpAhead(towardStamp_);
  const bool decoded = DecodeNext(index);
  towardStamp_ = NoTimeStamp;
  return decoded;
}

std::int64_t TFFDecoder::FirstStampAt(std::int64_t t) const {
  // The stamp of the first frame that reaches t as the run judges it: step from an estimate
  // until its frame time just reaches t.
  const AVStream* stream = formatContext_->streams[currentVideoStream_];
  const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  const TTimeBase base = FrameTimeBase();
  auto reaches = [&](std::int64_t stamp) {
    return FrameReaches(AVUtilLib.av_rescale_q(stamp - start, stream->time_base, kMicrosecondBase),
                        t, base);
  };
  std::int64_t stamp = AVUtilLib.av_rescale_q(t, kMicrosecondBase, stream->time_base) + start;
  while (reaches(stamp)) --stamp;
  while (!reaches(stamp)) ++stamp;
  return stamp;
}

void TFFDecoder::JumpAhead(std::int64_t stamp) {
  // One jump for each target: a jump that lands no further than the decoding had come must not
  // be made again. A stream whose frames carry no times is not judged by its index.
  if (!IndexShowsKeyFrames() || stamp == jumpedFor_ || landing_.active || draining_ ||
      endOfStream_ || (pictureReady_ && framePTS_ == NoTimeStamp) || IsStillImage())
    return;
  AVStream* stream = formatContext_->streams[currentVideoStream_];
  // The entry is valid only until the next call on the stream: keep what is needed of it.
  const AVIndexEntry* found =
      AVFormatLib.avformat_index_get_entry_from_timestamp(stream, stamp, AVSEEK_FLAG_BACKWARD);
  if (!found || !(found->flags & AVINDEX_KEYFRAME)) return;
  const std::int64_t entryPos = found->pos;
  const std::int64_t entryStamp = found->timestamp;
  // Ahead only when its packet has not been read yet: otherwise the codec holds it already.
  // Straight after opening or a seek nothing is read, and the jump costs nothing extra.
  bool ahead = true;
  if (lastReadPos_ >= 0 && entryPos >= 0)
    ahead = entryPos > lastReadPos_;
  else if (lastReadDts_ != NoTimeStamp)
    ahead = entryStamp > lastReadDts_;
  else if (pictureReady_)
    ahead = false;
  if (!ahead) return;
  jumpedFor_ = stamp;
  landing_.tries = 0;
  // A seek that fails leaves the input where it was: decoding goes on from there, without jumps.
  if (!JumpTo(stamp)) indexTrusted_ = false;
}

bool TFFDecoder::IndexShowsKeyFrames() const {
  // A raw stream's index holds the times the library made up as it read; its own serves seeks.
  if (!indexTrusted_ || (untimedStream_ >= 0 && currentVideoStream_ == untimedStream_))
    return false;
  // A transport or a program stream has no index of its own: the demuxer's holds every stamp it
  // read while searching for a time, each marked a key frame, and it grows as the input is read,
  // so a decoder of the same file opened anew finds another.
  return !SearchedByStamps();
}

bool TFFDecoder::SearchedByStamps() const {
  const char* name = formatContext_->iformat ? formatContext_->iformat->name : "";
  return std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0;
}

bool TFFDecoder::KeyFrameBetween(std::int64_t a, std::int64_t b) {
  if (SelectVideoStream(-1) < 0 || !IndexShowsKeyFrames() || IsStillImage()) return false;
  AVStream* stream = formatContext_->streams[currentVideoStream_];
  const AVIndexEntry* found = AVFormatLib.avformat_index_get_entry_from_timestamp(
      stream, FirstStampAt(b), AVSEEK_FLAG_BACKWARD);
  return found && (found->flags & AVINDEX_KEYFRAME) && found->timestamp >= FirstStampAt(a + 1);
}

std::int64_t TFFDecoder::KeyFrameDistance() {
  if (SelectVideoStream(-1) < 0 || !IndexShowsKeyFrames() || IsStillImage()) return -1;
  AVStream* stream = formatContext_->streams[currentVideoStream_];
  const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  std::int64_t end = 0;  // the stream's end, as a stamp
  if (stream->duration > 0)
    end = start + stream->duration;
  else if (formatContext_->duration > 0)
    end =
        start + AVUtilLib.av_rescale_q(formatContext_->duration, AV_TIME_BASE_Q, stream->time_base);
  else
    return -1;
  // The entries are valid only until the next call on the stream: keep their stamps.
  const AVIndexEntry* entry = AVFormatLib.avformat_index_get_entry_from_timestamp(
      stream, end, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  if (!entry) return -1;
  const std::int64_t lastEntry = entry->timestamp;
  // From each key frame to the next, and from the last one to the last entry.
  std::vector<std::int64_t> gaps;
  std::int64_t lastKey = AV_NOPTS_VALUE, later = lastEntry;
  for (std::int64_t at = lastEntry;;) {
    entry = AVFormatLib.avformat_index_get_entry_from_timestamp(stream, at, AVSEEK_FLAG_BACKWARD);
    if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) break;
    if (lastKey == AV_NOPTS_VALUE) lastKey = entry->timestamp;
    if (later > entry->timestamp) gaps.push_back(later - entry->timestamp);
    later = entry->timestamp;
    at = later - 1;
  }
  if (gaps.empty()) return -1;
  std::sort(gaps.begin(), gaps.end());
  const std::int64_t longest = gaps.back();
  // An index built while reading shows only what was read: it stops well before the end, or
  // shows a few key frames far apart where a search through the file found them beside the
  // close ones read in a row. The key frames in between are not known.
  if (end - lastEntry > 2 * longest || longest > 8 * gaps[gaps.size() / 2]) return -1;
  // The last key frame shows the pictures up to the end.
  return AVUtilLib.av_rescale_q(std::max(longest, end - lastKey), stream->time_base,
                                kMicrosecondBase);
}

bool TFFDecoder::JumpTo(std::int64_t stamp) {
  // The demuxer picks the key frame by its own times (an MP4 index holds decoding times, its
  // seek goes by showing times); where it lands is checked as the pictures come.
  ForgetReadAhead();
  if (AVFormatLib.av_seek_frame(formatContext_, currentVideoStream_, stamp, AVSEEK_FLAG_BACKWARD) <
      0)
    return false;
  DefaultLogger()->LogFmt(this, TLogLevel::llDebug, "jump to the key frame before %" PRId64, stamp);
  fromStart_ = false;
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  draining_ = false;
  endOfStream_ = false;
  const int tries = landing_.tries;
  ForgetReading();
  landing_.active = true;
  landing_.seek = false;
  landing_.target = jumpedFor_;
  landing_.tries = tries + 1;
  return true;
}

void TFFDecoder::ForgetReading() {
  ForgetReadAhead();
  lastReadPos_ = -1;
  lastReadDts_ = maxReadPts_ = NoTimeStamp;
  landing_.active = false;
  awaitingKeyPacket_ = false;
  // Decoding goes on from elsewhere than the start, unless a seek to the start says otherwise.
  RestartStampGuess(false);
}

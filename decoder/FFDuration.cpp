#include "decoder/FFDuration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/FFSideReader.h"

namespace {

// The tail read starts small and grows fourfold: the last packet lies in the last cluster or so,
// and a tail this long without one is not worth reading further.
constexpr std::int64_t kFirstTail = 1 << 20;
constexpr std::int64_t kLastTail = 64 << 20;
// A stated duration more than this away from the packets' end was written before the packets were.
constexpr std::int64_t kStatedSlack = 1000000;

// FLV's onMetaData states the duration a recorder means to write, before the packets.
bool StatesDurationAhead(const AVFormatContext* context) {
  const char* name = context->iformat ? context->iformat->name : nullptr;
  return name && (std::strcmp(name, "flv") == 0 || std::strcmp(name, "live_flv") == 0);
}

// MP4 and QuickTime state the movie's duration on their timeline from 0: an empty edit before
// the video, or stamps that start late, count in it.
bool CountsDurationFromZero(const AVFormatContext* context) {
  const char* name = context->iformat ? context->iformat->name : nullptr;
  return name && std::strcmp(name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// Microseconds from the first video stream's start, where its frames count from, to the end of
// the streams' own spans; the no-time-stamp value where a stream states no span.
std::int64_t EndFromVideoStart(const AVFormatContext* context) {
  std::int64_t videoStart = NoTimeStamp, end = NoTimeStamp;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    if (stream->start_time == AV_NOPTS_VALUE || stream->duration == AV_NOPTS_VALUE ||
        stream->duration <= 0)
      return NoTimeStamp;
    const std::int64_t start =
        AVUtilLib.av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    end = std::max(
        end, start + AVUtilLib.av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q));
    if (type == AVMEDIA_TYPE_VIDEO && videoStart == NoTimeStamp) videoStart = start;
  }
  return videoStart == NoTimeStamp || end == NoTimeStamp ? NoTimeStamp : end - videoStart;
}

}  // namespace

std::int64_t FindDuration(AVFormatContext* context) {
  // Only an input that seeks can be read twice; a format that makes up its packets' times has
  // no last time to find.
  if (!TSideReader::CanRead(context) || (context->iformat->flags & AVFMT_NOTIMESTAMPS))
    return NoTimeStamp;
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
    TSideReader reader(context, size, headerEnd, from,
                       2 * (headerEnd + tail) + TSideReader::kBufferSize);
    if (!reader.Opened()) return NoTimeStamp;
    const std::int64_t end = reader.LastEnd();
    if (end != NoTimeStamp) return end > start ? end - start : NoTimeStamp;
    if (whole) return NoTimeStamp;
  }
  return NoTimeStamp;
}

void MendDuration(AVFormatContext* context) {
  if (context->duration == AV_NOPTS_VALUE) {
    context->duration = FindDuration(context);
    return;
  }
  // The frames count from the video's start: a duration counted from before it ends past them.
  if (CountsDurationFromZero(context)) {
    const std::int64_t end = EndFromVideoStart(context);
    if (end != NoTimeStamp && end > 0 && end < context->duration) context->duration = end;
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

// Seeking: to the key frame at or before a time, or to the start.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "decoder/FFDecode.h"
#include "decoder/FFLanding.h"
#include "decoder/FFLoad.h"
#include "decoder/FFSideReader.h"

namespace {

// A seek whose landing fails this often goes to the start and decodes forward from there.
constexpr int kSeekTries = 4;
// Decodes from this many recovery points that never agree: the seek decodes from the start.
constexpr int kRefreshPasses = 4;

// Four lanes of 64-bit words, so the multiplications do not wait on each other.
struct THash {
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                           0x27D4EB2F165667C5ull};
  static std::uint64_t Step(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0x9FB21C651E98DF25ull;
    return hash ^ (hash >> 32);
  }
  void Add(const std::uint8_t* bytes, std::size_t size) {
    std::size_t i = 0;
    for (; i + 32 <= size; i += 32)
      for (int k = 0; k < 4; ++k) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i + 8 * k, 8);
        lane[k] = Step(lane[k], word);
      }
    for (; i < size; ++i) lane[0] = Step(lane[0], bytes[i]);
    lane[1] = Step(lane[1], size);
  }
  std::uint64_t Value() const { return Step(Step(Step(lane[0], lane[1]), lane[2]), lane[3]); }
};

// A hash of the picture's samples, row by row without the padding.
std::uint64_t PictureHash(const AVFrame* picture) {
  const auto format = static_cast<AVPixelFormat>(picture->format);
  const AVPixFmtDescriptor* layout = AVUtilLib.av_pix_fmt_desc_get(format);
  int rowBytes[4] = {};
  if (!layout || AVUtilLib.av_image_fill_linesizes(rowBytes, format, picture->width) < 0) return 0;
  THash hash;
  for (int plane = 0; plane < 4 && picture->data[plane] && rowBytes[plane] > 0; ++plane) {
    const bool chroma = (plane == 1 || plane == 2) && !(layout->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? -((-picture->height) >> layout->log2_chroma_h) : picture->height;
    for (int y = 0; y < rows; ++y)
      hash.Add(picture->data[plane] + static_cast<std::ptrdiff_t>(y) * picture->linesize[plane],
               static_cast<std::size_t>(rowBytes[plane]));
  }
  return hash.Value();
}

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

const TLandingRule& TFFDecoder::LandingRule() const {
  return LandingRuleOf(videoCodecContext_ ? videoCodecContext_->codec_id : AV_CODEC_ID_NONE);
}

void TFFDecoder::ShowAllPictures(bool show) {
  if (!videoCodecContext_ || !LandingRule().holdsBackUnrecovered) return;
  // A raw stream's pictures are counted: its codec gives them as in a decode from the start.
  if (show && videoCodecStream_ != untimedStream_)
    videoCodecContext_->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  else
    videoCodecContext_->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
}

TFFDecoder::TLanding TFFDecoder::LandSeek(AVFrame* picture) {
  const std::int64_t stamp = picture->best_effort_timestamp;
  const TLandingRule& rule = LandingRule();
  const bool whole = rule.WholeAfterSeek(picture);
  // Without a time there is nothing to judge by: the picture is taken as it comes.
  if (stamp == AV_NOPTS_VALUE || (whole && stamp <= landing_.target)) {
    landing_.active = false;
    // From a whole picture on the codec holds nothing back.
    ShowAllPictures(false);
    return TLanding::Taken;
  }
  // A recovery point without an intra picture, or no whole picture in time: intra refresh.
  if (!whole && rule.refreshWithoutIntra &&
      (stamp >= landing_.target || (picture->key_frame && picture->pict_type != AV_PICTURE_TYPE_I)))
    return LandWhereDecodesAgree(picture);
  // A picture without its references before the target: a whole one may still come in time.
  if (!whole && stamp < landing_.target) return TLanding::Dropped;
  return SeekFurtherBack() ? TLanding::Redirected : TLanding::Failed;
}

TFFDecoder::TLanding TFFDecoder::LandWhereDecodesAgree(AVFrame* picture) {
  // Intra refresh has no whole picture after the first: a decode from a recovery point gives the
  // pictures of decoding from the start once the refresh it begins is done, if nothing of what
  // lay before leaks through. Decodes from two recovery points one after the other differ only
  // in that: the later one lacks it, the earlier one decoded it. Where their reference pictures
  // agree, every later picture agrees, and nothing from before the later point is left in them.
  const auto saved = landing_;
  const std::int64_t floor = startTime_;
  const std::int64_t toward = towardStamp_;
  // Pictures before the target that nothing refers to are left out: the decodes cost less, and
  // every picture compared is one the pictures after it may refer to.
  towardStamp_ = saved.target;
  // The index marks the recovery points as key frames: a jump there gives no picture in time.
  indexTrusted_ = false;
  // The first decode starts where the last agreement says its refresh is done by the target.
  std::int64_t from = saved.landedAt == NoTimeStamp ? NoTimeStamp : saved.landedAt - 1;
  if (refreshSpan_ != NoTimeStamp) {
    from = saved.target - refreshSpan_;
  } else if (from > floor) {
    // None yet: a refresh lasts about the stretch between recovery points, and the decode needs
    // it done with a row of pictures to spare before the target, so it starts two stretches back.
    auto keyBefore = [&](std::int64_t at) {
      return SeekKeyFrameBefore(at, saved.libraryFlags) >= 0 ? PeekKeyPacketTime() : INT64_MIN;
    };
    const std::int64_t last = keyBefore(saved.target);
    const std::int64_t before =
        last > floor && last <= saved.target ? keyBefore(last - 1) : INT64_MIN;
    if (before > floor && before < last) from = saved.target - 2 * (last - before);
  }
  // The pictures the codec would hold back are judged by agreement instead; it shows them from
  // here on, as the one agreed on may come before the codec counts the stream recovered.
  ShowAllPictures(true);
  TPictureHashes earlier, record;
  TPass pass = TPass::Ended;
  // Of the decode before: where it started, and what it was asked for to start there.
  std::int64_t start = NoTimeStamp, startFrom = NoTimeStamp, agreedAt = NoTimeStamp;
  std::int64_t cost = 0;  // of the decodes, the stretches they went over
  // Short of memory for the hashes the seek fails as a decode short of memory does.
  try {
    // A decode found whole before serves alone, its pictures being the same whatever the target,
    // while it costs less than the decodes that found it.
    const TWholeDecode known = wholeDecode_;
    if (known.start != NoTimeStamp && known.from <= saved.target &&
        saved.target - known.start <= known.cost) {
      landing_ = saved;
      landing_.landedAt = NoTimeStamp;
      pass = DecodeRefreshPass(known.asked, record, earlier, picture, agreedAt, &known);
    }
    for (int passes = 0;
         passes < kRefreshPasses && pass == TPass::Ended && from != NoTimeStamp && from > floor;
         ++passes) {
      landing_ = saved;
      landing_.landedAt = NoTimeStamp;
      pass = DecodeRefreshPass(from, record, earlier, picture, agreedAt, nullptr);
      if (landing_.landedAt != NoTimeStamp) cost += saved.target - landing_.landedAt;
      // The decode before was whole from where the two agree on; refreshes differ in length, and
      // the longest seen serves.
      if (pass == TPass::Agreed && start != NoTimeStamp) {
        refreshSpan_ = std::max(refreshSpan_, agreedAt - start);
        wholeDecode_ = {startFrom, start, agreedAt, cost};
      }
      if (pass != TPass::Ended) break;
      start = landing_.landedAt;
      startFrom = from;
      DefaultLogger()->LogFmt(this, TLogLevel::llDebug,
                              "decodes from recovery points disagree up to the target; again from "
                              "before %" PRId64,
                              landing_.landedAt);
      from = landing_.landedAt == NoTimeStamp ? NoTimeStamp : std::min(landing_.landedAt, from) - 1;
      earlier.swap(record);
    }
  } catch (const std::bad_alloc&) {
    ReportLog(AV_LOG_ERROR, AVErrorMessage("decode", AVERROR(ENOMEM)));
    pass = TPass::Failed;
  }
  towardStamp_ = toward;
  landing_ = saved;
  if (pass == TPass::Agreed) {
    landing_.active = false;
    return TLanding::Taken;
  }
  AVUtilLib.av_frame_unref(picture);
  if (pass == TPass::Failed) return TLanding::Failed;
  landing_.tries = kSeekTries;
  return SeekFurtherBack() ? TLanding::Redirected : TLanding::Failed;
}

TFFDecoder::TPass TFFDecoder::DecodeRefreshPass(std::int64_t from, TPictureHashes& record,
                                                const TPictureHashes& earlier, AVFrame* picture,
                                                std::int64_t& agreedAt, const TWholeDecode* known) {
  AVUtilLib.av_frame_unref(picture);
  record.clear();
  AVCodecContext* codec = videoCodecContext_;
  AVCodecLib.avcodec_flush_buffers(codec);
  draining_ = false;
  endOfStream_ = false;
  const auto landing = landing_;
  ForgetReading();
  landing_ = landing;  // the packets sent note where this decode starts
  if (SeekKeyFrameBefore(from, landing_.libraryFlags) < 0) return TPass::Ended;
  // Reference pictures that agree make every later picture agree. In a row of agreeing reference
  // pictures as long as the codec keeps references, with those it holds back to reorder on both
  // sides, every reference picture the next one can use agrees.
  const int needed = std::max(codec->refs, 1) + 2 * codec->has_b_frames + 1;
  int agreeing = 0;
  bool started = false;
  auto next = earlier.begin();
  for (;;) {
    int answer = ReceivePicture(codec, picture);
    if (answer == 0) {
      const std::int64_t stamp = picture->best_effort_timestamp;
      if (stamp == AV_NOPTS_VALUE || stamp > landing_.target) return TPass::Ended;
      // A decode found whole before, from the same recovery point: its pictures need no check.
      if (known && stamp >= known->from) return TPass::Agreed;
      // Pictures the codec counts as not yet recovered are compared too: agreement is the test.
      const bool clean = !picture->decode_error_flags;
      const std::uint64_t hash = clean ? PictureHash(picture) : 0;
      if (clean) record.emplace_back(stamp, hash);
      // A picture the other decode gave and this one did not breaks the row.
      bool inRow = agreeing > 0;
      for (; next != earlier.end() && next->first < stamp; ++next) inRow = false;
      const bool agrees =
          clean && next != earlier.end() && next->first == stamp && next->second == hash;
      if (next != earlier.end() && next->first == stamp) ++next;
      if (agrees && !inRow) agreedAt = stamp;
      agreeing = agrees ? (inRow ? agreeing + 1 : 1) : 0;
      if (agreeing >= needed) return TPass::Agreed;
      AVUtilLib.av_frame_unref(picture);
      continue;
    }
    if (answer == AVERROR_EOF || (draining_ && answer == AVERROR(EAGAIN))) return TPass::Ended;
    if (answer == AVERROR(ENOMEM)) {
      ReportLog(AV_LOG_ERROR, AVErrorMessage("decode", answer));
      return TPass::Failed;
    }
    if (answer != AVERROR(EAGAIN)) continue;
    answer = ReadPacket();
    if (answer < 0) {
      AVCodecLib.avcodec_send_packet(codec, nullptr);
      draining_ = true;
      continue;
    }
    // A decode starts at its recovery point: the pictures before it lack their references.
    if (packet_->stream_index == currentVideoStream_ &&
        (started || (packet_->flags & AV_PKT_FLAG_KEY))) {
      started = true;
      SendVideoPacket(codec);
    }
    AVCodecLib.av_packet_unref(packet_);
    if (known && started && landing_.landedAt != known->start) return TPass::Ended;
  }
}

bool TFFDecoder::SeekFurtherBack() {
  const std::int64_t floor = startTime_;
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
  if (SeekToStart(saved.libraryFlags, 0) >= 0) return true;
  ReportLogFmt(AV_LOG_ERROR, "could not seek to position %0.3f seconds", 0.0);
  return false;
}

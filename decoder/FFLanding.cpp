// How a landing is judged: what a codec's key frames and recovery points mean where decoding
// starts anew, and the decoder's landings after a seek and a jump that read them.
#include "decoder/FFLanding.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

namespace {

// The default row last: the search stops there.
constexpr TLandingRule kLandingRules[] = {
    // Recovery points (intra refresh) are marked key, and the codec counts the pictures after one
    // recovered well before their references are whole; it holds back those it does not count.
    {.codec = AV_CODEC_ID_H264,
     .keyMarksRecoveryPoints = true,
     .holdsBackUnrecovered = true,
     .refreshWithoutIntra = true},
    // HEVC, MPEG-2, VC-1 and the rest: a key picture is whole.
    {.codec = AV_CODEC_ID_NONE,
     .keyMarksRecoveryPoints = false,
     .holdsBackUnrecovered = false,
     .refreshWithoutIntra = false},
};

// An index that misleads a jump twice over is given up, and decoding goes on from the start.
constexpr int kLandingTries = 2;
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

bool TLandingRule::WholeAfterSeek(const AVFrame* picture) const {
  if ((picture->flags & AV_FRAME_FLAG_CORRUPT) || picture->decode_error_flags) return false;
  if (keyMarksRecoveryPoints) return picture->pict_type == AV_PICTURE_TYPE_I;
  return picture->key_frame || picture->pict_type == AV_PICTURE_TYPE_I;
}

bool TLandingRule::LandedAfterJump(const AVFrame* picture) const {
  // A codec that gave the pictures after a recovery point as they come would give the key-marked
  // one unrecovered: there no key picture lands a jump, and decoding goes on from the start.
  return picture->key_frame && (!keyMarksRecoveryPoints || holdsBackUnrecovered);
}

const TLandingRule& LandingRuleOf(AVCodecID codec) {
  const TLandingRule* rule = kLandingRules;
  while (rule->codec != codec && rule->codec != AV_CODEC_ID_NONE) ++rule;
  return *rule;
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

TFFDecoder::TLanding TFFDecoder::LandPicture(AVFrame* picture) {
  return landing_.seek ? LandSeek(picture) : Land(picture);
}

bool TFFDecoder::RetryLanding() {
  return landing_.seek ? SeekFurtherBack() : Rewind();
}

void TFFDecoder::LandAtCutAwayPicture(const AVFrame* picture) {
  // Before every picture with a time, so at or before any target: one that would land a seek
  // or a jump lands it, as decoding from it gives the pictures after it whole.
  if (landing_.active && (landing_.seek ? LandingRule().WholeAfterSeek(picture)
                                        : LandingRule().LandedAfterJump(picture))) {
    landing_.active = false;
    ShowAllPictures(false);
  }
}

void TFFDecoder::NoteWhereSeekLanded(const AVPacket& packet) {
  if (landing_.active && landing_.seek && landing_.landedAt == NoTimeStamp) {
    const std::int64_t pts = packet.pts;
    // Where the seek landed, by the earlier of the packet's stamps: the index may hold either.
    const std::int64_t dts = packet.dts != AV_NOPTS_VALUE ? packet.dts : pts;
    landing_.landedAt = pts != AV_NOPTS_VALUE && pts < dts ? pts : dts;  // none: NoTimeStamp
  }
}

TFFDecoder::TLanding TFFDecoder::Land(const AVFrame* picture) {
  const std::int64_t stamp = picture->best_effort_timestamp;
  if (stamp != AV_NOPTS_VALUE && LandingRule().LandedAfterJump(picture)) {
    if (stamp <= landing_.target) {
      landing_.active = false;
      return TLanding::Taken;
    }
    // A key picture past the target: the picture the target needs leads it, or the index was
    // off. The key frame before this one serves.
    if (landing_.tries < kLandingTries && JumpTo(stamp - 1)) return TLanding::Redirected;
  } else if (stamp != AV_NOPTS_VALUE && stamp < landing_.target) {
    // Before the key picture: a leading picture of it, or one the jump left without its
    // references. Neither is shown.
    return TLanding::Dropped;
  }
  // No key picture where the index showed one, or no time to judge by.
  return Rewind() ? TLanding::Redirected : TLanding::Failed;
}

bool TFFDecoder::Rewind() {
  DefaultLogger()->LogFmt(this, TLogLevel::llWarning,
                          "index of stream #%d does not lead to its key frames; decoding on from "
                          "the start",
                          currentVideoStream_);
  indexTrusted_ = false;
  ForgetReading();
  if (videoCodecContext_) AVCodecLib.avcodec_flush_buffers(videoCodecContext_);
  draining_ = false;
  endOfStream_ = false;
  if (SeekToStart(0, 0) >= 0) return true;
  ReportLogFmt(AV_LOG_ERROR, "could not seek to position %0.3f seconds", 0.0);
  return false;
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

// What a codec's key frames and recovery points mean where decoding starts anew.
#include "decoder/FFLanding.h"

#include "decoder/FFLoad.h"

namespace {

// The default row last: the search stops there.
constexpr TLandingRule kLandingRules[] = {
    // Recovery points (intra refresh) are marked key, and the codec counts the pictures after one
    // recovered well before their references are whole; it holds back those it does not count.
    {AV_CODEC_ID_H264, true, true, true},
    // HEVC, MPEG-2, VC-1 and the rest: a key picture is whole.
    {AV_CODEC_ID_NONE, false, false, false},
};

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

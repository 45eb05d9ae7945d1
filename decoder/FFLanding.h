// How a landing is judged: what a codec's key frames and recovery points mean where decoding
// starts anew, one row for each codec whose key pictures are not simply whole, read by the
// decoder's landings after a seek and a jump (FFLanding.cpp).
#pragma once

#include <cstdint>  // first: the codec library's headers want UINT64_C in C++

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVFrame;

struct TLandingRule {
  AVCodecID codec;  // AV_CODEC_ID_NONE: the row of every codec without one of its own
  // The codec marks its recovery points key, and the pictures after one are whole only once a
  // refresh is done: after a seek only an intra picture is whole.
  bool keyMarksRecoveryPoints;
  // The codec holds back the pictures after a recovery point until it counts them recovered, and
  // shows them when asked (AV_CODEC_FLAG2_SHOW_ALL). A seek's landing asks, to judge them itself;
  // a jump's does not, and takes the key pictures the codec gives.
  bool holdsBackUnrecovered;
  // Its recovery points may hold no intra picture (intra refresh): a seek lands where decodes
  // from two of them agree, and from then on no jump goes by the index, which marks them key.
  bool refreshWithoutIntra;

  // A picture decoded after a seek holds no part that lacked its references.
  bool WholeAfterSeek(const AVFrame* picture) const;
  // A picture decoded after a jump to the index's key frame is the key picture it went to. Less
  // strict than after a seek, on purpose: the index said where a key picture is, and the codec is
  // not asked there for what it holds back, so the key mark alone serves, corrupt or not.
  bool LandedAfterJump(const AVFrame* picture) const;
};

const TLandingRule& LandingRuleOf(AVCodecID codec);

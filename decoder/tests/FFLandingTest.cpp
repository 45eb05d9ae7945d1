/*
 * Checks, for several codecs, the rule that LandingRuleOf returns. It judges a decoded picture in
 * two ways: whether it is whole after a seek, and whether a jump has landed on it. Each table row
 * builds a zeroed AVFrame from a key mark, a picture type and a corrupt flag, then compares both
 * answers with the row. The same picture can pass one test and fail the other.
 */
#include "decoder/FFLanding.h"

#include <gtest/gtest.h>

#include "decoder/FFLoad.h"

namespace {

// One picture's key mark, type and corrupt flag, with the two answers expected for it under its
// codec's rule.
struct TLandingCase {
  const char* what;
  AVCodecID codec;
  bool key;
  AVPictureType type;
  bool corrupt;
  bool wholeAfterSeek, landedAfterJump;
};

// The two landings judge the same picture differently: a seek's by what the picture is, a jump's
// by the key mark alone.
const TLandingCase kLandingCases[] = {
    {"H.264 recovery point without intra", AV_CODEC_ID_H264, true, AV_PICTURE_TYPE_P, false, false,
     true},
    {"H.264 intra picture not marked key", AV_CODEC_ID_H264, false, AV_PICTURE_TYPE_I, false, true,
     false},
    {"H.264 corrupt intra key picture", AV_CODEC_ID_H264, true, AV_PICTURE_TYPE_I, true, false,
     true},
    {"HEVC key picture", AV_CODEC_ID_HEVC, true, AV_PICTURE_TYPE_P, false, true, true},
    {"MPEG-2 intra picture not marked key", AV_CODEC_ID_MPEG2VIDEO, false, AV_PICTURE_TYPE_I, false,
     true, false},
    {"VC-1 corrupt key picture", AV_CODEC_ID_VC1, true, AV_PICTURE_TYPE_I, true, false, true},
    {"HEVC predicted picture", AV_CODEC_ID_HEVC, false, AV_PICTURE_TYPE_B, false, false, false},
};

TEST(LandingRule, EachLandingJudgesByItsCodecsRow) {
  for (const TLandingCase& c : kLandingCases) {
    // Value-initialised, so every field the row does not set is zero and no flag but the corrupt
    // one can sway the rule.
    AVFrame picture{};
    picture.key_frame = c.key;
    picture.pict_type = c.type;
    // Sets flags to the corrupt bit alone, so each row tests corruption by itself.
    if (c.corrupt) picture.flags = AV_FRAME_FLAG_CORRUPT;
    // The rule is looked up per codec, so rows with the same picture but different codecs may
    // expect different answers.
    const TLandingRule& rule = LandingRuleOf(c.codec);
    EXPECT_EQ(rule.WholeAfterSeek(&picture), c.wholeAfterSeek) << c.what;
    EXPECT_EQ(rule.LandedAfterJump(&picture), c.landedAfterJump) << c.what;
  }
}

}  // namespace

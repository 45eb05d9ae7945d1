// What the decoder's benchmark sides share: a clip opened for 32-bit bitmaps.
#pragma once

#include <cstdio>
#include <string>

#include "decoder/FFDecode.h"

namespace bench {

// Loads the codec libraries and opens the clip; false, with the reason on standard error, where
// either fails.
inline bool OpenForBitmaps(TFFDecoder& decoder, const std::string& clip) {
  if (!decoder.LoadCodecLibs("") || !decoder.OpenFile(clip)) {
    std::fprintf(stderr, "%s\n", decoder.LastMessage().c_str());
    return false;
  }
  decoder.SetBitsPixel(32);
  return true;
}

}  // namespace bench

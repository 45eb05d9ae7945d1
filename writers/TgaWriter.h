// The TGA writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

class TPicQuantizer;

void EncodeTga(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               const pic::TPicMask* mask, TPicWriterProgress& progress);

// Converts `count` pixels of a row of srcBits (1, 4, 8, 24 or 32) to dstBits (1, 4, 8 or 24);
// indices of a 24-bit source come from the quantizer, colours of an indexed source from the
// palette of 256 entries. Returns the bytes written, 0 for an unknown destination depth.
int ConvertRowDepth(const std::uint8_t* source, std::uint8_t* destination, int srcBits,
                    const TPicQuantizer* quantizer, const pic::TPicRGB* palette, int count,
                    int dstBits);

// (red x 21 + green x 71 + blue x 8) div 100.
inline int RgbLuminance(pic::TPicRGB c) {
  return pic::GrayOf(c);
}

// Run-length packets of one row of 1-byte or 3-byte pixels into out (room for 2 x count x
// pixelBytes bytes); returns the packed length.
std::size_t EncodeTgaRleRow(const std::uint8_t* row, int count, int pixelBytes, std::uint8_t* out);

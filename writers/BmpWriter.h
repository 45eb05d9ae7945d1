// The Windows and OS/2 bitmap writer.
#pragma once

#include <cstdint>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// Writes the picture at the stream's position; bit depth, header and run-length coding from the
// record, which receives the palette written.
void EncodeBmp(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               bool writeAlpha, TPicWriterProgress& progress);

// Code one row of palette indices (one a byte) into out, which holds at least 2 x count + 2
// bytes; the result counts the bytes produced, the end-of-line escape included.
int EncodeRle4Row(const std::uint8_t* indices, int count, std::uint8_t* out);
int EncodeRle8Row(const std::uint8_t* indices, int count, std::uint8_t* out);

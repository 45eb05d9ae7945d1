// The JPEG 2000 writer (JP2 file or bare code stream), through OpenJPEG.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// format 0 JP2 file, 1 J2K code stream. Raises EPicException when the encoder fails.
void EncodeJpeg2000(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
                    int format, TPicWriterProgress& progress);

// The encoder's option text: "rate=" and the rate with a decimal point, then " prg=lrcp" for
// J2000ScalableBy 0 or " prg=rlcp" for 1.
std::string Jpeg2000Options(const TIOParamsVals& params);

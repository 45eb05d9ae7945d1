// The JPEG 2000 writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// format 0 JP2 file, 1 J2K code stream.
void EncodeJpeg2000(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
                    int format, TPicWriterProgress& progress);

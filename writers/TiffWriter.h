// The TIFF writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

void EncodeTiff(vcl::TStream& stream, bool append, const pic::TPicBitmap* picture,
                TIOParamsVals& params, TPicWriterProgress& progress);

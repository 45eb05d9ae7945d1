// The PBM, PGM and PPM writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

void EncodePxm(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);

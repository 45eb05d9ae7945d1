// The TGA writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

void EncodeTga(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               const pic::TPicMask* mask, TPicWriterProgress& progress);

// The PCX and DCX writers.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

void EncodePcx(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);
void EncodeDcx(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);

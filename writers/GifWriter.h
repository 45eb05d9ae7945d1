// The still GIF writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

void EncodeGif(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);

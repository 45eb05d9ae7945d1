// The Windows icon writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// Writes count images (at most 16) resampled from picture, the i-th at sizes[i] with bitCounts[i];
// throws EPicSizeError for sides outside 1 to 256.
void EncodeIco(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               const int* bitCounts, const TIconSize* sizes, int count,
               TPicWriterProgress& progress);

// The PNG writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// A library error raises EInvalidGraphic "Error on creating PNG"; where the library found no
// memory, the system's error of ENOMEM (std::system_error), a shortage a caller may meet with less.
// A stream's own exception leaves as it is.
void EncodePng(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               const pic::TPicMask* mask, TPicWriterProgress& progress);

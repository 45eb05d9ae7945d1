// The still GIF writer.
#pragma once

#include <string>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// One picture as a GIF89a file: screen, global colour table, graphic control extension, image,
// comment extension when there is a comment. The image data come from
// params.GifLzwCompression.
void EncodeGif(vcl::TStream& stream, const pic::TPicBitmap& picture, TIOParamsVals& params,
               TPicWriterProgress& progress);

// Writes the GIF into a new file that replaces the named one once complete; raises
// EFCreateError before writing anything when the file cannot be created.
void EncodeGifToFile(const std::string& fileName, const pic::TPicBitmap& picture,
                     TIOParamsVals& params, TPicWriterProgress& progress);

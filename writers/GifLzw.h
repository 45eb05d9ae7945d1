// The LZW coder of the still GIF writer: palette indices into GIF image data (code size byte,
// sub-blocks of codes, terminator). The animated GIF writer has a coder of its own.
#pragma once

#include <cstdint>

#include "platform/vcl/Classes.h"

// indices: width bytes a row, top row first. Interlaced walks the rows in the four GIF passes.
// Writes straight to the stream; reports no progress.
void GifLzwCompress(vcl::TStream& stream, int height, int width, int bits,
                    const std::uint8_t* indices, bool interlaced);

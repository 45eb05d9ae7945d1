// The LZW coder of TIFF compression 5: 8-bit symbols, 9- to 12-bit codes packed from the most
// significant bit, clear and end-of-information codes, and the early width change of TIFF.
#pragma once

#include <cstdint>

#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"

// The first call of a strip (state empty) starts a code stream with a clear code; each further
// call continues it; a call with no bytes writes the last prefix and the end code, flushes and
// frees the state, which the caller then clears. A first call with no bytes does nothing.
void TiffLzwCompress(const std::uint8_t* bytes, int count, vcl::TStream& stream,
                     TTiffLzwState*& state);

// Frees a strip's state without ending its code stream (a strip given up half way).
void FreeTiffLzwState(TTiffLzwState* state);

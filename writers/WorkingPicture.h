// The copies a writer works on when the picture is not in the format it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/picture/PicBitmap.h"

// The picture when it is 24-bit, else a 24-bit copy held in `copy`.
const pic::TPicBitmap& As24Bits(const pic::TPicBitmap& picture,
                                std::unique_ptr<pic::TPicBitmap>& copy);

// The picture when it is one-bit; else the two-colour copy (bit 0 the darker colour) or, for a
// picture of more or fewer colours, the threshold copy. colour0 and colour1 receive the colours
// of bits 0 and 1: black and white unless the picture had exactly two colours.
const pic::TPicBitmap& AsOneBit(const pic::TPicBitmap& picture,
                                std::unique_ptr<pic::TPicBitmap>& copy, pic::TPicRGB& colour0,
                                pic::TPicRGB& colour1);

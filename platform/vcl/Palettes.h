// The platform's fixed colour tables.
#pragma once

#include <vector>

#include "platform/vcl/Graphics.h"

namespace vcl {

// Black, white.
std::vector<TRGBQuad> MonochromePalette();
// The 16 colours of the standard VGA palette.
std::vector<TRGBQuad> VgaPalette();
// The 20 reserved system colours: 0-9 are the low ten, 10-19 the high ten.
std::vector<TRGBQuad> SystemColors20();
// 256 entries: the system colours at 0-9 and 246-255, the 6x6x6 colour cube and a gray ramp
// between them.
std::vector<TRGBQuad> HalftonePalette();

}  // namespace vcl

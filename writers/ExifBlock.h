// The EXIF block of JPEG files.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/IOParams.h"

// The payload of the EXIF APP1 marker: "Exif", two zero bytes, then a TIFF structure with the
// record's EXIF tags.
std::vector<std::uint8_t> BuildExifBlock(const TIOParamsVals& params);

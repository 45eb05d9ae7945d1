// The EXIF information of the parameter record: its tags in a TIFF page, and the EXIF block of
// JPEG files built from them.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/IOParams.h"
#include "writers/TiffWriter.h"

// The payload of the EXIF APP1 marker: "Exif", two zero bytes, then a TIFF structure with the
// record's EXIF tags, and the record's thumbnail as a second page when it has one.
std::vector<std::uint8_t> BuildExifBlock(TIOParamsVals& params);

// Adds the first IFD's EXIF tags to `ifd`, writes the EXIF sub-IFD (and the GPS sub-IFD when a
// GPS version is set) and adds the tags that point to them.
void WriteExifIfd(TTiffEntries& ifd, const TIOParamsVals& params);
void WriteGpsIfd(TTiffEntries& ifd, const TIOParamsVals& params);

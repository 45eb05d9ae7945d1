// Until the EXIF block is built, a JPEG save that asks for one raises a clear error rather than
// writing a file without it.
#include "writers/ExifBlock.h"

#include "writers/PicWriter.h"

std::vector<std::uint8_t> BuildExifBlock(const TIOParamsVals&) {
  WriterNotBuilt("EXIF");
}

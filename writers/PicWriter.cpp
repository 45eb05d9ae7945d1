#include "writers/PicWriter.h"

#include <string>

void WriteChecked(vcl::TStream& stream, bool* aborting, const void* data, std::size_t count) {
  if (stream.Write(data, count) < count && aborting != nullptr) *aborting = true;
}

/*
 * Two helpers every writer uses: a block write that reports a short write only by raising the
 * caller's abort flag, and a size check that raises EPicSizeError with both sizes in its text.
 */
#include "writers/PicWriter.h"

#include <string>

void WriteChecked(vcl::TStream& stream, bool* aborting, const void* data, std::size_t count) {
  // With a null flag a short write goes unreported.
  if (stream.Write(data, count) < count && aborting != nullptr) *aborting = true;
}

void RequireSize(int width, int height, int maxWidth, int maxHeight, const char* format) {
  auto size = [](int w, int h) { return std::to_string(w) + " x " + std::to_string(h); };
  if (width <= 0 || height <= 0)
    throw EPicSizeError("The picture has no pixels (" + size(width, height) + ").");
  if (width > maxWidth || height > maxHeight)
    throw EPicSizeError(std::string("A ") + format + " file holds at most " +
                        size(maxWidth, maxHeight) + " pixels; the picture has " +
                        size(width, height) + ".");
}

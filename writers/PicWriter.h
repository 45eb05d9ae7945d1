// What every format writer shares: the progress record it reports through, the checked block
// write, and the exceptions of the writers.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>

#include "platform/picture/PictureBox.h"
#include "platform/vcl/Classes.h"

// Raised with a fixed text by the writers and their libraries.
class EPicException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EPicJpegException : public EPicException {
 public:
  using EPicException::EPicException;
};
// The JPEG library found no memory: a shortage the caller may meet by trying with less.
class EPicJpegOutOfMemory : public EPicJpegException {
 public:
  using EPicJpegException::EPicJpegException;
};
// A picture without pixels, or larger than the file format can hold.
class EPicSizeError : public EPicException {
 public:
  using EPicException::EPicException;
};

// Raises EPicSizeError unless the picture has pixels and fits maxWidth x maxHeight; `format`
// names the file kind in the text.
void RequireSize(int width, int height, int maxWidth, int maxHeight, const char* format);

// Filled by the save operation, handed to the writer by reference.
struct TPicWriterProgress {
  pic::TPicProgressEvent OnProgress;
  vcl::TObject* Sender = nullptr;
  int RowCounter = 0;
  double PerRow = 0.0;
  bool* Aborting = nullptr;

  // Row counter 0 and the share of one row of `rows`.
  void Start(int rows) {
    RowCounter = 0;
    PerRow = rows > 0 ? 100.0 / rows : 0.0;
  }
  // Calls OnProgress with Trunc(row counter x percent per row) when assigned.
  void Report() const {
    if (OnProgress) OnProgress(Sender, static_cast<int>(RowCounter * PerRow));
  }
  bool Aborted() const { return Aborting != nullptr && *Aborting; }
  void Abort() const {
    if (Aborting != nullptr) *Aborting = true;
  }
};

// Writes count bytes; a short write sets the abort flag and nothing else.
void WriteChecked(vcl::TStream& stream, bool* aborting, const void* data, std::size_t count);

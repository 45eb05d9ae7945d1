// The run's saves through the hidden picture view's IO object: the save table's values go into
// the parameter record, then the format's save operation writes the picture.
#pragma once

#include <string>

#include "app/ExtractionRun.h"
#include "app/SaveTable.h"
#include "writers/PictureIO.h"

// Sets the row's fields; the others keep what earlier saves left.
void ApplySaveRow(const TSaveRow& row, TIOParamsVals& params);

// Two colours by a GIF image's black-and-white reduction (nearest or Stucki dithering), then
// one bit per pixel. Nothing happens for TTwoColour::None or an empty bitmap.
void MakeTwoColour(vcl::TBitmap& bitmap, TTwoColour kind);

class TPictureSaver : public TRunSaver {
 public:
  TPictureSaver(TPictureIO& io, const TSaveOptions& options) : io_(io), options_(options) {}

  vcl::TBitmap& Picture() override { return *io_.Bitmap(); }
  // Raises for an extension outside the save table and for the writers' failures.
  void Save(const std::string& fileName, const std::string& extension) override;

 private:
  TPictureIO& io_;
  const TSaveOptions& options_;
};

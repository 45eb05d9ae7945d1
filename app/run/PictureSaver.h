// The run's saves through the hidden picture view's IO object: the save table's values go into
// the parameter record, then the format's save operation writes the picture.
#pragma once

#include <functional>
#include <string>

#include "app/run/ExtractionRun.h"
#include "app/run/SaveTable.h"
#include "writers/PictureIO.h"

// Sets the row's fields; the others keep what earlier saves left.
void ApplySaveRow(const TSaveRow& row, TIOParamsVals& params);

// Two colours by a GIF image's black-and-white reduction (nearest or Stucki dithering), then
// one bit per pixel. Nothing happens for TTwoColour::None or an empty bitmap.
void MakeTwoColour(vcl::TBitmap& bitmap, TTwoColour kind);

class TPictureSaver : public TRunSaver {
 public:
  // Keeps the options by reference: they must outlive the saver, so a temporary is refused.
  TPictureSaver(TPictureIO& io, const TSaveOptions& options) : io_(io), options_(options) {}
  TPictureSaver(TPictureIO& io, TSaveOptions&& options) = delete;

  vcl::TBitmap& Picture() override { return *io_.Bitmap(); }
  // Raises for an extension outside the save table and for the writers' failures. The save
  // operation is the writers' for the extension.
  void Save(const std::string& fileName, const std::string& extension) override;
  // An IO object of its own; none for the saves the save table keeps on the run's thread.
  std::unique_ptr<TRunSaver> Clone(const std::string& extension) override;
  void CopyRecordTo(TRunSaver& other) const override;
  void SetReplaceGate(std::function<void()> gate) override { replaceGate_ = std::move(gate); }

 private:
  struct TOwned {  // a hidden picture view of its own, as the program's saver has
    pic::TPictureBox view;
    TPictureIO& io = ViewIO(view);
    TSaveOptions options;
  };
  explicit TPictureSaver(std::unique_ptr<TOwned> owned)
      : owned_(std::move(owned)), io_(owned_->io), options_(owned_->options) {}

  void SaveAs(const TSaveRow& row, TPictureSave save, const std::string& fileName);

  std::unique_ptr<TOwned> owned_;  // a clone's own IO and options
  TPictureIO& io_;
  const TSaveOptions& options_;
  std::function<void()> replaceGate_;
};

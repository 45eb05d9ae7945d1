/*
 * Saves pictures through one picture IO object. The save table row for the extension sets its
 * fields in the IO's parameter record, the picture may be reduced to two colours and given a
 * transparent colour, and then the row's operation writes the file. The record is reused, so a
 * field that a row leaves unset keeps the value an earlier save wrote. Clone gives savers only for
 * rows without a two-colour step or GIF output; each clone carries its own options and a copy of
 * the record.
 */
#include "app/PictureSaver.h"

#include <stdexcept>

#include "gifwriter/GifAnimation.h"
#include "platform/picture/PictureProc.h"

void ApplySaveRow(const TSaveRow& row, TIOParamsVals& params) {
  if (row.BitsPerSample) params.BitsPerSample = *row.BitsPerSample;
  if (row.SamplesPerPixel) params.SamplesPerPixel = *row.SamplesPerPixel;
  if (row.JpegQuality) params.JpegQuality = *row.JpegQuality;
  // Only the first JPEG since the program started finds no make and sets the texts.
  if (row.JpegExif && params.ExifMake.empty()) {
    params.ExifMake = kExifMake;
    params.ExifModel = kExifModel;
    params.ExifSoftware = kExifSoftware;
    params.ExifPresent = true;
  }
  if (row.TgaCompressed) params.TgaCompressed = *row.TgaCompressed;
  if (row.TiffCompression) params.TiffCompression = static_cast<std::uint8_t>(*row.TiffCompression);
  if (row.TiffJpegQuality) params.TiffJpegQuality = *row.TiffJpegQuality;
  // Only the first icon size entry and the first bit count entry are set.
  if (row.IconSize) params.IconSizes[0] = {*row.IconSize, *row.IconSize};
  if (row.IconBitCount) params.IconBitCounts[0] = *row.IconBitCount;
}

void MakeTwoColour(vcl::TBitmap& bitmap, TTwoColour kind) {
  if (kind == TTwoColour::None || bitmap.Empty()) return;
  // There and back through a GIF image, whose colour reduction makes the two colours.
  TGIFImage gif;
  gif.ReductionMethod = rdBlackWhite;
  gif.DitherMethod = kind == TTwoColour::Stucki ? dtStucki : dtNearest;
  gif.Assign(&bitmap);
  // Assigning into the GIF runs the reduction; assigning back replaces the bitmap's pixels with
  // the result.
  gif.AssignTo(bitmap);
  bitmap.SetPixelFormat(vcl::TPixelFormat::pf1bit);
}

std::unique_ptr<TRunSaver> TPictureSaver::Clone(const std::string& extension) {
  const std::optional<TSaveRow> row = SaveRowFor(extension, options_);
  // An unknown extension, a two-colour row or a GIF row gets no clone.
  if (!row || row->TwoColour != TTwoColour::None || row->Operation == TSaveOperation::Gif)
    return nullptr;
  std::unique_ptr<TPictureSaver> clone(new TPictureSaver(std::make_unique<TOwned>()));
  CopyRecordTo(*clone);
  return clone;
}

void TPictureSaver::CopyRecordTo(TRunSaver& other) const {
  auto& to = static_cast<TPictureSaver&>(other);  // made by Clone, or the saver it came from
  to.io_.Params.Assign(io_.Params);
  // Only a saver with owned storage, as Clone makes, takes a copy of the options.
  if (to.owned_) to.owned_->options = options_;
}

void TPictureSaver::Save(const std::string& fileName, const std::string& extension) {
  const std::optional<TSaveRow> row = SaveRowFor(extension, options_);
  if (!row) throw std::invalid_argument("No writer takes \"" + extension + "\" files");
  ApplySaveRow(*row, io_.Params);
  MakeTwoColour(Picture(), row->TwoColour);
  if (row->TransparentColor) {
    const vcl::TColor c = *row->TransparentColor;
    // The colour's components go into the key in blue, green, red order.
    const pic::TPicRGB key{vcl::GetBValue(c), vcl::GetGValue(c), vcl::GetRValue(c)};
    io_.PrepareBitmap();
    pic::SetTransparentColors(*io_.PicBitmap(), key, key, 0);
  }
  switch (row->Operation) {
    case TSaveOperation::Jpeg:
      return io_.SaveJpegFile(fileName);
    case TSaveOperation::Bmp:
      return io_.SaveBmpFile(fileName);
    case TSaveOperation::Tga:
      return io_.SaveTgaFile(fileName);
    case TSaveOperation::Tiff:
      return io_.SaveTiffFile(fileName);
    case TSaveOperation::Pcx:
      return io_.SavePcxFile(fileName);
    case TSaveOperation::Png:
      return io_.SavePngFile(fileName);
    case TSaveOperation::Ico:
      return io_.SaveIcoFile(fileName);
    case TSaveOperation::Gif:
      return io_.SaveGifFile(fileName);
  }
}

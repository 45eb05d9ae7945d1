#include "app/run/PictureSaver.h"

#include <stdexcept>
#include <tuple>

#include "app/Effects.h"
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
  if (row.IconSize) params.IconSizes[0] = {*row.IconSize, *row.IconSize};
  if (row.IconBitCount) params.IconBitCounts[0] = *row.IconBitCount;
}

void MakeTwoColour(vcl::TBitmap& bitmap, TTwoColour kind) {
  if (kind == TTwoColour::None || bitmap.Empty()) return;
  BlackAndWhite(bitmap, kind == TTwoColour::Stucki ? dtStucki : dtNearest);
  bitmap.SetPixelFormat(vcl::TPixelFormat::pf1bit);
}

namespace {

// The writer, once it has written the picture, calls gate: before the save puts the file in
// place, and outside the libraries' error jumps.
template <typename Writer>
void Gated(Writer& writer, const std::function<void()>& gate) {
  writer = [inner = writer, gate](auto&&... args) {
    inner(std::forward<decltype(args)>(args)...);
    gate();
  };
}

// A picture carries an alpha plane only while its own save asks for one: the plane stays with
// the view when the next picture of the same size is wrapped, and would add that picture's
// transparent pixels to this one.
void DropAlpha(TPictureIO& io) {
  if (io.PicBitmap() != nullptr) io.PicBitmap()->RemoveAlphaChannel();
}

}  // namespace

std::unique_ptr<TRunSaver> TPictureSaver::Clone(const std::string& extension) {
  const std::optional<TSaveRow> row = SaveRowFor(extension, options_);
  const TPictureKind* kind = PictureKindOf(extension);
  if (!row || !kind || row->Threads != TSaveThreads::Workers) return nullptr;
  std::unique_ptr<TPictureSaver> clone(new TPictureSaver(std::make_unique<TOwned>()));
  CopyRecordTo(*clone);
  const auto gate = [c = clone.get()] {
    if (c->replaceGate_) c->replaceGate_();
  };
  std::apply([&](auto&... writer) { (Gated(writer, gate), ...); }, clone->io_.Writers.All());
  return clone;
}

void TPictureSaver::CopyRecordTo(TRunSaver& other) const {
  auto& to = static_cast<TPictureSaver&>(other);  // made by Clone, or the saver it came from
  to.io_.Params.Assign(io_.Params);
  if (to.owned_) to.owned_->options = options_;
}

void TPictureSaver::Save(const std::string& fileName, const std::string& extension) {
  const std::optional<TSaveRow> row = SaveRowFor(extension, options_);
  const TPictureKind* kind = PictureKindOf(extension);
  if (!row || !kind) throw std::invalid_argument("No writer takes \"" + extension + "\" files");
  DropAlpha(io_);
  try {
    SaveAs(*row, kind->Save, fileName);
  } catch (...) {
    DropAlpha(io_);
    throw;
  }
  DropAlpha(io_);
}

void TPictureSaver::SaveAs(const TSaveRow& row, TPictureSave save, const std::string& fileName) {
  ApplySaveRow(row, io_.Params);
  MakeTwoColour(Picture(), row.TwoColour);
  if (row.TransparentColor) {
    const vcl::TColor c = *row.TransparentColor;
    const pic::TPicRGB key{vcl::GetBValue(c), vcl::GetGValue(c), vcl::GetRValue(c)};
    io_.PrepareBitmap();
    pic::SetTransparentColors(*io_.PicBitmap(), key, key, 0);
  }
  (io_.*save)(fileName);
}

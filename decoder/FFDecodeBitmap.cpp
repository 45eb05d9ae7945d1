// The bitmap copy of the stored picture.
#include "decoder/FFDecode.h"
#include "decoder/FFFormatConverter.h"
#include "decoder/FFLoad.h"

// The converter's pixel depth is set here, so it applies to every later CopyFrameToBitmap call.
void TFFDecoder::SetBitsPixel(int bits) {
  converter_->SetBitsPixel(bits);
}

TOrientation TFFDecoder::FrameOrientation() const {
  // Before a picture is decoded there is no frame stream to read, so the orientation stays at its
  // default.
  return pictureReady_ ? StreamOrientation(formatContext_->streams[frameStream_]) : TOrientation{};
}

bool TFFDecoder::CopyFrameToBitmap(vcl::TBitmap& bitmap) {
  if (!pictureReady_) {
    ReportLog(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  const TOrientation orientation = FrameOrientation();
  if (converter_->ConvertPicture(*framePicture_, orientation, bitmap)) return true;
  // On a failed conversion the bitmap still gets the displayed shape, width and height swapped for
  // a sideways turn, and is zero-filled before the converter's error is logged.
  if (orientation.Across())
    bitmap.SetSize(frameHeight_, frameWidth_);
  else
    bitmap.SetSize(frameWidth_, frameHeight_);
  bitmap.Fill(0);
  ReportLog(AV_LOG_ERROR, converter_->ErrorText());
  return false;
}

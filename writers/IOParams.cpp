/*
 * Sets the defaults of the reader and writer parameter record and keeps linked fields in step.
 * SetDefaultParams resets the plain field block, then takes sizes and resolution from the owner,
 * installs the global LZW coders and fills format defaults. ResetExif and ResetInfo clear subsets
 * of the metadata. Resolutions live both in DpiX/DpiY and in the EXIF resolutions, and the DPI
 * setters overwrite the EXIF values and update an attached view. The order of setter calls and
 * direct writes therefore decides which value survives.
 */
#include "writers/IOParams.h"

#include <cmath>
#include <ctime>

#include "writers/GifLzw.h"
#include "writers/PictureIO.h"
#include "writers/TiffLzw.h"

// Every record copies these into its LZW coder fields on reset, so changing them affects records
// reset afterwards.
TTiffLzwProc DefTiffLzwCompression = TiffLzwCompress;
TGifLzwProc DefGifLzwCompression = GifLzwCompress;

namespace {

// Today at midnight as a date-time: days since 30 December 1899.
double Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from the civil date (proleptic Gregorian), 1899-12-30 being day 0.
  int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  // The year is counted from March so the leap day falls at its end; January and February belong
  // to the previous year.
  y -= m <= 2;
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  long days = era * 146097L + doe - 719468L;  // days since 1970-01-01
  // Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080 and days 0, so the
  // result is 25569.
  return static_cast<double>(days + 25569);
}

}  // namespace

TIOParamsVals::TIOParamsVals(TPictureIO* owner) : owner_(owner) {
  SetDefaultParams();
}

void TIOParamsVals::SetDefaultParams() {
  // Assigning a default-built TIOParamsFields to the base slice resets every plain field at once.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
  if (owner_ != nullptr) {
    if (const vcl::TBitmap* bitmap = owner_->Bitmap()) {
      Width = bitmap->Width();
      Height = bitmap->Height();
    }
    // Through the setters, so the EXIF resolutions and an attached view take the default too.
    SetDpiX(DefaultDpi);
    SetDpiY(DefaultDpi);
  }
  GifLzwCompression = DefGifLzwCompression;
  TiffLzwCompression = DefTiffLzwCompression;
  SetTiffOrientation(1);
  IconSizes[0] = {64, 64};
  IconBitCounts[0] = 8;
  TgaDate = Today();
  // After the resolutions: a fresh record carries no EXIF resolution.
  ResetExif();
}

void TIOParamsVals::ResetExif() {
  static_cast<TExifFields&>(*this) = TExifFields{};
  ExifThumbnail.reset();
  // Only the first APP1 marker (code 225) that holds an EXIF block is deleted; the loop stops
  // there.
  for (int i = 0; i < JpegMarkers.Count(); ++i) {
    if (JpegMarkers.MarkerCode(i) == 225 &&
        IsExifBlock(JpegMarkers.MarkerData(i), JpegMarkers.MarkerLength(i))) {
      JpegMarkers.DeleteMarker(i);
      break;
    }
  }
}

void TIOParamsVals::ResetInfo() {
  JpegMarkers.Clear();
  ResetExif();
  GifComments.clear();
  PngTextKeys.clear();
  PngTexts.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  PxmComments.clear();
  XmpText.clear();
}

void TIOParamsVals::Assign(const TIOParamsVals& source) {
  if (&source == this) return;
  // Copying the field block overwrites every plain field; the setters below then reapply the
  // resolutions.
  static_cast<TIOParamsFields&>(*this) = source;
  // Through the setters so an attached view follows; the EXIF resolutions end as the source's.
  SetDpiX(source.DpiX);
  SetDpiY(source.DpiY);
  // SetDpiX and SetDpiY wrote the whole-number DPI into the EXIF resolutions, so these lines put
  // back the source's exact values, such as 299.7.
  ExifXResolution = source.ExifXResolution;
  ExifYResolution = source.ExifYResolution;
  if (source.ExifThumbnail) {
    // The thumbnail is copied into a bitmap this record owns, created on first need.
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<pic::TPicBitmap>();
    ExifThumbnail->Assign(*source.ExifThumbnail);
  }
}

// Copies only the coding settings, leaving sizes, metadata and indices as they were.
void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& source) {
  BitsPerSample = source.BitsPerSample;
  SamplesPerPixel = source.SamplesPerPixel;
  TiffCompression = source.TiffCompression;
  TiffPhotometric = source.TiffPhotometric;
  // Through the setter so the EXIF orientation copy follows.
  SetTiffOrientation(source.TiffOrientation);
  TiffLzwCompression = source.TiffLzwCompression;
  TiffJpegQuality = source.TiffJpegQuality;
  TiffJpegColorSpace = source.TiffJpegColorSpace;
  TiffZipLevel = source.TiffZipLevel;
  TiffFillOrder = source.TiffFillOrder;
  GifInterlaced = source.GifInterlaced;
  GifLzwCompression = source.GifLzwCompression;
  JpegColorSpace = source.JpegColorSpace;
  JpegQuality = source.JpegQuality;
  JpegDctMethod = source.JpegDctMethod;
  JpegOptimalHuffman = source.JpegOptimalHuffman;
  JpegSmoothing = source.JpegSmoothing;
  JpegProgressive = source.JpegProgressive;
  J2000ColorSpace = source.J2000ColorSpace;
  J2000Rate = source.J2000Rate;
  J2000ScalableBy = source.J2000ScalableBy;
  PcxVersion = source.PcxVersion;
  PcxCompressed = source.PcxCompressed;
  BmpVersion = source.BmpVersion;
  BmpCompressed = source.BmpCompressed;
  BmpWriteAlpha = source.BmpWriteAlpha;
  PngInterlaced = source.PngInterlaced;
  PngFilter = source.PngFilter;
  PngCompression = source.PngCompression;
  TgaCompressed = source.TgaCompressed;
  TgaGray = source.TgaGray;
}

void TIOParamsVals::SetDpiX(int v) {
  DpiX = v;
  ExifXResolution = v;
  if (owner_ != nullptr && owner_->AttachedView() != nullptr) owner_->AttachedView()->SetDpiX(v);
}

void TIOParamsVals::SetDpiY(int v) {
  DpiY = v;
  ExifYResolution = v;
  if (owner_ != nullptr && owner_->AttachedView() != nullptr) owner_->AttachedView()->SetDpiY(v);
}

void TIOParamsVals::SetExifXResolution(double x) {
  // The DPI gets the truncated value, then the exact value is restored because SetDpiX overwrote
  // it: 299.7 gives DpiX 299 and ExifXResolution 299.7.
  SetDpiX(static_cast<int>(std::trunc(x)));
  ExifXResolution = x;
}

void TIOParamsVals::SetExifYResolution(double y) {
  SetDpiY(static_cast<int>(std::trunc(y)));
  ExifYResolution = y;
}

void TIOParamsVals::SetImageIndex(int v) {
  // One value sets every format's own image index field.
  ImageIndex = TiffPageIndex = DcxPageIndex = GifImageIndex = IcoImageIndex = CurImageIndex = v;
}

void TIOParamsVals::SetTiffOrientation(int v) {
  TiffOrientation = v;
  ExifOrientationCopy = v;
}

/*
 * Builds the writer settings for one serial format at a time. SaveRowFor picks the format by
 * extension, starts a row with the format's thread setting, then lets that format's fill function
 * set only the fields its save reads from the dialog options. The fill functions share SetDepth,
 * which turns a colour choice into bits per sample and samples per pixel. Fields a fill leaves
 * empty keep whatever the record held before.
 */
#include "app/run/SaveTable.h"

#include "writers/IOParams.h"

const char* const kExifMake = "Kiv";
const char* const kExifModel = "Brem Digital Studio";
const char* const kExifSoftware = "Morvel";

namespace {

void SetDepth(TSaveRow& row, int bitsPerSample, int samplesPerPixel) {
  row.BitsPerSample = bitsPerSample;
  row.SamplesPerPixel = samplesPerPixel;
}

// Monochrome gives 1 x 1, 256 colours gives 8 x 1, true colour gives 8 x 3. A value outside the
// three leaves the depth fields empty.
void SetDepth(TSaveRow& row, TSaveOptions::TColors colours) {
  switch (colours) {
    case TSaveOptions::TColors::Monochrome:
      return SetDepth(row, 1, 1);
    case TSaveOptions::TColors::Colors256:
      return SetDepth(row, 8, 1);
    case TSaveOptions::TColors::TrueColor:
      return SetDepth(row, 8, 3);
  }
}

void FillJpeg(TSaveRow& row, const TSaveOptions& options) {
  row.JpegQuality = options.JpegQuality;
  row.JpegExif = true;
}

void FillBmp(TSaveRow& row, const TSaveOptions& options) {
  using B = TSaveOptions::TBmpColors;
  switch (options.Bmp) {
    case B::BlackWhite:
    case B::BlackWhiteDithering:
      row.TwoColour = options.Bmp == B::BlackWhite ? TTwoColour::Nearest : TTwoColour::Stucki;
      // This overrides the format's Workers setting, which SaveRowFor puts in the row before
      // calling the fill.
      row.Threads = TSaveThreads::RunThreadOnly;  // the GIF unit's colour reduction
      SetDepth(row, 1, 1);
      break;
    case B::Colors16:
      SetDepth(row, 4, 1);
      break;
    case B::Colors256:
      SetDepth(row, 8, 1);
      break;
    case B::TrueColor:
      SetDepth(row, 8, 3);
      break;
  }
}

void FillTga(TSaveRow& row, const TSaveOptions& options) {
  SetDepth(row, options.Tga);
  row.TgaCompressed = options.TgaCompression;
}

void FillTiff(TSaveRow& row, const TSaveOptions& options) {
  SetDepth(row, options.Tif);
  // By the compression list's item: "UNCOMPRESSED", "LZW", "JPEG", "ZIP".
  static const std::uint8_t kCompressions[] = {tiff_compression::None, tiff_compression::Lzw,
                                               tiff_compression::Jpeg, tiff_compression::Zip};
  // Items outside 0..3, such as -1 for no selection, leave TiffCompression empty, so the record
  // keeps its earlier compression. For example, item 2 gives Jpeg, and Jpeg then sets quality 90.
  if (options.TifCompressionItem >= 0 && options.TifCompressionItem < 4)
    row.TiffCompression = kCompressions[options.TifCompressionItem];
  // An empty optional compares unequal here, so no quality is set.
  if (row.TiffCompression == tiff_compression::Jpeg) row.TiffJpegQuality = 90;
}

// Still GIF, PCX and PNG: an 8-bit palette picture.
void FillPalette(TSaveRow& row, const TSaveOptions&) {
  SetDepth(row, 8, 1);
}

void FillIco(TSaveRow& row, const TSaveOptions& options) {
  row.IconSize = options.IcoSize;
  row.IconBitCount = options.IcoBitCount;
  // 32 bits is written as 8 x 3. Otherwise 4 gives 4 x 1 and 8 gives 8 x 1.
  if (options.IcoBitCount == 32)
    SetDepth(row, 8, 3);
  else
    SetDepth(row, options.IcoBitCount, 1);
  if (options.IcoTransparent) row.TransparentColor = options.IcoColor;
}

}  // namespace

const std::vector<TSerialFormat>& SerialFormats() {
  static const std::vector<TSerialFormat> kFormats = {
      {"JPEG Bitmap (*.jpg)", "jpg", TOptionGroup::Jpeg, FillJpeg, TSaveThreads::Workers},
      {"Windows Bitmap (*.bmp)", "bmp", TOptionGroup::Bmp, FillBmp, TSaveThreads::Workers},
      {"Still GIF (*.gif)", "gif", TOptionGroup::None, FillPalette, TSaveThreads::RunThreadOnly},
      {"Targa Bitmap (*.tga)", "tga", TOptionGroup::Tga, FillTga, TSaveThreads::Workers},
      {"TIFF Bitmap (*.tif)", "tif", TOptionGroup::Tif, FillTiff, TSaveThreads::Workers},
      {"PaintBrush (*.pcx)", "pcx", TOptionGroup::None, FillPalette, TSaveThreads::Workers},
      {"Portable Network Graphics (*.png)", "png", TOptionGroup::None, FillPalette,
       TSaveThreads::Workers},
      {"Windows Icon (*.ico)", "ico", TOptionGroup::Ico, FillIco, TSaveThreads::Workers},
  };
  return kFormats;
}

std::optional<TSaveRow> SaveRowFor(const std::string& extension, const TSaveOptions& options) {
  for (const TSerialFormat& format : SerialFormats()) {
    // The match is exact and case-sensitive: ".jpg" finds the JPEG row, while ".JPG" or "jpg"
    // finds none and gives nullopt.
    if (extension != std::string(".") + format.Extension) continue;
    TSaveRow row;
    row.Threads = format.Threads;
    format.Fill(row, options);
    return row;
  }
  return std::nullopt;
}

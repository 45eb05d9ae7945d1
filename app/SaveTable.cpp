/*
 * Turns a file extension and the user's save options into one TSaveRow: which save operation runs,
 * the bits per sample and samples per pixel, and the settings only that format reads. SaveRowFor
 * picks a branch by the exact extension text. The SetDepth overloads fill the depth pair, either
 * given directly or taken from a three-way colour choice.
 */
#include "app/SaveTable.h"

const char* const kExifMake = "Kiv";
const char* const kExifModel = "Brem Digital Studio";
const char* const kExifSoftware = "Morvel";

namespace {

void SetDepth(TSaveRow& row, int bitsPerSample, int samplesPerPixel) {
  row.BitsPerSample = bitsPerSample;
  row.SamplesPerPixel = samplesPerPixel;
}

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

}  // namespace

// Extensions match exactly, dot and case included, so ".JPG" or "jpg" gives no row, as does any
// other unlisted extension.
std::optional<TSaveRow> SaveRowFor(const std::string& extension, const TSaveOptions& options) {
  TSaveRow row;
  if (extension == ".jpg") {
    row.Operation = TSaveOperation::Jpeg;
    row.JpegQuality = options.JpegQuality;
    row.JpegExif = true;
  } else if (extension == ".bmp") {
    row.Operation = TSaveOperation::Bmp;
    using B = TSaveOptions::TBmpColors;
    switch (options.Bmp) {
      case B::BlackWhite:
      case B::BlackWhiteDithering:
        // Both black-and-white choices write 1 bit in 1 sample; they differ only in how the
        // picture is brought down to two colours.
        row.TwoColour = options.Bmp == B::BlackWhite ? TTwoColour::Nearest : TTwoColour::Stucki;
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
  } else if (extension == ".tga") {
    row.Operation = TSaveOperation::Tga;
    SetDepth(row, options.Tga);
    row.TgaCompressed = options.TgaCompression;
  } else if (extension == ".tif") {
    row.Operation = TSaveOperation::Tiff;
    SetDepth(row, options.Tif);
    static const int kCodes[] = {0, 5, 7, 9};
    // An item outside 0 to 3 leaves TiffCompression at the row's default; item 2, for example,
    // gives code 7 and with it a quality of 90.
    if (options.TifCompressionItem >= 0 && options.TifCompressionItem < 4)
      row.TiffCompression = kCodes[options.TifCompressionItem];
    if (row.TiffCompression == 7) row.TiffJpegQuality = 90;
  } else if (extension == ".pcx" || extension == ".png" || extension == ".gif") {
    row.Operation = extension == ".pcx"   ? TSaveOperation::Pcx
                    : extension == ".png" ? TSaveOperation::Png
                                          : TSaveOperation::Gif;
    SetDepth(row, 8, 1);
  } else if (extension == ".ico") {
    row.Operation = TSaveOperation::Ico;
    row.IconSize = options.IcoSize;
    row.IconBitCount = options.IcoBitCount;
    // A 32-bit icon is stored as 8 bits in 3 samples; any other count, such as 4, becomes 4 bits
    // in 1 sample.
    if (options.IcoBitCount == 32)
      SetDepth(row, 8, 3);
    else
      SetDepth(row, options.IcoBitCount, 1);
    if (options.IcoTransparent) row.TransparentColor = options.IcoColor;
  } else {
    return std::nullopt;
  }
  return row;
}

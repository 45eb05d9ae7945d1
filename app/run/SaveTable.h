// The serial formats the run offers, one row each: the output dialog's item, the extension, the
// option group the dialog shows with it, what it sets in the writers' parameter record before its
// save, and whether its saves may go to the run's worker threads. The save operation that writes it
// is the one the writers' table of picture kinds has for the extension (PictureKindOf). The record
// itself is never reset: a row sets only its own fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Graphics.h"

// The options of the output dialog's groups (the defaults are the dialog's).
struct TSaveOptions {
  int JpegQuality = 80;
  enum class TBmpColors { BlackWhite, BlackWhiteDithering, Colors16, Colors256, TrueColor };
  TBmpColors Bmp = TBmpColors::TrueColor;
  enum class TColors { Monochrome, Colors256, TrueColor };  // TGA and TIFF radios
  TColors Tga = TColors::TrueColor;
  bool TgaCompression = false;
  TColors Tif = TColors::TrueColor;
  // The compression list's item: 0 "UNCOMPRESSED", 1 "LZW", 2 "JPEG", 3 "ZIP", -1 none.
  int TifCompressionItem = 0;
  int IcoSize = 32;     // 16, 32 or 64
  int IcoBitCount = 8;  // 4 ("16 Color"), 8 ("256 Color") or 32 ("16M Color")
  bool IcoTransparent = false;
  vcl::TColor IcoColor = vcl::RGB(255, 255, 255);
};

// The picture made two-coloured before a BMP save, by the GIF unit's colour reduction.
enum class TTwoColour { None, Nearest, Stucki };

// Where a save may run: on the run's worker threads, or only on the run's own thread.
enum class TSaveThreads { Workers, RunThreadOnly };

struct TSaveRow {
  std::optional<int> BitsPerSample;
  std::optional<int> SamplesPerPixel;
  std::optional<int> JpegQuality;
  bool JpegExif = false;  // the EXIF texts, when the record has no make yet
  std::optional<bool> TgaCompressed;
  std::optional<int> TiffCompression;
  std::optional<int> TiffJpegQuality;
  std::optional<int> IconSize;      // entry 0, square
  std::optional<int> IconBitCount;  // entry 0
  std::optional<vcl::TColor> TransparentColor;
  TTwoColour TwoColour = TTwoColour::None;
  TSaveThreads Threads = TSaveThreads::Workers;  // the format's, or the two colours'
};

// The option groups of the output dialog.
enum class TOptionGroup { None, Jpeg, Bmp, Tga, Gif, Tif, Ico };

struct TSerialFormat {
  const char* Text;       // the output dialog's list item
  const char* Extension;  // without the dot; the writers' table has its save
  TOptionGroup Group;
  // Sets the fields the format's save reads.
  void (*Fill)(TSaveRow& row, const TSaveOptions& options);
  TSaveThreads Threads;
};

// In the output dialog's order; the index is what the run and "Setup.ini" keep.
const std::vector<TSerialFormat>& SerialFormats();

// The row of a serial format by its extension with the dot (".jpg" …); nothing for others.
std::optional<TSaveRow> SaveRowFor(const std::string& extension, const TSaveOptions& options);

// The EXIF texts of the first JPEG since the program started.
extern const char* const kExifMake;
extern const char* const kExifModel;
extern const char* const kExifSoftware;

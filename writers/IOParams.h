// The parameter record of one picture IO object: what each format writer reads, what some of
// them store back, the EXIF fields and the JPEG marker list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/picture/PicBitmap.h"
#include "platform/vcl/Classes.h"
#include "writers/PicMarkers.h"

class TPictureIO;

// What FileType holds after a save: the code of the format written.
namespace file_type {
inline constexpr int Tiff = 1, Gif = 2, Jpeg = 3, Pcx = 4, Bmp = 5, Ico = 6, Png = 8, Tga = 11,
                     Pxm = 12, Jp2 = 13, J2k = 14, Dcx = 19;
}

// What TiffCompression asks a TIFF page to be compressed with.
namespace tiff_compression {
inline constexpr std::uint8_t None = 0, Huffman = 1, G3Fax = 2, G3Fax2D = 3, G4Fax = 4, Lzw = 5,
                              OldJpeg = 6, Jpeg = 7, PackBits = 8, Zip = 9, Deflate = 10;
}

// The TIFF LZW coder: bytes of one strip row by row, then a call with no bytes ends the strip
// and frees the state, which the coder defines.
struct TTiffLzwState;
using TTiffLzwProc = void (*)(const std::uint8_t* bytes, int count, vcl::TStream& stream,
                              TTiffLzwState*& state);
// The GIF LZW coder: one picture of palette indices, width bytes a row, top row first.
using TGifLzwProc = void (*)(vcl::TStream& stream, int height, int width, int bits,
                             const std::uint8_t* indices, bool interlaced);

// Coders that a new record starts with; none until their units set them.
extern TTiffLzwProc DefTiffLzwCompression;
extern TGifLzwProc DefGifLzwCompression;

// Resolution of a record that has an IO object.
constexpr int DefaultDpi = 300;

struct TIconSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TIconSize&, const TIconSize&) = default;
};

// The EXIF and GPS fields, cleared together by ResetExif.
struct TExifFields {
  bool ExifPresent = false;
  std::string ExifImageDescription;
  std::string ExifMake;
  std::string ExifModel;
  int ExifOrientationCopy = 0;
  double ExifXResolution = 0.0;
  double ExifYResolution = 0.0;
  std::string ExifSoftware;
  std::string ExifArtist;
  std::string ExifDateTime;
  std::array<double, 2> ExifWhitePoint{};
  std::array<double, 6> ExifPrimaryChromaticities{};
  std::array<double, 3> ExifYCbCrCoefficients{};
  int ExifYCbCrPositioning = 0;
  std::array<double, 6> ExifReferenceBlackWhite{};
  std::string ExifCopyright;
  double ExifExposureTime = 0.0;
  double ExifFNumber = 0.0;
  int ExifExposureProgram = 0;
  std::array<int, 2> ExifISOSpeedRatings{};
  std::string ExifVersion;
  std::string ExifDateTimeOriginal;
  std::string ExifDateTimeDigitized;
  double ExifCompressedBitsPerPixel = 0.0;
  double ExifShutterSpeedValue = 0.0;
  double ExifApertureValue = 0.0;
  double ExifBrightnessValue = 0.0;
  double ExifExposureBiasValue = 0.0;
  double ExifMaxApertureValue = 0.0;
  double ExifSubjectDistance = 0.0;
  int ExifMeteringMode = 0;
  int ExifLightSource = 0;
  int ExifFlash = 0;
  double ExifFocalLength = 0.0;
  std::string ExifSubsecTime;
  std::string ExifSubsecTimeOriginal;
  std::string ExifSubsecTimeDigitized;
  std::string ExifFlashPixVersion;
  int ExifColorSpace = 0;
  int ExifPixelXDimension = 0;
  int ExifPixelYDimension = 0;
  std::string ExifRelatedSoundFile;
  double ExifFocalPlaneXResolution = 0.0;
  double ExifFocalPlaneYResolution = 0.0;
  int ExifFocalPlaneResolutionUnit = 0;
  double ExifExposureIndex = 0.0;
  int ExifSensingMethod = 0;
  int ExifFileSource = 0;
  int ExifSceneType = 0;
  std::string ExifUserComment;
  std::string ExifUserCommentCode;
  std::vector<std::uint8_t> ExifMakerNote;
  std::u16string ExifXPTitle;
  std::u16string ExifXPComment;
  std::u16string ExifXPAuthor;
  std::u16string ExifXPKeywords;
  std::u16string ExifXPSubject;
  int ExifExposureMode = -1;
  int ExifWhiteBalance = -1;
  double ExifDigitalZoomRatio = -1.0;
  int ExifFocalLengthIn35mmFilm = -1;
  int ExifSceneCaptureType = -1;
  int ExifGainControl = -1;
  int ExifContrast = -1;
  int ExifSaturation = -1;
  int ExifSharpness = -1;
  int ExifSubjectDistanceRange = -1;
  std::string ExifImageUniqueID;

  std::string ExifGPSVersionID;
  std::string ExifGPSLatitudeRef;
  std::array<double, 3> ExifGPSLatitude{};
  std::string ExifGPSLongitudeRef;
  std::array<double, 3> ExifGPSLongitude{};
  std::string ExifGPSAltitudeRef;
  double ExifGPSAltitude = 0.0;
  std::array<double, 3> ExifGPSTimeStamp{};
  std::string ExifGPSSatellites;
  std::string ExifGPSStatus;
  std::string ExifGPSMeasureMode;
  double ExifGPSDOP = 0.0;
  std::string ExifGPSSpeedRef;
  double ExifGPSSpeed = 0.0;
  std::string ExifGPSTrackRef;
  double ExifGPSTrack = 0.0;
  std::string ExifGPSImgDirectionRef;
  double ExifGPSImgDirection = 0.0;
  std::string ExifGPSMapDatum;
  std::string ExifGPSDestLatitudeRef;
  std::array<double, 3> ExifGPSDestLatitude{};
  std::string ExifGPSDestLongitudeRef;
  std::array<double, 3> ExifGPSDestLongitude{};
  std::string ExifGPSDestBearingRef;
  double ExifGPSDestBearing = 0.0;
  std::string ExifGPSDestDistanceRef;
  double ExifGPSDestDistance = 0.0;
  std::string ExifGPSDateStamp;
};

// The record's plain fields, copied together by Assign.
struct TIOParamsFields : TExifFields {
  // General.
  int BitsPerSample = 8;
  std::string FileName;
  int SamplesPerPixel = 3;
  int Width = 0;
  int Height = 0;
  int DpiX = 0;
  int DpiY = 0;
  int FileType = 0;
  int ImageIndex = 0;
  int TiffPageIndex = 0;
  int DcxPageIndex = 0;
  int GifImageIndex = 0;
  int IcoImageIndex = 0;
  int CurImageIndex = 0;

  // TIFF.
  std::uint8_t TiffCompression = 0;
  std::uint8_t TiffPhotometric = 2;
  int TiffXPos = 0;
  int TiffYPos = 0;
  std::string TiffDocumentName;
  std::string TiffImageDescription;
  std::string TiffPageName;
  int TiffPageNumber = -1;
  int TiffPagesCount = -1;
  int TiffOrientation = 1;
  TTiffLzwProc TiffLzwCompression = nullptr;
  int TiffJpegQuality = 80;
  std::uint8_t TiffJpegColorSpace = 2;
  int TiffZipLevel = 1;
  int TiffFillOrder = 1;

  // GIF.
  std::string GifVersion = "GIF89a";
  int GifXPos = 0;
  int GifYPos = 0;
  int GifDelayTime = 0;
  bool GifTransparent = false;
  pic::TPicRGB GifTransparentColor;
  bool GifInterlaced = false;
  pic::TPicRGB GifBackground;
  std::vector<std::string> GifComments;
  std::uint8_t GifDisposalMethod = 2;
  TGifLzwProc GifLzwCompression = nullptr;

  // JPEG.
  std::uint8_t JpegColorSpace = 2;
  int JpegQuality = 80;
  std::uint8_t JpegDctMethod = 0;
  bool JpegOptimalHuffman = false;
  int JpegSmoothing = 0;
  bool JpegProgressive = false;
  TPicMarkerList JpegMarkers;

  // JPEG 2000.
  std::uint8_t J2000ColorSpace = 1;
  double J2000Rate = 1.0;
  std::uint8_t J2000ScalableBy = 0;

  // PCX and DCX.
  int PcxVersion = 5;
  bool PcxCompressed = true;

  // BMP.
  std::uint8_t BmpVersion = 1;
  bool BmpCompressed = false;
  bool BmpWriteAlpha = false;

  // PNG.
  bool PngInterlaced = false;
  pic::TPicRGB PngBackground;
  std::uint8_t PngFilter = 0;
  int PngCompression = 5;
  std::vector<std::string> PngTextKeys;
  std::vector<std::string> PngTexts;

  // TGA.
  int TgaOriginX = 0;
  int TgaOriginY = 0;
  bool TgaCompressed = true;
  std::string TgaImageId;
  std::string TgaAuthor;
  double TgaDate = 0.0;  // days since 30 December 1899
  std::string TgaJobName;
  pic::TPicRGB TgaKeyColor;
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGray = false;

  // Icons: the list ends at the first size whose width is not positive.
  std::array<TIconSize, 16> IconSizes{};
  std::array<int, 16> IconBitCounts{};

  // PBM, PGM and PPM.
  std::vector<std::string> PxmComments;

  // The palette of the last palette picture written, ColorMapCount entries.
  std::vector<pic::TPicRGB> ColorMap;
  int ColorMapCount = 0;

  std::string XmpText;
};

class TIOParamsVals : public TIOParamsFields {
 public:
  // owner may be none: records made by writers as temporary settings carriers.
  explicit TIOParamsVals(TPictureIO* owner = nullptr);
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  TPictureIO* Owner() const { return owner_; }

  void SetDefaultParams();
  void ResetExif();
  void ResetInfo();
  void Assign(const TIOParamsVals& source);
  void AssignCompressionInfo(const TIOParamsVals& source);

  void SetDpiX(int v);
  void SetDpiY(int v);
  void SetExifXResolution(double x);
  void SetExifYResolution(double y);
  void SetImageIndex(int v);
  void SetTiffOrientation(int v);

  // Carried by the EXIF block as a second page when set.
  std::unique_ptr<pic::TPicBitmap> ExifThumbnail;

 private:
  TPictureIO* owner_;
};

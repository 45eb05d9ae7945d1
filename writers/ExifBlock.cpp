/*
 * Turns the EXIF settings of a parameter record into TIFF directory entries and into the payload
 * of a JPEG EXIF marker. WriteExifIfd adds the main-directory tags to the caller's entry list. It
 * then builds an EXIF sub-directory and, when a GPS version is set, a GPS sub-directory from the
 * same stream, base and abort flag. Each is linked from the main list by a long entry.
 * BuildExifBlock runs the TIFF encoder into memory, adds the thumbnail as a second page and puts
 * the six-byte prefix in front.
 */
#include "writers/ExifBlock.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "writers/PicWriter.h"

namespace {

// The text as an integer, or 0 when it is not one.
int IntOrZero(const std::string& text) {
  int value = 0;
  // from_chars must consume the whole text: "12" gives 12, while "12a", " 12", an empty text or a
  // value beyond int give 0.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Makes a one-element vector from a scalar for AddRationals, as in Values({p.ExifFNumber}).
std::vector<double> Values(std::initializer_list<double> values) {
  return values;
}

template <std::size_t N>
std::vector<double> Values(const std::array<double, N>& values) {
  return {values.begin(), values.end()};
}

// -1 marks an unset field, whose tag is then left out; any other value, 0 included, is written.
void AddIfNotMinusOne(TTiffEntries& ifd, std::uint16_t tag, int value) {
  if (value != -1) ifd.AddShort(tag, value);
}

}  // namespace

void WriteExifIfd(TTiffEntries& ifd, const TIOParamsVals& p) {
  ifd.AddAscii(270, p.ExifImageDescription);
  // Written only when nonzero, truncated to a whole number over 1: 299.7 becomes 299/1.
  if (p.ExifXResolution != 0)
    ifd.AddRational(282, static_cast<std::uint32_t>(std::trunc(p.ExifXResolution)), 1);
  if (p.ExifYResolution != 0)
    ifd.AddRational(283, static_cast<std::uint32_t>(std::trunc(p.ExifYResolution)), 1);
  ifd.AddShort(274, p.TiffOrientation);
  ifd.AddShort(296, 2);
  ifd.AddAscii(305, p.ExifSoftware);
  // The five fields take tags 40091 to 40095 in array order, title first; empty ones are skipped.
  const std::u16string* xp[] = {&p.ExifXPTitle, &p.ExifXPComment, &p.ExifXPAuthor,
                                &p.ExifXPKeywords, &p.ExifXPSubject};
  for (int i = 0; i < 5; ++i)
    if (!xp[i]->empty()) ifd.AddUtf16(static_cast<std::uint16_t>(40091 + i), *xp[i]);
  ifd.AddAscii(315, p.ExifArtist);
  ifd.AddAscii(271, p.ExifMake);
  ifd.AddAscii(272, p.ExifModel);
  ifd.AddAscii(306, p.ExifDateTime);
  ifd.AddRationals(318, Values(p.ExifWhitePoint));
  ifd.AddShort(531, p.ExifYCbCrPositioning);
  ifd.AddRationals(319, Values(p.ExifPrimaryChromaticities));
  ifd.AddRationals(529, Values(p.ExifYCbCrCoefficients));
  ifd.AddRationals(532, Values(p.ExifReferenceBlackWhite));
  ifd.AddAscii(33432, p.ExifCopyright);

  TTiffEntries exif(ifd.Stream(), ifd.Base(), ifd.Aborting());
  exif.AddRationals(33434, Values({p.ExifExposureTime}));
  exif.AddRationals(33437, Values({p.ExifFNumber}));
  exif.AddShort(34850, p.ExifExposureProgram);
  exif.AddShorts(34855, {p.ExifISOSpeedRatings[0], p.ExifISOSpeedRatings[1]});
  exif.AddAsciiInEntry(36864, p.ExifVersion);
  exif.AddAscii(36867, p.ExifDateTimeOriginal);
  exif.AddAscii(36868, p.ExifDateTimeDigitized);
  exif.AddRationals(37122, Values({p.ExifCompressedBitsPerPixel}));
  exif.AddRationals(37377, Values({p.ExifShutterSpeedValue}));
  exif.AddRationals(37378, Values({p.ExifApertureValue}));
  exif.AddRationals(37379, Values({p.ExifBrightnessValue}));
  exif.AddRationals(37380, Values({p.ExifExposureBiasValue}));
  exif.AddRationals(37381, Values({p.ExifMaxApertureValue}));
  exif.AddRationals(37382, Values({p.ExifSubjectDistance}));
  exif.AddShort(37383, p.ExifMeteringMode);
  exif.AddShort(37384, p.ExifLightSource);
  exif.AddShort(37385, p.ExifFlash);
  exif.AddRationals(37386, Values({p.ExifFocalLength}));
  exif.AddAscii(37520, p.ExifSubsecTime);
  exif.AddAscii(37521, p.ExifSubsecTimeOriginal);
  exif.AddAscii(37522, p.ExifSubsecTimeDigitized);
  // Unlike the EXIF version, which is always added above, this tag goes out only when its text is
  // nonempty.
  if (!p.ExifFlashPixVersion.empty()) exif.AddAsciiInEntry(40960, p.ExifFlashPixVersion);
  exif.AddShort(40961, p.ExifColorSpace);
  exif.AddShort(40962, p.ExifPixelXDimension);
  exif.AddShort(40963, p.ExifPixelYDimension);
  exif.AddAscii(40964, p.ExifRelatedSoundFile);
  exif.AddRationals(41486, Values({p.ExifFocalPlaneXResolution}));
  exif.AddRationals(41487, Values({p.ExifFocalPlaneYResolution}));
  exif.AddShort(41488, p.ExifFocalPlaneResolutionUnit);
  exif.AddRationals(41493, Values({p.ExifExposureIndex}));
  exif.AddShort(41495, p.ExifSensingMethod);
  exif.AddShort(41728, p.ExifFileSource);
  exif.AddShort(41729, p.ExifSceneType);
  AddIfNotMinusOne(exif, 41986, p.ExifExposureMode);
  AddIfNotMinusOne(exif, 41987, p.ExifWhiteBalance);
  // The zoom ratio uses -1.0 as its unset mark.
  if (p.ExifDigitalZoomRatio != -1.0) exif.AddRationals(41988, Values({p.ExifDigitalZoomRatio}));
  AddIfNotMinusOne(exif, 41989, p.ExifFocalLengthIn35mmFilm);
  AddIfNotMinusOne(exif, 41990, p.ExifSceneCaptureType);
  AddIfNotMinusOne(exif, 41991, p.ExifGainControl);
  AddIfNotMinusOne(exif, 41992, p.ExifContrast);
  AddIfNotMinusOne(exif, 41993, p.ExifSaturation);
  AddIfNotMinusOne(exif, 41994, p.ExifSharpness);
  AddIfNotMinusOne(exif, 41996, p.ExifSubjectDistanceRange);
  exif.AddAscii(42016, p.ExifImageUniqueID);
  // The code prefix and the comment text form one ASCII entry, prefix first.
  exif.AddAscii(37510, p.ExifUserCommentCode + p.ExifUserComment);
  // Every EXIF tag is added to exif before WriteIfd runs, and the main list gets a long entry
  // holding the value WriteIfd returns.
  ifd.AddLong(34665, exif.WriteIfd(0));

  // An empty GPS version means no GPS sub-directory and no entry for one.
  if (!p.ExifGPSVersionID.empty()) WriteGpsIfd(ifd, p);
}

void WriteGpsIfd(TTiffEntries& ifd, const TIOParamsVals& p) {
  TTiffEntries gps(ifd.Stream(), ifd.Base(), ifd.Aborting());
  std::vector<std::uint8_t> version;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = p.ExifGPSVersionID.find('.', start);
    version.push_back(
        static_cast<std::uint8_t>(IntOrZero(p.ExifGPSVersionID.substr(start, dot - start))));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  gps.AddBytes(0, TTiffEntries::Byte, version);
  gps.AddAsciiInEntry(1, p.ExifGPSLatitudeRef);
  gps.AddRationals(2, Values(p.ExifGPSLatitude));
  gps.AddAsciiInEntry(3, p.ExifGPSLongitudeRef);
  gps.AddRationals(4, Values(p.ExifGPSLongitude));
  // Parsed as an integer and stored as one byte, 0 when the text is not a number.
  gps.AddBytes(5, TTiffEntries::Byte, {static_cast<std::uint8_t>(IntOrZero(p.ExifGPSAltitudeRef))});
  gps.AddRationals(6, Values({p.ExifGPSAltitude}));
  gps.AddRationals(7, Values(p.ExifGPSTimeStamp));
  gps.AddAscii(8, p.ExifGPSSatellites);
  gps.AddAsciiInEntry(9, p.ExifGPSStatus);
  gps.AddAsciiInEntry(10, p.ExifGPSMeasureMode);
  gps.AddRationals(11, Values({p.ExifGPSDOP}));
  gps.AddAsciiInEntry(12, p.ExifGPSSpeedRef);
  gps.AddRationals(13, Values({p.ExifGPSSpeed}));
  gps.AddAsciiInEntry(14, p.ExifGPSTrackRef);
  gps.AddRationals(15, Values({p.ExifGPSTrack}));
  gps.AddAsciiInEntry(16, p.ExifGPSImgDirectionRef);
  gps.AddRationals(17, Values({p.ExifGPSImgDirection}));
  gps.AddAscii(18, p.ExifGPSMapDatum);
  gps.AddAsciiInEntry(19, p.ExifGPSDestLatitudeRef);
  gps.AddRationals(20, Values(p.ExifGPSDestLatitude));
  gps.AddAsciiInEntry(21, p.ExifGPSDestLongitudeRef);
  gps.AddRationals(22, Values(p.ExifGPSDestLongitude));
  gps.AddAsciiInEntry(23, p.ExifGPSDestBearingRef);
  gps.AddRationals(24, Values({p.ExifGPSDestBearing}));
  gps.AddAsciiInEntry(25, p.ExifGPSDestDistanceRef);
  gps.AddRationals(26, Values({p.ExifGPSDestDistance}));
  gps.AddAscii(29, p.ExifGPSDateStamp);
  ifd.AddLong(34853, gps.WriteIfd(0));
}

std::vector<std::uint8_t> BuildExifBlock(TIOParamsVals& params) {
  vcl::TMemoryStream stream;
  // Writes to memory cannot fall short; the flag is not looked at.
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  EncodeTiff(stream, false, nullptr, params, progress);
  // A missing or empty thumbnail adds no second page.
  if (params.ExifThumbnail && !params.ExifThumbnail->Empty()) {
    // For the thumbnail the stream is rewound and EncodeTiff gets true, the thumbnail and a fresh
    // record with index 1 and old-style JPEG compression. None of the main record's EXIF settings
    // go with it.
    stream.SetPosition(0);
    TIOParamsVals thumbnail;
    thumbnail.SetImageIndex(1);
    thumbnail.TiffCompression = tiff_compression::OldJpeg;
    EncodeTiff(stream, true, params.ExifThumbnail.get(), thumbnail, progress);
  }
  const std::vector<std::uint8_t>& tiff = stream.Bytes();
  std::vector<std::uint8_t> block(6 + tiff.size());
  // The literal's five characters plus its terminating zero make six bytes, "Exif" and two zeros;
  // a 1000-byte TIFF yields a 1006-byte block.
  std::memcpy(block.data(), "Exif\0", 6);
  std::memcpy(block.data() + 6, tiff.data(), tiff.size());
  return block;
}

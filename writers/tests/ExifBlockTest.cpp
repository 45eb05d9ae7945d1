/*
 * Tests the EXIF block builder. The tifffiles helpers check the block's header and the tags each
 * IFD holds for a given record, how doubles become rationals, and the GPS and thumbnail IFDs. JPEG
 * and TIFF files saved to a temporary directory are read back with exiftool, djpeg and tiffinfo.
 * Other tests check that saving a JPEG twice keeps a single EXIF marker and which byte strings
 * IsExifBlock accepts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "writers/ExifBlock.h"
#include "writers/PictureIO.h"
#include "writers/tests/TestFiles.h"
#include "writers/tests/TiffFiles.h"

using pic::TPicBitmap;
using testfiles::Gradient;

using namespace tifffiles;

namespace {

// The record as the extraction run leaves it for its JPEG output.
void SetRunExif(TIOParamsVals& params) {
  params.ExifMake = "Kiv";
  params.ExifModel = "Brem Digital Studio";
  params.ExifSoftware = "Morvel";
  params.ExifPresent = true;
}

// The TIFF structure of a block, without the six bytes before it.
Bytes Tiff(const Bytes& block) {
  // Dropping the six signature bytes makes the IFD offsets count from the TIFF header, as the TIFF
  // format defines them.
  return {block.begin() + 6, block.end()};
}

// exiftool's short tag values of a file, one "Name: value" a line.
std::string ExifTool(const std::string& file, const std::string& tags) {
  return testfiles::Run("exiftool -n -S " + tags + " '" + file + "'");
}

// Counts APP1 markers (code 225) whose data IsExifBlock accepts.
int ExifMarkers(const TPicMarkerList& markers) {
  int n = 0;
  for (int i = 0; i < markers.Count(); ++i)
    n +=
        markers.MarkerCode(i) == 225 && IsExifBlock(markers.MarkerData(i), markers.MarkerLength(i));
  return n;
}

}  // namespace

TEST(BuildExifBlock, TheRunsFieldsGiveMakeModelAndSoftware) {
  TIOParamsVals params;
  SetRunExif(params);
  Bytes block = BuildExifBlock(params);
  ASSERT_GE(block.size(), 14u);
  // The signature and two zero bytes, then a little-endian TIFF header: "II" and 42.
  EXPECT_EQ(std::memcmp(block.data(), "Exif\0\0II*\0", 10), 0);
  Bytes tiff = Tiff(block);
  std::vector<Ifd> pages = Pages(tiff);
  ASSERT_EQ(pages.size(), 1u);
  const Ifd& first = pages[0];
  // A record without an IO object has no EXIF resolution: no 282 and 283.
  EXPECT_EQ(TagNumbers(first),
            (std::vector<int>{271, 272, 274, 296, 305, 318, 319, 529, 531, 532, 34665}));
  // Make fits in the entry, so its count is 3 with no terminator. Texts longer than four
  // characters go out of line with their zero byte, so Model's count is 19 + 1 = 20.
  EXPECT_EQ(first[271].text, std::string("Kiv"));
  EXPECT_EQ(first[271].count, 3u);
  EXPECT_EQ(first[272].text, std::string("Brem Digital Studio\0", 20));
  EXPECT_EQ(first[305].text, std::string("Morvel\0", 7));
  EXPECT_EQ(first[274].values[0], 1u);
  // These rational arrays hold two, six and three values.
  EXPECT_EQ(first[318].count, 2u);
  EXPECT_EQ(first[319].count, 6u);
  EXPECT_EQ(first[529].count, 3u);

  // Tag 34665 holds the EXIF IFD's offset. That IFD ends the chain and starts at an even offset.
  Ifd exif = ReadIfd(tiff, first[34665].values[0]);
  EXPECT_EQ(exif.next, 0u);
  EXPECT_EQ(exif.offset % 2, 0u);
  EXPECT_EQ(TagNumbers(exif),
            (std::vector<int>{33434, 33437, 34850, 34855, 36864, 37122, 37377, 37378, 37379,
                              37380, 37381, 37382, 37383, 37384, 37385, 37386, 40961, 40962,
                              40963, 41486, 41487, 41488, 41493, 41495, 41728, 41729}));
  // Tag 36864 is always written in the entry, so an empty version leaves an entry with count 0.
  EXPECT_EQ(exif[36864].count, 0u);
  EXPECT_EQ(exif[34855].count, 2u);
  // An unset exposure time becomes 0 over the default denominator 1000000.
  EXPECT_EQ(exif[33434].values, (std::vector<std::uint32_t>{0, 1000000}));
}

TEST(BuildExifBlock, ResolutionFollowsTheDpiSetters) {
  TIOParamsVals params;
  SetRunExif(params);
  params.SetDpiX(300);
  params.SetExifYResolution(72.9);
  Ifd first = Pages(Tiff(BuildExifBlock(params))).at(0);
  // 300 dpi gives 300/1, and 72.9 is stored as 72/1.
  EXPECT_EQ(first[282].values, (std::vector<std::uint32_t>{300, 1}));
  EXPECT_EQ(first[283].values, (std::vector<std::uint32_t>{72, 1}));
}

TEST(BuildExifBlock, SetFieldsAndTheirTags) {
  TIOParamsVals params;
  SetRunExif(params);
  params.SetTiffOrientation(6);
  params.ExifVersion = "0220";
  params.ExifFlashPixVersion = "0100";
  params.ExifDateTimeOriginal = "2026:12:13 10:00:00";
  params.ExifExposureTime = 1.0 / 3;
  params.ExifFNumber = 3000.5;
  params.ExifISOSpeedRatings = {200, 0};
  params.ExifExposureMode = 1;
  params.ExifDigitalZoomRatio = 2.0;
  params.ExifPixelXDimension = 70000;  // the low 16 bits
  params.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  params.ExifUserComment = "hello";
  params.ExifXPTitle = u"Titre \u00e9t\u00e9";
  params.ExifArtist = "An Artist";
  Bytes tiff = Tiff(BuildExifBlock(params));
  Ifd first = Pages(tiff).at(0);
  EXPECT_EQ(first[274].values[0], 6u);
  EXPECT_EQ(first[315].text, std::string("An Artist\0", 10));
  EXPECT_EQ(first[40091].type, 1);
  // "Titre été" is 9 UTF-16 characters, so 18 bytes plus two zero bytes, stored as BYTE.
  EXPECT_EQ(first[40091].count, 2u * 9 + 2);
  Ifd exif = ReadIfd(tiff, first[34665].values[0]);
  EXPECT_EQ(exif[36864].text, "0220");
  EXPECT_EQ(exif[40960].text, "0100");
  // 1/3 x 1000000 = 333333.3, which rounds to 333333.
  EXPECT_EQ(exif[33434].values, (std::vector<std::uint32_t>{333333, 1000000}));
  // 3000.5 x 1000000 is above 2147483640, so the denominator drops to 100000, giving 300050000.
  EXPECT_EQ(exif[33437].values, (std::vector<std::uint32_t>{300050000, 100000}));
  EXPECT_EQ(exif[34855].values, (std::vector<std::uint32_t>{200, 0}));
  EXPECT_EQ(exif[41986].values[0], 1u);
  // A field left unset gets no tag, unlike the tags that are always written.
  EXPECT_FALSE(exif.Has(41987));
  EXPECT_EQ(exif[41988].values, (std::vector<std::uint32_t>{2000000, 1000000}));
  EXPECT_EQ(exif[40962].values[0], 70000u & 0xFFFF);
  // The 8-byte character code, then "hello" with its zero byte: 8 + 6 = 14.
  EXPECT_EQ(exif[37510].text, std::string("ASCII\0\0\0hello\0", 14));
  EXPECT_FALSE(first.Has(34853));  // no GPS version, no GPS IFD
}

TEST(BuildExifBlock, GpsTagsReadByExiftool) {
  TIOParamsVals params;
  SetRunExif(params);
  params.ExifGPSVersionID = "2.2.0.0";
  params.ExifGPSLatitudeRef = "N";
  params.ExifGPSLatitude = {51, 30, 36};
  params.ExifGPSLongitudeRef = "W";
  params.ExifGPSLongitude = {0, 7, 30};
  params.ExifGPSAltitudeRef = "1";
  params.ExifGPSAltitude = 12.5;
  params.ExifGPSMapDatum = "WGS-84";
  params.ExifGPSDateStamp = "2026:12:13";
  Bytes block = BuildExifBlock(params);
  Bytes tiff = Tiff(block);
  Ifd first = Pages(tiff).at(0);
  Ifd gps = ReadIfd(tiff, first[34853].values[0]);
  // The dotted version text becomes four BYTE values.
  EXPECT_EQ(gps[0].values, (std::vector<std::uint32_t>{2, 2, 0, 0}));
  EXPECT_EQ(gps[0].type, 1);
  EXPECT_EQ(gps[1].text, "N");
  // The altitude reference text "1" is stored as the byte value 1.
  EXPECT_EQ(gps[5].values, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(gps[9].count, 0u);  // reference texts always made, empty ones of count 0
  EXPECT_EQ(gps.next, 0u);

  // The block as a JPEG's APP1 segment, for exiftool.
  testfiles::TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = Gradient(16, 16);
  io.Params.Assign(params);
  io.SaveJpegFile(dir / "g.jpg");
  std::string out = ExifTool(dir / "g.jpg",
                             "-EXIF:GPSVersionID -EXIF:GPSLatitude -EXIF:GPSLatitudeRef "
                             "-EXIF:GPSLongitude -EXIF:GPSAltitude -EXIF:GPSAltitudeRef "
                             "-EXIF:GPSMapDatum -EXIF:GPSDateStamp");
  EXPECT_NE(out.find("GPSVersionID: 2 2 0 0"), std::string::npos) << out;
  // 51 + 30 / 60 + 36 / 3600 = 51.51 degrees.
  EXPECT_NE(out.find("GPSLatitude: 51.51"), std::string::npos) << out;
  EXPECT_NE(out.find("GPSLatitudeRef: N"), std::string::npos) << out;
  // 0 + 7 / 60 + 30 / 3600 = 0.125 degrees.
  EXPECT_NE(out.find("GPSLongitude: 0.125"), std::string::npos) << out;
  EXPECT_NE(out.find("GPSAltitude: 12.5"), std::string::npos) << out;
  EXPECT_NE(out.find("GPSAltitudeRef: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("GPSMapDatum: WGS-84"), std::string::npos) << out;
  EXPECT_NE(out.find("GPSDateStamp: 2026:12:13"), std::string::npos) << out;
}

TEST(BuildExifBlock, AThumbnailBecomesTheSecondPage) {
  TIOParamsVals params;
  SetRunExif(params);
  params.ExifThumbnail = std::make_unique<TPicBitmap>(Gradient(40, 30));
  Bytes tiff = Tiff(BuildExifBlock(params));
  std::vector<Ifd> pages = Pages(tiff);
  ASSERT_EQ(pages.size(), 2u);
  // Compression 6 and tags 513/514 give the JPEG thumbnail's offset and length, which must lie
  // inside the TIFF data.
  EXPECT_EQ(pages[1][259].values[0], 6u);
  std::uint32_t at = pages[1][513].values[0], size = pages[1][514].values[0];
  ASSERT_LE(at + size, tiff.size());

  testfiles::TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = Gradient(64, 48);
  io.Params.Assign(params);
  io.SaveJpegFile(dir / "t.jpg");
  testfiles::Run("exiftool -b -ThumbnailImage '" + (dir / "t.jpg") + "' > '" + (dir / "thumb.jpg") +
                 "'");
  testfiles::Rgb thumb =
      testfiles::ParsePnm(testfiles::Run("djpeg -pnm '" + (dir / "thumb.jpg") + "'"));
  // The thumbnail keeps its own 40 x 30 size, not the 64 x 48 of the saved picture.
  EXPECT_EQ(thumb.width, 40);
  EXPECT_EQ(thumb.height, 30);
}

TEST(SaveJpegFile, TheRunsExifIsReadByExiftoolAndNeverDoubled) {
  testfiles::TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = Gradient(64, 48);
  SetRunExif(io.Params);
  io.SaveJpegFile(dir / "a.jpg");
  io.SaveJpegFile(dir / "b.jpg");
  EXPECT_EQ(io.Params.FileType, 3);
  // The second save reuses the marker already in the record instead of adding one.
  EXPECT_EQ(io.Params.JpegMarkers.Count(), 1);
  EXPECT_EQ(ExifMarkers(io.Params.JpegMarkers), 1);
  for (const char* name : {"a.jpg", "b.jpg"}) {
    std::string out = ExifTool(dir / name, "-Make -Model -Software -Orientation -ExifVersion");
    EXPECT_NE(out.find("Make: Kiv\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Model: Brem Digital Studio\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Software: Morvel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Orientation: 1\n"), std::string::npos) << out;
    // Exactly one APP1 EXIF segment in the file.
    Bytes file = testfiles::ReadFile(dir / name);
    int app1 = 0;
    // Looks for FF E1, skips the two length bytes, and expects the signature four bytes after the
    // marker.
    for (std::size_t i = 0; i + 10 < file.size(); ++i)
      app1 +=
          file[i] == 0xFF && file[i + 1] == 0xE1 && std::memcmp(&file[i + 4], "Exif\0\0", 6) == 0;
    EXPECT_EQ(app1, 1);
  }
  // The pixels are untouched by the marker: djpeg still reads the file.
  EXPECT_EQ(testfiles::ParsePnm(testfiles::Run("djpeg -pnm '" + (dir / "a.jpg") + "'")).width, 64);
}

TEST(SaveTiffFile, ExifTagsInATiffFile) {
  testfiles::TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = Gradient(30, 20);
  SetRunExif(io.Params);
  io.Params.ExifXPComment = u"note";
  // With LZW compression (5) the file must still carry the EXIF tags, and tiffinfo -D must decode
  // its data.
  io.Params.TiffCompression = 5;
  io.SaveTiffFile(dir / "e.tif");
  std::string out = ExifTool(dir / "e.tif", "-Make -Model -Software -XPComment");
  EXPECT_NE(out.find("Make: Kiv\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Model: Brem Digital Studio\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Software: Morvel\n"), std::string::npos) << out;
  EXPECT_NE(out.find("XPComment: note\n"), std::string::npos) << out;
  testfiles::Run("tiffinfo -D '" + (dir / "e.tif") + "' >/dev/null");
}

TEST(IsExifBlock, NeedsExifAndAZeroByte) {
  struct Case {
    std::string bytes;
    bool exif;
  } cases[] = {{std::string("Exif\0\0II", 8), true},
               {std::string("Exif\0", 5), true},
               {"Exif II*", false},
               {"Exif", false},
               {std::string("exif\0\0", 6), false},
               {"", false}};
  // A string is accepted only when it starts with "Exif" followed by a zero byte. A space, a
  // missing fifth byte or lower case is rejected.
  for (const Case& c : cases)
    EXPECT_EQ(IsExifBlock(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.exif)
        << c.bytes;
}

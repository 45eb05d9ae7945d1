/*
 * Google Test cases for the parameter record TIOParamsVals, the marker list TPicMarkerList,
 * TPictureIO's patching of a resolution block, and the writer helper functions. Each test builds a
 * record, a list or a bitmap, sets fields or calls setters, and then compares the fields and bytes
 * that result. Several tests depend on order. The defaults depend on the EXIF reset running after
 * the resolution defaults. Assign depends on a view being attached first, and the sort checks
 * depend on the exact steps of the quicksort.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "writers/IOParams.h"
#include "writers/PicMarkers.h"
#include "writers/PictureIO.h"
#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

// A record reached through a TPictureIO starts at 300 dpi, while one built on its own starts at 0.
// The owner therefore supplies the resolution defaults.
TEST(TIOParamsVals, Defaults) {
  TPictureIO io;
  const TIOParamsVals& p = io.Params;
  EXPECT_EQ(p.DpiX, 300);
  EXPECT_EQ(p.DpiY, 300);
  EXPECT_EQ(p.ExifXResolution, 0.0);  // the EXIF reset runs after the resolutions
  EXPECT_EQ(p.ExifYResolution, 0.0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_FALSE(p.JpegProgressive);
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.TiffOrientation, 1);
  EXPECT_EQ(p.ExifOrientationCopy, 0);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifDisposalMethod, 2);
  EXPECT_EQ(p.J2000ColorSpace, 1);
  EXPECT_EQ(p.J2000Rate, 1.0);
  EXPECT_EQ(p.BmpVersion, 1);
  EXPECT_FALSE(p.BmpCompressed);
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_TRUE(p.PcxCompressed);
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_TRUE(p.TgaCompressed);
  EXPECT_EQ(p.TgaGamma, 2.2);
  // TgaDate holds a day count as a double; these two checks accept any whole day above 40000
  // rather than a fixed date.
  EXPECT_GT(p.TgaDate, 40000.0);                      // a date of this century
  EXPECT_EQ(p.TgaDate, static_cast<int>(p.TgaDate));  // midnight
  // Only the first icon size is non-zero by default, and the ICO save in PictureIOTest is told one
  // size ("ICO1").
  EXPECT_EQ(p.IconSizes[0], (TIconSize{64, 64}));
  EXPECT_EQ(p.IconSizes[1], (TIconSize{0, 0}));
  EXPECT_EQ(p.IconBitCounts[0], 8);
  EXPECT_EQ(p.ExifExposureMode, -1);
  EXPECT_EQ(p.ExifDigitalZoomRatio, -1.0);
  EXPECT_EQ(p.ExifSubjectDistanceRange, -1);
  EXPECT_EQ(p.ColorMapCount, 0);
  EXPECT_TRUE(p.ColorMap.empty());
  // Without an IO object there is no resolution.
  TIOParamsVals lone;
  EXPECT_EQ(lone.DpiX, 0);
  EXPECT_EQ(lone.DpiY, 0);
}

// Each setter keeps a second copy of its value. A resolution goes to both the integer DPI and the
// floating EXIF field, an image index goes to every per-format index, and the TIFF orientation
// goes to the EXIF copy.
TEST(TIOParamsVals, SettersKeepTheirCopies) {
  TIOParamsVals p;
  // 72.9 becomes DpiX 72, cut toward zero rather than rounded to 73.
  p.SetExifXResolution(72.9);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.ExifXResolution, 72.9);
  p.SetDpiY(150);
  EXPECT_EQ(p.ExifYResolution, 150.0);
  p.SetImageIndex(3);
  // The one SetImageIndex call must reach all six per-format index fields.
  for (int v : {p.ImageIndex, p.TiffPageIndex, p.DcxPageIndex, p.GifImageIndex, p.IcoImageIndex,
                p.CurImageIndex})
    EXPECT_EQ(v, 3);
  p.SetTiffOrientation(6);
  EXPECT_EQ(p.ExifOrientationCopy, 6);
}

// Fills a source record with a colour map, resolution, strings, arrays, a thumbnail and two
// markers. It assigns the source into a record owned by an IO object that has a view, then
// destroys the source to prove the destination owns its own copies.
TEST(TIOParamsVals, AssignCopiesEverythingIntoOwnStorage) {
  auto source = std::make_unique<TIOParamsVals>();
  source->ColorMap.assign(16, TPicRGB{1, 2, 3});
  source->ColorMapCount = 16;
  source->SetExifXResolution(72.5);
  source->DpiY = 96;
  source->JpegQuality = 33;
  source->ExifMake = "maker";
  source->ExifISOSpeedRatings[1] = 400;
  source->GifComments = {"a", "b"};
  source->ExifThumbnail = std::make_unique<TPicBitmap>(2, 2, TPicPixelFormat::pf24Bgr);
  const std::uint8_t data[] = {1, 2, 3};
  // The markers are added as 254 then 225, and Assign keeps that insertion order, so index 1 holds
  // 225.
  source->JpegMarkers.AddMarker(254, data, 3);
  source->JpegMarkers.AddMarker(225, data, 2);

  TPictureIO io;
  pic::TPictureBox view;
  // The view is attached before Assign, so the resolution setters that Assign uses also push the
  // values into the view.
  io.SetAttachedView(&view);
  TIOParamsVals& p = io.Params;
  p.Assign(*source);
  EXPECT_EQ(p.DpiX, 72);
  EXPECT_EQ(p.DpiY, 96);
  EXPECT_EQ(view.DpiX(), 72);  // through the setters
  EXPECT_EQ(view.DpiY(), 96);
  EXPECT_EQ(p.ExifXResolution, 72.5);
  // DpiY was set as a plain field rather than through SetDpiY, so ExifYResolution keeps the
  // source's default and is only checked for equality.
  EXPECT_EQ(p.ExifYResolution, source->ExifYResolution);
  EXPECT_EQ(p.JpegQuality, 33);
  EXPECT_EQ(p.ExifMake, "maker");
  EXPECT_EQ(p.ExifISOSpeedRatings[1], 400);
  EXPECT_EQ(p.GifComments, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(p.JpegMarkers.Count(), 2);
  EXPECT_EQ(p.JpegMarkers.MarkerCode(1), 225);
  // Assign copies the values but not the owner, so the record still belongs to io.
  EXPECT_EQ(p.Owner(), &io);
  ASSERT_NE(p.ExifThumbnail, nullptr);
  // A different pointer shows that the thumbnail was copied into a new bitmap rather than shared.
  EXPECT_NE(p.ExifThumbnail.get(), source->ExifThumbnail.get());
  // After the source is gone, the colour map and the thumbnail must still be readable from p.
  source.reset();
  ASSERT_EQ(p.ColorMapCount, 16);
  ASSERT_EQ(p.ColorMap.size(), 16u);
  EXPECT_EQ(p.ColorMap[15], (TPicRGB{1, 2, 3}));
  EXPECT_EQ(p.ExifThumbnail->Width(), 2);
  // A source without a thumbnail leaves the destination's own.
  TIOParamsVals none;
  p.Assign(none);
  EXPECT_NE(p.ExifThumbnail, nullptr);
  // ColorMapCount is still copied from the empty source, dropping to 0 even though the thumbnail
  // is kept.
  EXPECT_EQ(p.ColorMapCount, 0);
}

// ResetExif clears the EXIF fields and the thumbnail, and removes one marker. That marker is the
// first APP1 (225) whose payload starts with the EXIF header. The non-EXIF APP1, the APP13 (237)
// and the second EXIF block stay, so the count goes from 4 to 3 and index 2 ends in 'B'.
TEST(TIOParamsVals, ResetExifDeletesOnlyTheFirstExifMarker) {
  TIOParamsVals p;
  const std::uint8_t exifA[] = {'E', 'x', 'i', 'f', 0, 'A'};
  const std::uint8_t exifB[] = {'E', 'x', 'i', 'f', 0, 'B'};
  const std::uint8_t xmp[] = {'h', 't', 't', 'p'};
  p.JpegMarkers.AddMarker(225, xmp, 4);
  p.JpegMarkers.AddMarker(237, xmp, 4);
  p.JpegMarkers.AddMarker(225, exifA, 6);
  p.JpegMarkers.AddMarker(225, exifB, 6);
  p.ExifPresent = true;
  p.ExifMake = "x";
  p.ExifXResolution = 5;
  p.ExifThumbnail = std::make_unique<TPicBitmap>();
  p.ResetExif();
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.ExifMake, "");
  EXPECT_EQ(p.ExifXResolution, 0.0);
  EXPECT_EQ(p.ExifThumbnail, nullptr);
  ASSERT_EQ(p.JpegMarkers.Count(), 3);
  EXPECT_EQ(p.JpegMarkers.MarkerData(2)[5], 'B');
}

namespace {

// Renders each marker as "code:" plus up to its first four payload bytes, so a whole order can be
// compared as one vector.
std::vector<std::string> Order(const TPicMarkerList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i)
    out.push_back(std::to_string(list.MarkerCode(i)) + ":" +
                  std::string(reinterpret_cast<const char*>(list.MarkerData(i)),
                              std::min<std::size_t>(list.MarkerLength(i), 4)));
  return out;
}

// Passes payload.size(), so NUL bytes inside the string count as part of the marker.
void Add(TPicMarkerList& list, int code, const std::string& payload) {
  list.AddMarker(code, payload.data(), payload.size());
}

}  // namespace

// SortMarkers puts codes in ascending order, and among the 225 markers the EXIF block comes first
// even though it was added after the other APP1. An empty list sorts without error.
TEST(TPicMarkerList, SortsByCodeWithTheExifBlockFirstAmongApp1) {
  TPicMarkerList list;
  Add(list, 237, "8BIM");
  Add(list, 225, "http://ns.adobe.com/xap/1.0/");
  // Built with an explicit length of 8 so that the two NUL bytes stay in the payload.
  Add(list, 225, std::string("Exif\0\0II", 8));
  Add(list, 254, "note");
  list.SortMarkers();
  EXPECT_EQ(Order(list), (std::vector<std::string>{std::string("225:Exif"), "225:http", "237:8BIM",
                                                   "254:note"}));
  TPicMarkerList empty;
  empty.SortMarkers();
  EXPECT_EQ(empty.Count(), 0);
}

// APP2 ICC chunks carry the "ICC_PROFILE" signature and a NUL in bytes 0 to 11, the sequence
// number in byte 12 and the chunk count in byte 13. The sort orders them by byte 12, so "\x01\x02"
// comes before "\x02\x02" even though it was added second.
TEST(TPicMarkerList, IccChunksGoBySequenceNumber) {
  TPicMarkerList list;
  std::string icc("ICC_PROFILE\0", 12);
  Add(list, 226, icc + "\x02\x02" + "second");
  Add(list, 226, icc + "\x01\x02" + "first");
  Add(list, 224, "JFXX");
  list.SortMarkers();
  EXPECT_EQ(list.MarkerCode(0), 224);
  EXPECT_EQ(list.MarkerData(1)[12], 1);
  EXPECT_EQ(list.MarkerData(2)[12], 2);
}

// This pins the current unstable order, so any change to the partitioning steps shows up here as a
// different sequence.
TEST(TPicMarkerList, QuicksortMayReorderEqualCodes) {
  // The pivot-tracking quicksort is not stable; traced by hand, three APP2 markers (no ICC
  // chunks) behind a COM end as a2, a3, a1.
  TPicMarkerList list;
  Add(list, 254, "c");
  Add(list, 226, "a1");
  Add(list, 226, "a2");
  Add(list, 226, "a3");
  list.SortMarkers();
  EXPECT_EQ(Order(list), (std::vector<std::string>{"226:a2", "226:a3", "226:a1", "254:c"}));
}

TEST(TPicMarkerList, EditsAndLengths) {
  TPicMarkerList list;
  Add(list, 0x1E1, "abc");  // the code's low byte
  EXPECT_EQ(list.MarkerCode(0), 0xE1);
  EXPECT_EQ(list.FindMarker(0xE1), 0);
  EXPECT_EQ(list.FindMarker(0xFE), -1);
  std::string big(70000, 'x');
  // SetMarker replaces both the code and the data at index 0, here with a 70000-byte payload.
  list.SetMarker(0, 254, big.data(), big.size());
  EXPECT_EQ(list.MarkerLength(0), 70000u);  // kept whole, never cut modulo 65,536
  EXPECT_EQ(list.MarkerCode(0), 254);
  TPicMarkerList copy;
  copy.Assign(&list);
  // A null source leaves the copy as it was, still holding one marker.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 1);
  copy.DeleteMarker(0);
  EXPECT_EQ(copy.Count(), 0);
  // Deleting from the copy leaves list unchanged, so Assign gave the copy its own storage.
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THROW(copy.DeleteMarker(0), std::out_of_range);
}

// The block holds 15 header bytes, a 4-byte big-endian size at offsets 15 to 18, and 16 bytes of
// 0xAA filler. PatchResolutionBlock overwrites the filler with the record's DPI, but only when the
// declared size is at least 16.
TEST(TPictureIO, PatchResolutionBlockWritesTheRecordsResolution) {
  auto block = [](std::uint32_t size) {
    std::vector<std::uint8_t> b = {'P', 'h',  'o',  't', 'o', '8', 'B', 'I',
                                   'M', 0x03, 0xED, 0,   2,   'a', 'b'};
    // Big-endian: a size of 16 is appended as 0, 0, 0, 16.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    b.resize(b.size() + 16, 0xAA);
    return b;
  };
  TPictureIO io;
  io.Params.DpiX = 72;
  io.Params.DpiY = 300;
  auto payload = block(16);
  io.Params.JpegMarkers.AddMarker(237, payload.data(), payload.size());
  io.PatchResolutionBlock();
  // Offset 19 is the 15 header bytes plus the 4 size bytes. DpiX 72 lands as 0,72,0,0 and DpiY 300
  // as 0x01,0x2C,0,0, each followed by 0,1,0,1.
  const std::uint8_t* d = io.Params.JpegMarkers.MarkerData(0) + 19;
  EXPECT_EQ(std::vector<std::uint8_t>(d, d + 16),
            (std::vector<std::uint8_t>{0, 72, 0, 0, 0, 1, 0, 1, 0x01, 0x2C, 0, 0, 0, 1, 0, 1}));
  // A declared size below 16 is left alone.
  io.Params.JpegMarkers.Clear();
  payload = block(12);
  io.Params.JpegMarkers.AddMarker(237, payload.data(), payload.size());
  io.PatchResolutionBlock();
  // Size 12 is below 16, so the first filler byte is still 0xAA.
  EXPECT_EQ(io.Params.JpegMarkers.MarkerData(0)[19], 0xAA);
}

// ---- writer helpers ----

TEST(ToTwoColourBitmap, DarkerColourIsBitZero) {
  // The top row is white, black, white and the bottom row is black. The two colours give a one-bit
  // bitmap with the darker colour as bit 0, packed from the top bit. The top row reads 1,0,1 (0xA0
  // under mask 0xE0) and the bottom row reads 0,0,0.
  TPicBitmap b(3, 2, TPicPixelFormat::pf24Bgr);
  for (int x = 0; x < 3; ++x) {
    b.SetPixel(x, 0, {255, 255, 255});
    b.SetPixel(x, 1, {0, 0, 0});
  }
  b.SetPixel(1, 0, {0, 0, 0});
  TPicRGB c0{9, 9, 9}, c1{9, 9, 9};
  auto one = ToTwoColourBitmap(b, c0, c1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(c0, (TPicRGB{0, 0, 0}));
  EXPECT_EQ(c1, (TPicRGB{255, 255, 255}));
  EXPECT_EQ(one->ScanLine(0)[0] & 0xE0, 0xA0);
  EXPECT_EQ(one->ScanLine(1)[0] & 0xE0, 0x00);
  // Equal luminance keeps the order met: (r 100, g 0, b 0) and (r 0, g 0, b ...) chosen equal.
  TPicBitmap same(2, 1, TPicPixelFormat::pf24Bgr);
  same.SetPixel(0, 0, {0, 0, 8});   // luminance round(168 / 100) = 2
  same.SetPixel(1, 0, {21, 0, 0});  // luminance round(168 / 100) = 2
  // With equal luminance, the first colour met, (0,0,8) at x=0, becomes c0. The pixels are
  // therefore bits 0 and 1, giving 0x40 under mask 0xC0.
  one = ToTwoColourBitmap(same, c0, c1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(c0, (TPicRGB{0, 0, 8}));
  EXPECT_EQ(one->ScanLine(0)[0] & 0xC0, 0x40);
}

// An all-zero bitmap has one colour and the second bitmap has three; both give nullptr instead of
// a one-bit bitmap.
TEST(ToTwoColourBitmap, OneOrThreeColoursGiveNone) {
  TPicRGB c0, c1;
  EXPECT_EQ(ToTwoColourBitmap(TPicBitmap(4, 4, TPicPixelFormat::pf24Bgr), c0, c1), nullptr);
  TPicBitmap three(3, 1, TPicPixelFormat::pf24Bgr);
  three.SetPixel(1, 0, {1, 1, 1});
  three.SetPixel(2, 0, {2, 2, 2});
  EXPECT_EQ(ToTwoColourBitmap(three, c0, c1), nullptr);
}

// Entries 3 and 7 tie at distance 10, and the lower index wins. An empty palette gives 0, not -1.
TEST(NearestPaletteIndex, FirstOfEqualDistancesWins) {
  TPicRGB palette[8];
  for (auto& e : palette) e = {200, 200, 200};
  palette[3] = {0, 5, 250};  // pure red at distance 10
  palette[7] = {5, 0, 250};  // also 10
  EXPECT_EQ(NearestPaletteIndex(palette, 8, 0xFF0000), 3);
  EXPECT_EQ(NearestPaletteIndex(palette, 0, 0xFF0000), 0);
}

// A one-bit bitmap counts as gray. A palette bitmap is judged by its palette entries, so one entry
// with unequal channels makes it non-gray even if no pixel uses it. 24- and 48-bit bitmaps are
// judged by their pixels.
TEST(IsAllGray, ByFormat) {
  TPicBitmap bits(2, 2, TPicPixelFormat::pf1Bit);
  EXPECT_TRUE(IsAllGray(bits));
  TPicBitmap pal(2, 2, TPicPixelFormat::pf8Palette);
  EXPECT_TRUE(IsAllGray(pal));
  pal.Palette()[200] = {1, 2, 3};
  EXPECT_FALSE(IsAllGray(pal));
  TPicBitmap rgb(2, 2, TPicPixelFormat::pf24Bgr);
  EXPECT_TRUE(IsAllGray(rgb));
  rgb.SetPixel(1, 1, {0, 0, 1});
  EXPECT_FALSE(IsAllGray(rgb));
  TPicBitmap deep(2, 1, TPicPixelFormat::pf48Rgb);
  EXPECT_TRUE(IsAllGray(deep));
  deep.SetPixel(1, 0, {0, 1, 0});
  EXPECT_FALSE(IsAllGray(deep));
}

// The three pixels fit in byte 0, yet byte 3 becomes 0xFF. InvertBits complements every byte of
// the row, including the padding beyond the width.
TEST(InvertBits, ComplementsWholeRows) {
  TPicBitmap bits(3, 1, TPicPixelFormat::pf1Bit);
  bits.ScanLine(0)[0] = 0xA0;
  InvertBits(bits);
  EXPECT_EQ(bits.ScanLine(0)[0], 0x5F);
  EXPECT_EQ(bits.ScanLine(0)[3], 0xFF);
}

// An 8-bit gray source becomes an 8-bit mask with the same values and the same Full flag. Any
// other format, here 24-bit, leaves the mask untouched at width 0.
TEST(AlphaToMask, CopiesRowsAndTheOpaqueFlag) {
  TPicBitmap alpha(3, 2, TPicPixelFormat::pf8Gray);
  alpha.ScanLine(1)[2] = 200;
  alpha.SetFull(true);
  pic::TPicMask mask;
  AlphaToMask(alpha, mask);
  EXPECT_EQ(mask.BitsPerPixel(), 8);
  EXPECT_EQ(mask.Value(2, 1), 200);
  EXPECT_TRUE(mask.Full());
  pic::TPicMask untouched;
  AlphaToMask(TPicBitmap(3, 2, TPicPixelFormat::pf24Bgr), untouched);
  EXPECT_EQ(untouched.Width(), 0);
}

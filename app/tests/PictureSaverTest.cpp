/*
 * Checks how save options become writer parameters and how pictures reach the format writers.
 * ApplySaveRow applies the row that SaveRowFor picks for an extension to a TIOParamsVals record
 * and sets only that row's fields; the tests reuse one record across rows to show that the other
 * fields stay. MakeTwoColour reduces a 24-bit bitmap to 1 bit, by nearest colour or by dithering.
 * The saver tests swap every writer of a view's TPictureIO for a recorder, save a picture for each
 * extension, and check which writer ran, the bits per sample it saw and the pixel format it got.
 * The clone tests check which formats a clone can save and when its replace gate runs.
 */
#include "app/run/PictureSaver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(PictureSaver, RowsSetTheirFieldsAndKeepTheOthers) {
  TIOParamsVals p(nullptr);
  TSaveOptions o;
  // A 256-colour TIFF is expected as one sample of 8 bits.
  o.Tif = TSaveOptions::TColors::Colors256;
  // Compression item 1 is expected to give TiffCompression 5 with a TIFF JPEG quality of 80.
  o.TifCompressionItem = 1;
  ApplySaveRow(*SaveRowFor(".tif", o), p);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  // A JPEG sets its quality and the EXIF texts but no depth and no TIFF field.
  o.JpegQuality = 30;
  ApplySaveRow(*SaveRowFor(".jpg", o), p);
  EXPECT_EQ(p.JpegQuality, 30);
  // SamplesPerPixel and TiffCompression still hold the TIFF row's values, so the JPEG row leaves
  // them alone.
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_TRUE(p.ExifPresent);
  EXPECT_EQ(p.ExifMake, "Kiv");
  EXPECT_EQ(p.ExifModel, "Brem Digital Studio");
  EXPECT_EQ(p.ExifSoftware, "Morvel");
  // Only the first JPEG since start sets them.
  p.ExifModel = "changed";
  p.ExifPresent = false;
  ApplySaveRow(*SaveRowFor(".jpg", o), p);
  EXPECT_EQ(p.ExifModel, "changed");
  EXPECT_FALSE(p.ExifPresent);
  // TIFF JPEG compression brings its own quality.
  o.TifCompressionItem = 2;
  ApplySaveRow(*SaveRowFor(".tif", o), p);
  EXPECT_EQ(p.TiffCompression, 7);
  EXPECT_EQ(p.TiffJpegQuality, 90);
  o.TifCompressionItem = -1;  // a typed text selects no item
  ApplySaveRow(*SaveRowFor(".tif", o), p);
  // With no item selected, the previous compression stays.
  EXPECT_EQ(p.TiffCompression, 7);
}

TEST(PictureSaver, TgaAndIconFields) {
  TIOParamsVals p(nullptr);
  TSaveOptions o;
  o.TgaCompression = false;
  ApplySaveRow(*SaveRowFor(".tga", o), p);
  EXPECT_FALSE(p.TgaCompressed);
  o.TgaCompression = true;
  ApplySaveRow(*SaveRowFor(".tga", o), p);
  EXPECT_TRUE(p.TgaCompressed);
  // Each icon size comes with its bit count and the depth it should produce: 4 and 8 bits give one
  // sample, 32 bits give three samples of 8.
  const struct {
    int size, bits, bps, spp;
  } icons[] = {{16, 4, 4, 1}, {32, 8, 8, 1}, {64, 32, 8, 3}};
  for (const auto& i : icons) {
    o.IcoSize = i.size;
    o.IcoBitCount = i.bits;
    ApplySaveRow(*SaveRowFor(".ico", o), p);
    EXPECT_EQ(p.IconSizes[0], (TIconSize{i.size, i.size}));
    // Only the first size entry is filled; the second is zeroed.
    EXPECT_EQ(p.IconSizes[1], (TIconSize{0, 0}));
    EXPECT_EQ(p.IconBitCounts[0], i.bits);
    EXPECT_EQ(p.BitsPerSample, i.bps);
    EXPECT_EQ(p.SamplesPerPixel, i.spp);
  }
}

TEST(PictureSaver, TwoColoursByTheGifReduction) {
  vcl::TBitmap b(4, 1, vcl::TPixelFormat::pf24bit);
  // 77 R + 150 G + 29 B > 32512 is white.
  b.SetPixel(0, 0, vcl::RGB(128, 128, 128));
  b.SetPixel(1, 0, vcl::RGB(127, 127, 127));
  b.SetPixel(2, 0, vcl::RGB(0, 255, 0));
  b.SetPixel(3, 0, vcl::RGB(255, 0, 255));
  // At 128 gray the sum is 256 * 128 = 32768, above the threshold, so it turns white, while 127
  // gives exactly 32512, not above it, so black; pure green gives 150 * 255 = 38250 (white) and
  // magenta gives 106 * 255 = 27030 (black).
  MakeTwoColour(b, TTwoColour::Nearest);
  EXPECT_EQ(b.PixelFormat(), vcl::TPixelFormat::pf1bit);
  const vcl::TColor white = vcl::RGB(255, 255, 255), black = 0;
  EXPECT_EQ(b.Pixel(0, 0), white);
  EXPECT_EQ(b.Pixel(1, 0), black);
  EXPECT_EQ(b.Pixel(2, 0), white);
  EXPECT_EQ(b.Pixel(3, 0), black);
  // Dithering spreads a mid gray over both colours.
  vcl::TBitmap gray(16, 16, vcl::TPixelFormat::pf24bit);
  gray.Fill(vcl::RGB(128, 128, 128));
  MakeTwoColour(gray, TTwoColour::Stucki);
  int whites = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) whites += gray.Pixel(x, y) == white;
  // The bounds are loose, a quarter and three quarters of 256, and only check that both colours
  // appear in quantity.
  EXPECT_GT(whites, 64);
  EXPECT_LT(whites, 192);
}

// Each row reaches its writer with the record as the row left it.
TEST(PictureSaver, EachRowCallsItsWriter) {
  pic::TPictureBox view;
  // The saver is built on this same TPictureIO, so the writers replaced here are the ones it
  // calls.
  TPictureIO& io = ViewIO(view);
  std::vector<std::string> called;
  std::vector<int> bps;
  std::vector<pic::TPicPixelFormat> formats;
  // Builds a writer for the unmasked signature that logs its name, the bits per sample in the
  // record and the bitmap's pixel format; masked does the same for writers that also take a mask
  // pointer.
  auto record = [&](const char* name) {
    return
        [&, name](vcl::TStream&, const pic::TPicBitmap& b, TIOParamsVals& p, TPicWriterProgress&) {
          called.push_back(name);
          bps.push_back(p.BitsPerSample);
          formats.push_back(b.PixelFormat());
        };
  };
  auto masked = [&](const char* name) {
    return [&, name](vcl::TStream&, const pic::TPicBitmap& b, TIOParamsVals& p,
                     const pic::TPicMask*, TPicWriterProgress&) {
      called.push_back(name);
      bps.push_back(p.BitsPerSample);
      formats.push_back(b.PixelFormat());
    };
  };
  io.Writers.Jpeg = record("jpeg");
  io.Writers.Pcx = record("pcx");
  io.Writers.Gif = record("gif");
  io.Writers.Tga = masked("tga");
  io.Writers.Png = masked("png");
  io.Writers.Tiff = [&](vcl::TStream&, bool, const pic::TPicBitmap* b, TIOParamsVals& p,
                        TPicWriterProgress&) {
    called.push_back("tiff");
    bps.push_back(p.BitsPerSample);
    formats.push_back(b->PixelFormat());
  };
  io.Writers.Bmp = [&](vcl::TStream&, const pic::TPicBitmap& b, TIOParamsVals& p, bool,
                       TPicWriterProgress&) {
    called.push_back("bmp");
    bps.push_back(p.BitsPerSample);
    formats.push_back(b.PixelFormat());
  };
  io.Writers.Ico = [&](vcl::TStream&, const pic::TPicBitmap& b, TIOParamsVals& p, const int*,
                       const TIconSize*, int count, TPicWriterProgress&) {
    called.push_back("ico" + std::to_string(count));
    bps.push_back(p.BitsPerSample);
    formats.push_back(b.PixelFormat());
  };
  const fs::path dir = fs::temp_directory_path() / ("saver_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TSaveOptions o;
  // A black and white BMP should reach its writer with 1 bit.
  o.Bmp = TSaveOptions::TBmpColors::BlackWhite;
  // As after a first JPEG: the EXIF block itself is the JPEG writer's affair.
  io.Params.ExifMake = kExifMake;
  TPictureSaver saver(io, o);
  const char* extensions[] = {".jpg", ".bmp", ".gif", ".tga", ".tif", ".pcx", ".png", ".ico"};
  for (const char* ext : extensions) {
    // Each save starts from a fresh 6x4 24-bit picture, so a conversion made for one format does
    // not carry into the next.
    saver.Picture() = vcl::TBitmap(6, 4, vcl::TPixelFormat::pf24bit);
    saver.Picture().Fill(vcl::RGB(200, 200, 200));
    saver.Save((dir / (std::string("p") + ext)).string(), ext);
  }
  EXPECT_EQ(called,
            (std::vector<std::string>{"jpeg", "bmp", "gif", "tga", "tiff", "pcx", "png", "ico1"}));
  // Only the black and white BMP saw 1 bit; every other writer saw 8.
  EXPECT_EQ(bps, (std::vector<int>{8, 1, 8, 8, 8, 8, 8, 8}));
  EXPECT_EQ(formats[1], pic::TPicPixelFormat::pf1Bit);  // the B/W picture
  // The record keeps the FileType left by the last save, the icon.
  EXPECT_EQ(io.Params.FileType, 6);
  // An unknown extension throws instead of reaching any writer.
  EXPECT_THROW(saver.Save((dir / "p.xyz").string(), ".xyz"), std::invalid_argument);
  fs::remove_all(dir);
}

// Whichever writer a format has, a clone's save lets the replace gate through once, before its
// file is in place.
TEST(PictureSaver, ClonesPassTheReplaceGateBeforeTheirFileIsInPlace) {
  pic::TPictureBox view;
  const TSaveOptions options;
  TPictureSaver saver(ViewIO(view), options);
  const fs::path dir = fs::temp_directory_path() / ("gate_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const TSerialFormat& format : SerialFormats()) {
    const std::string ext = std::string(".") + format.Extension;
    // Each serial format is tried through its own clone of the saver.
    std::unique_ptr<TRunSaver> clone = saver.Clone(ext);
    EXPECT_EQ(clone == nullptr, ext == ".gif") << ext;  // the still GIF stays on the run's thread
    if (!clone) continue;
    const fs::path file = dir / ("p" + ext);
    int gates = 0;
    bool inPlace = false;
    // The gate counts its calls and records whether the file already existed when it ran.
    clone->SetReplaceGate([&] {
      ++gates;
      inPlace = fs::exists(file);
    });
    clone->Picture() = vcl::TBitmap(6, 4, vcl::TPixelFormat::pf24bit);
    clone->Picture().Fill(vcl::RGB(200, 100, 50));
    clone->Save(file.string(), ext);
    EXPECT_EQ(gates, 1) << ext;
    // The gate ran before the file existed, yet the file is there once the save returns.
    EXPECT_FALSE(inPlace) << ext;
    EXPECT_TRUE(fs::exists(file)) << ext;
  }
  fs::remove_all(dir);
}

// A BMP made two-coloured goes through the GIF unit's colour reduction: no clone saves it.
TEST(PictureSaver, TwoColourBmpsStayOnTheRunsThread) {
  using B = TSaveOptions::TBmpColors;
  // Of these three settings, only Colors16 yields a clone; both black and white settings yield
  // null.
  for (const B colours : {B::BlackWhite, B::BlackWhiteDithering, B::Colors16}) {
    pic::TPictureBox view;
    TSaveOptions options;
    options.Bmp = colours;
    TPictureSaver saver(ViewIO(view), options);
    EXPECT_EQ(saver.Clone(".bmp") == nullptr, colours != B::Colors16) << static_cast<int>(colours);
  }
}

}  // namespace

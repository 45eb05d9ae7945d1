/*
 * Checks that TPictureIO saves pictures in several formats and reads them back. The file extension
 * picks the writer, and each save must record the file type code and name and start with the
 * expected leading bytes. ImageMagick or Pillow then reads the saved file back, and its pixels
 * must match the source picture. Further tests cover alpha data reaching the PNG and TGA files,
 * the pixel formats each save hands its writer, and a failing PNG save that must leave no file and
 * keep the record unset.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/vcl/Graphics.h"
#include "writers/PictureIO.h"
#include "writers/tests/Readers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using readers::Bytes;
using testfiles::ReadFile;
using testfiles::TempDir;

TEST(FormatSaves, SaveToFileWritesPngTgaPcxDcxAndPnm) {
  struct Case {
    const char* ext;
    int code;
    Bytes signature;
    const char* magickFormat;  // prefix telling ImageMagick the format, or empty
  };
  // Several extensions share one code, including upper-case ones, so each alias and case variant
  // gets its own save; .pbm and .pgm still give a P6 file with the current parameters.
  const Case cases[] = {
      {".png", 8, {0x89, 'P', 'N', 'G'}, ""},     {".tga", 11, {1, 0, 10}, ""},
      {".targa", 11, {1, 0, 10}, "tga:"},         {".vda", 11, {1, 0, 10}, "tga:"},
      {".icb", 11, {1, 0, 10}, "tga:"},           {".vst", 11, {1, 0, 10}, "tga:"},
      {".WIN", 11, {1, 0, 10}, "tga:"},           {".pcx", 4, {10, 5, 1, 8}, ""},
      {".dcx", 19, {0xB1, 0x68, 0xDE, 0x3A}, ""}, {".pxm", 12, {'P', '6', ' '}, "ppm:"},
      {".pbm", 12, {'P', '6', ' '}, "ppm:"},      {".pgm", 12, {'P', '6', ' '}, "ppm:"},
      {".PPM", 12, {'P', '6', ' '}, "ppm:"},
  };
  TempDir dir;
  TPictureIO io;
  // The extension alone chooses the save; the parameters choose the kind of file.
  *io.PicBitmap() = testfiles::Gradient(21, 7);
  // Every case saves the same picture, so the expected colours are worked out once here.
  readers::Rgba want = readers::Expected(*io.PicBitmap());
  for (const Case& c : cases) {
    std::string name = dir / (std::string("Pic") + c.ext);
    io.SaveToFile(name);
    Bytes file = ReadFile(name);
    // Asserting first stops the case before the signature slice could reach past a short file.
    ASSERT_GE(file.size(), c.signature.size()) << c.ext;
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.signature.size())),
              c.signature)
        << c.ext;
    EXPECT_EQ(io.Params.FileType, c.code) << c.ext;
    EXPECT_EQ(io.Params.FileName, name) << c.ext;
    EXPECT_FALSE(io.Aborting) << c.ext;
    // Difference returns an empty string only when the decoded pixels equal the expected ones.
    EXPECT_EQ(readers::Difference(readers::Magick(file, c.ext, c.magickFormat), want), "") << c.ext;
  }
  // Each case writes a distinct name, so the folder must hold exactly one file per case and
  // nothing else.
  EXPECT_EQ(dir.Entries().size(), std::size(cases));
}

TEST(FormatSaves, AlphaChannelsReachThePngAndTgaWriters) {
  TempDir dir;
  TPictureIO io;
  TPicBitmap& picture = *io.PicBitmap();
  picture = testfiles::Gradient(12, 6);
  TPicBitmap& alpha = picture.AlphaChannel();
  // The alpha ramps across each row, from 0 at x = 0 to 11 * 20 = 220 at x = 11, which fits in a
  // byte.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) alpha.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 20);
  picture.SetFull(false);
  readers::Rgba want = readers::Expected(picture, &alpha);
  io.SavePngFile(dir / "a.png");
  EXPECT_EQ(readers::Difference(readers::Pillow(ReadFile(dir / "a.png"), ".png"), want), "");
  io.SaveTgaFile(dir / "a.tga");
  Bytes tga = ReadFile(dir / "a.tga");
  // Byte 16 of a TGA header holds the bits per pixel, and 32 means the alpha went in as a fourth
  // channel.
  EXPECT_EQ(tga.at(16), 32);
  EXPECT_EQ(readers::Difference(readers::Pillow(tga, ".tga"), want), "");
  // The TGA save must leave TgaCompressed false after it returns.
  EXPECT_FALSE(io.Params.TgaCompressed);  // kept for the next save
}

TEST(FormatSaves, PictureFormatsTheSavesHandOver) {
  TempDir dir;
  TPictureIO io;
  // A 48-bit picture reaches the PNM writer unconverted.
  TPicBitmap deep(3, 1, TPicPixelFormat::pf48Rgb);
  // Nine 16-bit samples make three RGB pixels, and the file must hold 3 * 3 * 2 = 18 data bytes
  // after the header.
  const std::uint16_t samples[] = {0x0102, 0x0304, 0x0506, 0, 65535, 9, 1, 2, 3};
  std::memcpy(deep.ScanLine(0), samples, sizeof samples);
  *io.PicBitmap() = deep;
  io.SavePxmFile(dir / "a.ppm");
  Bytes ppm = ReadFile(dir / "a.ppm");
  std::string header = "P6 3 1 65535\n";
  ASSERT_EQ(ppm.size(), header.size() + 18);
  // The first sample, 0x0102, must come out as bytes 01 02, the most significant byte first as PNM
  // requires when the maximum is above 255.
  EXPECT_EQ(Bytes(ppm.begin() + static_cast<std::ptrdiff_t>(header.size()),
                  ppm.begin() + static_cast<std::ptrdiff_t>(header.size()) + 4),
            (Bytes{0x01, 0x02, 0x03, 0x04}));
  // The PCX and TGA saves hand the writers 24 bits.
  *io.PicBitmap() = deep;
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 3;
  io.SavePcxFile(dir / "a.pcx");
  // The check looks at the bitmap held by the TPictureIO itself, so the PCX save is expected to
  // leave it in 24-bit form.
  EXPECT_EQ(io.PicBitmap()->PixelFormat(), TPicPixelFormat::pf24Bgr);
  // An 8-bit gray picture reaches the PNG writer as it is and is written gray.
  TPicBitmap gray(4, 2, TPicPixelFormat::pf8Gray);
  // Pixel i sits at row i / 4, column i % 4, with gray levels 0, 30, … up to 7 * 30 = 210.
  for (int i = 0; i < 8; ++i) gray.ScanLine(i / 4)[i % 4] = static_cast<std::uint8_t>(i * 30);
  *io.PicBitmap() = gray;
  io.Params.SamplesPerPixel = 1;
  io.SavePngFile(dir / "a.png");
  readers::Rgba got = readers::Pillow(ReadFile(dir / "a.png"), ".png");
  // Pillow reports the mode "L" for an 8-bit grayscale image.
  EXPECT_EQ(got.mode, "L");
  EXPECT_EQ(readers::Difference(got, readers::Expected(gray)), "");
}

TEST(FormatSaves, APngErrorLeavesNoFileAndKeepsTheRecord) {
  TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = readers::Blocks(8, 8, 30);
  // With these parameters the PNG save is expected to throw EInvalidGraphic.
  io.Params.BitsPerSample = 16;
  io.Params.SamplesPerPixel = 1;
  int finished = 0;
  // Counts finish notifications, so the test can require exactly one even when the save throws.
  io.OnFinishWork = [&](vcl::TObject*) { ++finished; };
  EXPECT_THROW(io.SaveToFile(dir / "a.png"), vcl::EInvalidGraphic);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(dir.Entries().empty());
  // After the failed save the record must still hold type 0 and an empty name.
  EXPECT_EQ(io.Params.FileType, 0);
  EXPECT_TRUE(io.Params.FileName.empty());
}

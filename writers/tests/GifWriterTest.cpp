/*
 * Tests EncodeGif byte by byte and by reading its output back. The helper Encode runs every GIF
 * that was not aborted through giftext. ExpectPixels compares the pixels that Pillow, gif2rgb and
 * ImageMagick decode against an expected colour function. Layout turns a colour table size into
 * the offsets of the graphic control extension, the image descriptor and the image data, so the
 * tests can index straight into the file. Other tests cover how the parameter record maps onto
 * blocks, colour quantization, transparency, progress and abort, size limits, and saving through a
 * file or TPictureIO.
 */
#include <gtest/gtest.h>

#include <functional>

#include "writers/GifLzw.h"
#include "writers/GifWriter.h"
#include "writers/PicQuantizer.h"
#include "writers/PictureIO.h"
#include "writers/tests/ReadBack.h"
#include "writers/tests/Readers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readback::ReadWithPillow;
using testfiles::TempDir;

namespace {

// Every complete GIF the tests make is also read through by giflib's giftext.
void ExpectGiftextReads(const std::vector<std::uint8_t>& bytes) {
  TempDir dir;
  std::string file = readback::WriteBytes(dir, bytes, "g.gif");
  std::string text;
  try {
    // Stderr is merged into the output so a failure message shows what giftext printed; an
    // exception from Run becomes a non-fatal failure instead of ending the test.
    text = testfiles::Run("giftext " + readback::Quote(file) + " 2>&1");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "giftext refused the file: " << e.what();
    return;
  }
  EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos) << text;
}

std::vector<std::uint8_t> Encode(const TPicBitmap& picture, TIOParamsVals& params,
                                 TPicWriterProgress progress = {}) {
  vcl::TMemoryStream stream;
  EncodeGif(stream, picture, params, progress);
  // An aborted encode leaves a partial or empty stream, which giftext would reject, so it is not
  // checked.
  if (!progress.Aborted()) ExpectGiftextReads(stream.Bytes());
  return stream.Bytes();
}

// A picture of `colours` distinct colours laid out in blocks.
TPicBitmap FewColours(int width, int height, int colours) {
  TPicBitmap b(width, height, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Colours change every 3 columns and every 2 rows; for example, x = 4, y = 3 with 3 colours
      // gives (1 + 1 * 7) % 3 = 2.
      int k = (x / 3 + y / 2 * 7) % colours;
      b.SetPixel(x, y,
                 {static_cast<std::uint8_t>(k * 37), static_cast<std::uint8_t>(255 - k * 11),
                  static_cast<std::uint8_t>(k * 5 + 3)});
    }
  return b;
}

int Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  // GIF stores 16-bit fields with the low byte first.
  return b[at] | b[at + 1] << 8;
}

// Offsets of the blocks that follow a colour table of `entries` entries.
struct Layout {
  std::size_t gce, descriptor, data;
  // The 6-byte signature and the 7-byte logical screen descriptor come before the table, then 3
  // bytes per entry, an 8-byte control extension and a 10-byte descriptor; 256 entries give 781,
  // 789 and 799.
  explicit Layout(int entries)
      : gce(13 + 3 * static_cast<std::size_t>(entries)),
        descriptor(gce + 8),
        data(descriptor + 10) {}
};

// The bytes after the image data: comment extension and trailer.
std::vector<std::uint8_t> Tail(const std::vector<std::uint8_t>& file, std::size_t data) {
  // Skips the LZW minimum code size byte, then follows each sub-block's length byte until the
  // zero-length terminator.
  std::size_t at = data + 1;
  while (file[at] != 0) at += file[at] + 1;
  return {file.begin() + static_cast<std::ptrdiff_t>(at + 1), file.end()};
}

std::string SaveGif(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
  return readback::WriteBytes(dir, bytes, "p.gif");
}

// giflib's reading of the file as red, green, blue bytes.
std::vector<std::uint8_t> Gif2Rgb(const TempDir& dir, const std::string& file) {
  std::string out = dir / "giflib.rgb";
  testfiles::Run("gif2rgb -1 -o " + readback::Quote(out) + " " + readback::Quote(file));
  return testfiles::ReadFile(out);
}

// Pillow's, giflib's and ImageMagick's readings all equal the colour expected at every pixel.
void ExpectPixels(const TempDir& dir, const std::string& file, int width, int height,
                  const std::function<TPicRGB(int, int)>& expected) {
  ExpectGiftextReads(testfiles::ReadFile(file));
  readback::Picture p = ReadWithPillow(file);
  ASSERT_EQ(p.width, width);
  ASSERT_EQ(p.height, height);
  std::vector<std::uint8_t> rgb = Gif2Rgb(dir, file);
  // gif2rgb gives 3 bytes per pixel and ImageMagick gives 4 (RGBA), so the sizes are checked
  // before any indexing.
  ASSERT_EQ(rgb.size(), std::size_t(3) * width * height);
  readers::Rgba magick = readers::Magick(testfiles::ReadFile(file), ".gif");
  ASSERT_EQ(magick.pixels.size(), std::size_t(4) * width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      TPicRGB e = expected(x, y);
      const std::uint8_t* q = p.At(x, y);
      const std::uint8_t* g = &rgb[3 * (std::size_t(y) * width + x)];
      const std::uint8_t* m = &magick.pixels[4 * (std::size_t(y) * width + x)];
      // Asserting stops at the first wrong pixel instead of reporting every later one.
      ASSERT_EQ((std::vector<int>{q[0], q[1], q[2]}), (std::vector<int>{e.r, e.g, e.b}))
          << x << "," << y;
      ASSERT_EQ((std::vector<int>{g[0], g[1], g[2]}), (std::vector<int>{e.r, e.g, e.b}))
          << x << "," << y;
      ASSERT_EQ((std::vector<int>{m[0], m[1], m[2]}), (std::vector<int>{e.r, e.g, e.b}))
          << x << "," << y;
    }
}

}  // namespace

TEST(EncodeGif, ByteLayoutOfTheBlocks) {
  struct Case {
    const char* name;
    int bits;
    bool alpha;
    std::uint8_t screen;
    std::uint8_t gcePacked;
  };
  // Under GIF89a the screen byte holds the global-table flag, the colour resolution and the table
  // size; 0xF7 gives 2^(7+1) = 256 entries, 0xB3 gives 16 and 0x80 gives 2. In the packed byte
  // 0x08 means disposal method 2, and 0x09 also sets the transparent flag.
  const Case cases[] = {
      {"8 bits", 8, false, 0xF7, 0x08},
      {"4 bits", 4, false, 0xB3, 0x08},
      {"1 bit", 1, false, 0x80, 0x08},
      {"8 bits, alpha", 8, true, 0xF7, 0x09},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPicBitmap picture = FewColours(9, 5, 3);
    picture.SetPixel(0, 0, {0, 0, 0});  // black, the default background and transparent colour
    if (c.alpha) {
      // Only the bottom-right pixel (8, 4) is made transparent.
      picture.AlphaChannel().ScanLine(4)[8] = 0;
      picture.SetFull(false);
    }
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    std::vector<std::uint8_t> f = Encode(picture, params);
    const int entries = 1 << c.bits;
    Layout l(entries);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF89a");
    EXPECT_EQ(Get16(f, 6), 9);
    EXPECT_EQ(Get16(f, 8), 5);
    EXPECT_EQ(f[10], c.screen);
    EXPECT_EQ(f[12], 0);  // pixel aspect
    // The background is the index of black in the table.
    const std::uint8_t* black = &f[13 + 3 * f[11]];
    EXPECT_EQ((std::vector<int>{black[0], black[1], black[2]}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + l.gce, f.begin() + l.gce + 6),
              (std::vector<std::uint8_t>{0x21, 0xF9, 0x04, c.gcePacked, 0x00, 0x00}));
    // With alpha, the last entry, for example 255 at 8 bits, is the transparent index; without
    // alpha the field repeats the background index while the flag stays clear.
    EXPECT_EQ(f[l.gce + 6], c.alpha ? entries - 1 : f[11]);  // transparent index
    EXPECT_EQ(f[l.gce + 7], 0x00);
    EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + l.descriptor, f.begin() + l.data),
              (std::vector<std::uint8_t>{0x2C, 0, 0, 0, 0, 9, 0, 5, 0, 0x00}));
    // The minimum code size byte is never below 2, so a 1-bit table still writes 2.
    EXPECT_EQ(f[l.data], std::max(c.bits, 2));
    // No comment, no comment extension: giflib refuses an empty one.
    EXPECT_EQ(Tail(f, l.data), (std::vector<std::uint8_t>{0x3B}));
    if (c.alpha) {
      // The transparent entry is black, and the record keeps the flag.
      const std::uint8_t* last = &f[13 + 3 * (entries - 1)];
      EXPECT_EQ((std::vector<int>{last[0], last[1], last[2]}), (std::vector<int>{0, 0, 0}));
      EXPECT_TRUE(params.GifTransparent);
    }
  }
}

TEST(EncodeGif, RecordFieldsGoIntoTheirBlocks) {
  TPicBitmap picture = FewColours(6, 4, 2);
  TIOParamsVals params;
  params.GifXPos = 0x1234;
  params.GifYPos = 7;
  params.GifDelayTime = 300;
  params.GifDisposalMethod = 1;
  params.GifTransparent = true;
  // Pixel (3, 0) has k = 1, the second colour met, so the transparent index written must be 1.
  params.GifTransparentColor = picture.Pixel(3, 0);
  params.GifBackground = picture.Pixel(0, 0);
  // Only the first six characters of the version string reach the header.
  params.GifVersion = "GIF87a-and-more";
  params.GifComments = {"ab", "", "xyz", std::string(300, 'c')};
  std::vector<std::uint8_t> f = Encode(picture, params);
  // The offsets assume 256 table entries, which is the size the default record gives here.
  Layout l(256);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
  // Two colours found exactly: first met is index 0.
  EXPECT_EQ(f[11], 0);
  // Disposal 1 shifted left by two gives 0x04, plus 1 for the transparent flag.
  EXPECT_EQ(f[l.gce + 3], 0x05);
  EXPECT_EQ(Get16(f, l.gce + 4), 300);
  EXPECT_EQ(f[l.gce + 6], 1);
  // 0x1234 is 4660, which giftext must report as Left further down.
  EXPECT_EQ(Get16(f, l.descriptor + 1), 0x1234);
  EXPECT_EQ(Get16(f, l.descriptor + 3), 7);
  // The empty comment is left out (its length byte would end the extension); the long one
  // goes over two sub-blocks.
  std::vector<std::uint8_t> expected = {0x21, 0xFE, 2, 'a', 'b', 3, 'x', 'y', 'z', 255};
  expected.insert(expected.end(), 255, 'c');
  expected.push_back(45);
  expected.insert(expected.end(), 45, 'c');
  expected.insert(expected.end(), {0x00, 0x3B});
  EXPECT_EQ(Tail(f, l.data), expected);

  // giflib reads the same fields back.
  TempDir dir;
  std::string text = testfiles::Run("giftext -e " + readback::Quote(SaveGif(dir, f)));
  EXPECT_NE(text.find("Left = 4660, Top = 7, Width = 6, Height = 4"), std::string::npos) << text;
  EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos) << text;
}

TEST(EncodeGif, PicturesOfFewColoursReadBackExactly) {
  TempDir dir;
  struct Case {
    const char* name;
    TPicBitmap picture;
    int bits;
    bool interlaced;
  };
  TPicBitmap palette(21, 13, TPicPixelFormat::pf8Palette);
  for (int i = 0; i < 256; ++i)
    palette.Palette()[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                            static_cast<std::uint8_t>(i * 3)};
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 21; ++x) palette.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 13 + y);
  Case cases[] = {
      {"255 colours", FewColours(64, 48, 255), 8, false},
      {"255 colours, interlaced", FewColours(64, 37, 255), 8, true},
      {"16 colours", FewColours(40, 30, 16), 4, false},
      {"3 colours in a 2-bit table", FewColours(17, 9, 3), 2, true},
      {"own palette indices", palette, 8, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParamsVals params;
    params.BitsPerSample = c.bits;
    params.GifInterlaced = c.interlaced;
    std::string file = SaveGif(dir, Encode(c.picture, params));
    const TPicBitmap& p = c.picture;
    ExpectPixels(dir, file, p.Width(), p.Height(), [&](int x, int y) { return p.Pixel(x, y); });
    if (c.interlaced) {
      std::vector<std::uint8_t> f = testfiles::ReadFile(file);
      // Bit 0x40 of the descriptor's packed byte is the GIF interlace flag.
      EXPECT_EQ(f[Layout(1 << c.bits).descriptor + 9], 0x40);
    }
  }
}

TEST(EncodeGif, ManyColoursReadBackAsTheQuantizerMapsThem) {
  TempDir dir;
  TPicBitmap picture = testfiles::Gradient(90, 70);
  for (int bits : {8, 5}) {
    TIOParamsVals params;
    params.BitsPerSample = bits;
    std::string file = SaveGif(dir, Encode(picture, params));
    std::vector<TPicRGB> palette(256);
    // The expected colours come from a quantizer built on the same picture and table size, so each
    // pixel must read back as its mapped palette entry.
    TPicQuantizer quantizer(picture, palette.data(), 1 << bits);
    ExpectPixels(dir, file, 90, 70, [&](int x, int y) {
      return palette[quantizer.ColorToIndex(picture.Pixel(x, y))];
    });
  }
}

TEST(EncodeGif, OneBitTables) {
  TempDir dir;
  const TPicRGB red{0, 0, 200}, blue{255, 0, 0}, white{255, 255, 255}, black{};
  TPicBitmap twoColours(11, 7, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x) twoColours.SetPixel(x, y, (x + y) % 3 == 0 ? red : blue);
  // Blue (luminance 20) is darker than red (42): blue becomes black, red white.
  TIOParamsVals params;
  params.BitsPerSample = 1;
  std::string file = SaveGif(dir, Encode(twoColours, params));
  ExpectPixels(dir, file, 11, 7, [&](int x, int y) { return (x + y) % 3 == 0 ? white : black; });

  // A one-bit picture at 8 bits goes through a 24-bit copy: still exactly black and white.
  TPicBitmap oneBit(13, 5, TPicPixelFormat::pf1Bit);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) oneBit.SetPixel(x, y, (x * y) % 2 ? white : black);
  params.BitsPerSample = 8;
  file = SaveGif(dir, Encode(oneBit, params));
  ExpectPixels(dir, file, 13, 5, [&](int x, int y) { return oneBit.Pixel(x, y); });
  // And at one bit as it is.
  params.BitsPerSample = 1;
  file = SaveGif(dir, Encode(oneBit, params));
  ExpectPixels(dir, file, 13, 5, [&](int x, int y) { return oneBit.Pixel(x, y); });
}

TEST(EncodeGif, PixelsThatAreNotOpaqueTakeTheTransparentIndex) {
  TempDir dir;
  TPicBitmap picture = FewColours(20, 10, 6);
  TPicBitmap& alpha = picture.AlphaChannel();
  // Row 3 alternates alpha 0 and 254; both are below fully opaque, so the whole row must become
  // transparent.
  for (int x = 0; x < 20; ++x) alpha.ScanLine(3)[x] = x % 2 ? 254 : 0;
  picture.SetFull(false);
  TIOParamsVals params;
  std::string file = SaveGif(dir, Encode(picture, params));
  readback::Picture p = ReadWithPillow(file);
  // Pillow must report index 255, the last of the 256 entries, as the transparent one.
  EXPECT_EQ(p.transparency, 255);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      if (y == 3) {
        EXPECT_EQ(p.Index(x, y), 255) << x;
        EXPECT_EQ(p.At(x, y)[3], 0);
      } else {
        // The other rows use only the six colours, so their indices stay below 6.
        EXPECT_LT(p.Index(x, y), 6);
        TPicRGB c = picture.Pixel(x, y);
        EXPECT_EQ((std::vector<int>{p.At(x, y)[0], p.At(x, y)[1], p.At(x, y)[2], p.At(x, y)[3]}),
                  (std::vector<int>{c.r, c.g, c.b, 255}));
      }
    }
}

TEST(EncodeGif, PaletteIndicesBeyondASmallTableAreMappedAgain) {
  // A palette picture using entries 0..99 asked for 16 colours: its own indices would point
  // past the table, so its colours go through the quantizer.
  TPicBitmap picture(10, 10, TPicPixelFormat::pf8Palette);
  for (int i = 0; i < 100; ++i) {
    picture.Palette()[i] = {static_cast<std::uint8_t>(i * 2), 0, static_cast<std::uint8_t>(i)};
    picture.ScanLine(i / 10)[i % 10] = static_cast<std::uint8_t>(i);
  }
  TIOParamsVals params;
  params.BitsPerSample = 4;
  TempDir dir;
  readback::Picture p = ReadWithPillow(SaveGif(dir, Encode(picture, params)));
  ASSERT_EQ(p.indices.size(), 100u);
  // With BitsPerSample 4 the table has 16 entries, so no index may reach 16.
  for (std::uint8_t i : p.indices) EXPECT_LT(i, 16);
}

TEST(EncodeGif, ProgressAbortAndMissingCoder) {
  TPicBitmap picture = FewColours(8, 8, 4);
  readback::Reports r;
  TIOParamsVals params;
  std::vector<std::uint8_t> full = Encode(picture, params, r.progress);
  // A full encode reports progress exactly at 0, 30, 70 and 100 percent.
  EXPECT_EQ(r.per, (std::vector<int>{0, 30, 70, 100}));
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(full.back(), 0x3B);

  // Already set: nothing is written.
  r.aborting = true;
  EXPECT_TRUE(Encode(picture, params, r.progress).empty());

  // Set at 30 percent: the headers are not written.
  readback::Reports at30([](int per, std::size_t) { return per == 30; });
  EXPECT_TRUE(Encode(picture, params, at30.progress).empty());

  // No coder: the file ends after the image descriptor and the abort flag is set.
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  // With no LZW coder the encode stops after the image descriptor and sets the caller's abort
  // flag.
  params.GifLzwCompression = nullptr;
  std::vector<std::uint8_t> cut = Encode(picture, params, progress);
  EXPECT_TRUE(aborting);
  // The cut file is exactly the header, table, control extension and descriptor, which is the data
  // offset for 256 entries.
  EXPECT_EQ(cut.size(), Layout(256).data);
}

TEST(EncodeGif, SizesWithoutPixelsOrPast16BitsAreRefused) {
  // A zero side has no pixels, and 65536 does not fit the 16-bit size fields; each must throw
  // before any byte is written.
  for (auto [w, h] : {std::pair{0, 0}, {0, 3}, {4, 0}, {65536, 1}, {1, 65536}}) {
    TIOParamsVals params;
    vcl::TMemoryStream stream;
    TPicWriterProgress progress;
    EXPECT_THROW(EncodeGif(stream, TPicBitmap(w, h, TPicPixelFormat::pf1Bit), params, progress),
                 EPicSizeError)
        << w << "x" << h;
    EXPECT_EQ(stream.Size(), 0);
  }
  TIOParamsVals params;
  params.BitsPerSample = 1;
  // 65535, the largest 16-bit size, is still accepted.
  std::vector<std::uint8_t> f = Encode(TPicBitmap(65535, 1, TPicPixelFormat::pf1Bit), params);
  EXPECT_EQ(Get16(f, 6), 65535);
}

TEST(EncodeGif, ANewRecordCodesWithGifLzwCompress) {
  TIOParamsVals params;
  // A record made with defaults must already point at GifLzwCompress.
  EXPECT_EQ(params.GifLzwCompression, &GifLzwCompress);
}

TEST(EncodeGifToFile, AFileThatCannotBeCreatedRaisesBeforeWriting) {
  TIOParamsVals params;
  TPicWriterProgress progress;
  // A folder that does not exist makes the create fail with EFCreateError; the same call into the
  // temp folder then succeeds.
  EXPECT_THROW(EncodeGifToFile("/no-such-folder-q/p.gif", FewColours(4, 4, 2), params, progress),
               vcl::EFCreateError);
  TempDir dir;
  EncodeGifToFile(dir / "p.gif", FewColours(4, 4, 2), params, progress);
  EXPECT_EQ(ReadWithPillow(dir / "p.gif").width, 4);
}

TEST(EncodeGif, SavedByNameThroughThePictureIO) {
  TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = FewColours(30, 20, 12);
  for (const char* name : {"a.gif", "b.GIF"}) {
    io.SaveToFile(dir / name);
    // Both "gif" and "GIF" must record file type 2.
    EXPECT_EQ(io.Params.FileType, 2);
    EXPECT_EQ(io.Params.FileName, dir / name);
    EXPECT_FALSE(io.Aborting);
    const TPicBitmap& p = *io.PicBitmap();
    ExpectPixels(dir, dir / name, 30, 20, [&](int x, int y) { return p.Pixel(x, y); });
  }
}

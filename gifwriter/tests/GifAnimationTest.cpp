/*
 * Tests how TGIFImage turns bitmaps of each pixel format into frames, how it reduces or copies
 * their colours, and how it manages frame pixel buffers and transparency masks. They also cover
 * rendering frames back to bitmaps, compositing, and copying whole images. Each test builds
 * pictures with the local helpers or the giftest raw-frame helpers and feeds them through AddFrame
 * or Assign. It then compares indices and colour maps with worked numbers, or with
 * ReduceBitmapColors run on an untouched copy of the same source. Failures are checked by the
 * message GIFErrorOf captures.
 */
#include <gtest/gtest.h>

#include <random>

#include "gifwriter/GIFException.h"
#include "gifwriter/tests/GIFTestUtil.h"

using giftest::Bytes;

namespace {

// Calls color once per pixel, row by row from the top, so tests can describe a picture as a
// formula of x and y.
vcl::TBitmap Bitmap24(int width, int height, const std::function<vcl::TColor(int, int)>& color) {
  vcl::TBitmap bitmap(width, height, vcl::TPixelFormat::pf24bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, color(x, y));
  return bitmap;
}

// Copies exactly PixelDataSize index bytes, so frames compare as Bytes values.
Bytes Pixels(TGIFSubImage* frame) {
  return Bytes(frame->PixelData(), frame->PixelData() + frame->PixelDataSize());
}

// Gives the GIFException message, or an empty string when f returns normally; any other exception
// propagates to the test.
std::string GIFErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const GIFException& e) {
    return e.what();
  }
  return "";
}

// A non-empty one-pixel graphic that is not a GIF image, used to check that Assign refuses foreign
// types.
class OtherGraphic : public vcl::TGraphic {
 public:
  int Width() const override { return 1; }
  int Height() const override { return 1; }
  bool Empty() const override { return false; }
};

}  // namespace

TEST(GifAnimation, AddFrameAnswersIndicesAndGrowsTheScreen) {
  TGIFImage image;
  std::vector<std::string> warnings;
  // Keeps warning texts in order, so the test checks both which warnings the second frame raises
  // and their sequence.
  image.OnGIFWarning = [&](const void*, int, const std::string& text) { warnings.push_back(text); };
  EXPECT_EQ(image.AddFrame(Bitmap24(4, 3, [](int, int) { return 0; })), 0);
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 3);
  EXPECT_TRUE(warnings.empty()) << "the first frame sets the screen silently";
  // A 6x5 frame overruns the 4x3 screen in both directions, giving a width pair and then a height
  // pair of messages, after which the screen grows to fit.
  EXPECT_EQ(image.AddFrame(Bitmap24(6, 5, [](int, int) { return 0; })), 1);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                "Image exceeds Logical Screen size",
                                                "Image height too small for contained frames",
                                                "Image exceeds Logical Screen size"}));
  EXPECT_EQ(image.Width(), 6);
  EXPECT_EQ(image.Height(), 5);

  // An empty bitmap still adds a frame, written without a descriptor.
  EXPECT_EQ(image.AddFrame(vcl::TBitmap()), 2);
  EXPECT_TRUE(image.Frames().GetFrame(2)->IsEmpty());

  // Limits below the widest frame (6) and the tallest frame (5) are refused, and the screen keeps
  // its size.
  EXPECT_EQ(GIFErrorOf([&] { image.ScreenWidthLimit(5); }),
            "Image width too small for contained frames");
  EXPECT_EQ(GIFErrorOf([&] { image.ScreenHeightLimit(4); }),
            "Image height too small for contained frames");
  EXPECT_EQ(image.Width(), 6);

  TGIFImage other;
  // A frame created for another image is rejected, so the count stays at three: two bitmaps and
  // the empty one.
  EXPECT_EQ(GIFErrorOf([&] { image.AddFrame(std::make_unique<TGIFSubImage>(&other)); }),
            "Object type not supported for operation");
  EXPECT_EQ(image.Frames().ItemCount(), 3);
}

TEST(GifAnimation, FramePixelsFollowItsSize) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  // A 3x2 rectangle gives 3 * 2 = 6 index bytes.
  frame.SetFrameRect(0, 0, 3, 2);
  EXPECT_EQ(frame.PixelDataSize(), 6u);
  frame.RowData(1)[2] = 9;
  // Widening to 4 replaces the buffer with 4 * 2 = 8 zeroed bytes, so the 9 written at (2,1) is
  // lost.
  frame.SetWidth(4);
  EXPECT_EQ(frame.PixelDataSize(), 8u);
  EXPECT_EQ(frame.PixelAt(2, 1), 0) << "a new width gives a new, zeroed buffer";
  // Coordinates are checked against the new size: x must be below 4 and the row below 2.
  EXPECT_EQ(GIFErrorOf([&] { frame.PixelAt(4, 0); }), "Invalid pixel coordinates");
  EXPECT_EQ(GIFErrorOf([&] { frame.RowData(2); }), "Invalid pixel coordinates");
  // With zero height, row access reports an empty image rather than a bad coordinate.
  frame.SetHeight(0);
  EXPECT_EQ(GIFErrorOf([&] { frame.RowData(0); }), "Image is empty");
}

TEST(GifAnimation, TwentyFourBitFramesAreReducedToTheWebCube) {
  TGIFImage image;
  vcl::TBitmap source = Bitmap24(5, 3, [](int x, int y) { return vcl::RGB(x * 60, y * 100, 47); });
  image.AddFrame(source);
  EXPECT_EQ(source.PixelFormat(), vcl::TPixelFormat::pf24bit);
  TGIFSubImage* frame = image.Frames().GetFrame(0);
  vcl::TBitmap copy(source);
  // The expected result is a web-cube reduction with nearest-colour mapping of a copy, so the
  // source stays 24-bit for the check above.
  std::unique_ptr<vcl::TBitmap> reduced = ReduceBitmapColors(copy, rdWeb216, dtNearest, nullptr, 8);
  // The whole colour table of the reduced bitmap: the cube, then zero entries.
  EXPECT_EQ(vcl::ColorTableOfPalette(frame->ColorMap().MakePalette()), reduced->ColorTable());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(frame->PixelAt(x, y), reduced->ScanLine(y)[x]);
  // RGB(60, 100, 47) is expected at red level 1, green level 2 and blue level 0 of the cube, index
  // 36 * 1 + 6 * 2 + 0 = 48.
  EXPECT_EQ(frame->PixelAt(1, 1), 36 * 1 + 6 * 2 + 0);  // (60, 100, 47)
}

// A 24-bit source is reduced without being touched, and a frame that let go of its import's
// bitmap renders the same picture again.
TEST(GifAnimation, ReleasedBitmapIsRenderedAgain) {
  TGIFImage image;
  image.DitherMethod = dtFloydSteinberg;
  const vcl::TBitmap source =
      Bitmap24(9, 4, [](int x, int y) { return vcl::RGB(x * 29, y * 61, (x * y * 7) & 0xFF); });
  // A byte copy taken before AddFrame, to prove the source's bits are not changed by
  // Floyd-Steinberg reduction.
  const vcl::TBitmap before(source);
  TGIFSubImage* frame = image.Frames().GetFrame(image.AddFrame(source));
  EXPECT_EQ(Bytes(source.Bits(), source.Bits() + source.BitsSize()),
            Bytes(before.Bits(), before.Bits() + before.BitsSize()));
  // The first rendering is copied before ReleaseBitmap, so the comparison does not depend on the
  // pointer the frame returned.
  const vcl::TBitmap imported(*frame->ToBitmap());
  frame->ReleaseBitmap();
  const vcl::TBitmap* rendered = frame->ToBitmap();
  ASSERT_NE(rendered, nullptr);
  EXPECT_EQ(rendered->PixelFormat(), imported.PixelFormat());
  EXPECT_EQ(rendered->ColorTable(), imported.ColorTable());
  // Only the 9 index bytes of each row are compared; any row padding beyond the width is not part
  // of the picture.
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(Bytes(rendered->ScanLine(y), rendered->ScanLine(y) + 9),
              Bytes(imported.ScanLine(y), imported.ScanLine(y) + 9))
        << y;
}

TEST(GifAnimation, IndexedBitmapsAreCopiedAsTheyAre) {
  TGIFImage image;
  vcl::TBitmap b8(3, 1, vcl::TPixelFormat::pf8bit);
  b8.SetColorTable({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
  b8.ScanLine(0)[0] = 2;
  b8.ScanLine(0)[1] = 0;
  b8.ScanLine(0)[2] = 1;
  vcl::TBitmap b4(4, 1, vcl::TPixelFormat::pf4bit);
  b4.ScanLine(0)[0] = 0x12;
  b4.ScanLine(0)[1] = 0x34;
  vcl::TBitmap b1(8, 1, vcl::TPixelFormat::pf1bit);
  b1.ScanLine(0)[0] = 0xA0;

  image.AddFrame(b8);
  image.AddFrame(b4);
  image.AddFrame(b1);
  TGIFSubImage* f8 = image.Frames().GetFrame(0);
  EXPECT_EQ(Pixels(f8), (Bytes{2, 0, 1}));
  ASSERT_EQ(f8->ColorMap().Count(), 3) << "the colour table as it is";
  // Table entry {1, 2, 3} reads as RGB(3, 2, 1), its bytes taken in blue, green, red order.
  EXPECT_EQ(f8->ColorMap().ColorAt(0), vcl::RGB(3, 2, 1));
  // The bytes 0x12 and 0x34 hold two 4-bit pixels each, high nibble first, giving indices 1, 2, 3
  // and 4; the map keeps all 16 entries.
  EXPECT_EQ(Pixels(image.Frames().GetFrame(1)), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(image.Frames().GetFrame(1)->ColorMap().Count(), 16);
  // 0xA0 is 10100000: the top bit is the leftmost pixel, giving 1, 0, 1, 0, 0, 0, 0, 0 with a
  // two-entry map.
  EXPECT_EQ(Pixels(image.Frames().GetFrame(2)), (Bytes{1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(image.Frames().GetFrame(2)->ColorMap().Count(), 2);
}

TEST(GifAnimation, UnreducedColoursGetEntriesByFirstAppearance) {
  TGIFImage image;
  image.ReductionMethod = rdNone;
  const vcl::TColor red = vcl::RGB(255, 0, 0), green = vcl::RGB(0, 255, 0),
                    blue = vcl::RGB(0, 0, 255);
  const vcl::TColor row[] = {red, green, red, blue};
  image.AddFrame(Bitmap24(4, 1, [&](int x, int) { return row[x]; }));
  TGIFSubImage* frame = image.Frames().GetFrame(0);
  // Red gets entry 0, green 1, red again reuses 0, and blue gets 2.
  EXPECT_EQ(Pixels(frame), (Bytes{0, 1, 0, 2}));
  EXPECT_EQ(frame->ColorMap().MakePalette(),
            (vcl::TLogPalette{{255, 0, 0, 4}, {0, 255, 0, 4}, {0, 0, 255, 4}}));

  // Exactly 256 colours, the first of them coming back after the last: long out of the recent
  // colours, it is found in the map, which stays full without overflowing.
  image.AddFrame(Bitmap24(257, 1, [](int x, int) {
    // x runs from 0 to 256, so x = 256 repeats colour 0: pixel 255 takes the last free entry 255
    // and pixel 256 reuses entry 0.
    const int c = x % 256;
    return vcl::RGB(c, 255 - c, c / 2);
  }));
  TGIFSubImage* full = image.Frames().GetFrame(1);
  EXPECT_EQ(full->ColorMap().Count(), 256);
  EXPECT_EQ(full->PixelData()[256], 0);
  EXPECT_EQ(full->PixelData()[255], 255);

  // More colours than a map holds: the frame is not added.
  EXPECT_EQ(GIFErrorOf([&] {
              // Red equals x, so all 257 colours differ, one more than a map holds; the failed
              // frame leaves the count at two.
              image.AddFrame(Bitmap24(257, 1, [](int x, int) { return vcl::RGB(x, x / 2, 0); }));
            }),
            "Color table overflow");
  EXPECT_EQ(image.Frames().ItemCount(), 2);

  // A reduction that yields no picture adds no frame.
  image.ReductionMethod = static_cast<TReductionMethod>(10);
  EXPECT_EQ(GIFErrorOf([&] { image.AddFrame(Bitmap24(3, 1, [](int, int) { return 0; })); }),
            "Invalid reduction method");
  EXPECT_EQ(image.Frames().ItemCount(), 2);
}

TEST(GifAnimation, BlackWhiteRoundTrip) {
  for (TDitherMethod dither : {dtNearest, dtStucki}) {
    vcl::TBitmap picture = Bitmap24(40, 30, [](int x, int y) {
      // Two pixels straddle the threshold: RGB(127, 127, 128) weighs 77 * 127 + 150 * 127 + 29 *
      // 128 = 32541, above 32512, while RGB(127, 127, 127) weighs exactly 32512 and is not above
      // it.
      return x == 0 && y == 0   ? vcl::RGB(127, 127, 128)
             : x == 1 && y == 0 ? vcl::RGB(127, 127, 127)
                                : vcl::RGB(x * 6, y * 8, 128);
    });
    // Kept aside because Assign reads the picture and AssignTo then overwrites it with the
    // black-and-white result.
    vcl::TBitmap source(picture);
    TGIFImage image;
    image.ReductionMethod = rdBlackWhite;
    image.DitherMethod = dither;
    image.Assign(&picture);
    image.AssignTo(picture);

    vcl::TBitmap copy(source);
    std::unique_ptr<vcl::TBitmap> expected =
        ReduceBitmapColors(copy, rdBlackWhite, dither, nullptr, 8);
    ASSERT_EQ(picture.PixelFormat(), vcl::TPixelFormat::pf8bit);
    ASSERT_EQ(picture.Width(), 40);
    EXPECT_EQ(picture.ColorTable(), expected->ColorTable());
    bool anyDifferentFromThreshold = false;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        vcl::TColor c = picture.Pixel(x, y);
        ASSERT_TRUE(c == 0 || c == 0xFFFFFF);
        EXPECT_EQ(picture.ScanLine(y)[x], expected->ScanLine(y)[x]);
        vcl::TColor s = source.Pixel(x, y);
        // The weights add to 256 and 32512 = 127 * 256, so white means a weighted mean above 127.
        int sum = 77 * vcl::GetRValue(s) + 150 * vcl::GetGValue(s) + 29 * vcl::GetBValue(s);
        bool white = sum > 32512;
        if (white != (c == 0xFFFFFF)) anyDifferentFromThreshold = true;
      }
    // Nearest mapping must match the threshold at every pixel, the two borderline ones included;
    // Stucki must depart from it somewhere.
    if (dither == dtNearest) {
      EXPECT_EQ(picture.Pixel(0, 0), 0xFFFFFFu);
      EXPECT_EQ(picture.Pixel(1, 0), 0u);
      EXPECT_FALSE(anyDifferentFromThreshold);
    } else {
      EXPECT_TRUE(anyDifferentFromThreshold) << "dithered, not thresholded";
    }
  }
}

TEST(GifAnimation, TransparencyMaskAddsBlackAsTheTransparentColour) {
  TGIFImage image;
  image.ReductionMethod = rdNone;
  const vcl::TColor red = vcl::RGB(255, 0, 0), blue = vcl::RGB(0, 0, 255);
  image.AddFrame(Bitmap24(20, 2, [&](int x, int) { return x < 10 ? red : blue; }));
  TGIFSubImage* frame = image.Frames().GetFrame(0);

  vcl::TBitmap none(20, 2, vcl::TPixelFormat::pf1bit);
  frame->ApplyTransparencyMask(none);
  // An all-zero mask marks nothing, so neither a colour nor an extension is added.
  EXPECT_EQ(frame->ColorMap().Count(), 2);
  EXPECT_EQ(frame->Extensions().ItemCount(), 0);

  vcl::TBitmap mask(20, 2, vcl::TPixelFormat::pf1bit);
  // Byte 2 of row 1 covers pixels 16 to 23, and its top bit 0x80 is pixel 16.
  mask.ScanLine(1)[2] = 0x80;  // pixel (16, 1)
  frame->ApplyTransparencyMask(mask);
  // Black is appended as entry 2, the marked pixel is remapped to it, and a control extension
  // records index 2 as transparent.
  ASSERT_EQ(frame->ColorMap().Count(), 3);
  EXPECT_EQ(frame->ColorMap().ColorAt(2), 0u);
  EXPECT_EQ(frame->PixelAt(16, 1), 2);
  ASSERT_NE(frame->FirstControlExtension(), nullptr);
  EXPECT_TRUE(frame->HasTransparency());
  EXPECT_EQ(frame->FirstControlExtension()->TransparentIndex(), 2);

  // Rendering builds the mask in the same pass: 2 rows of 4 bytes.
  vcl::TBitmap* rendered = frame->ToBitmap();
  ASSERT_NE(rendered, nullptr);
  EXPECT_EQ(rendered->PixelFormat(), vcl::TPixelFormat::pf8bit);
  const TGIFMask* bits = frame->TransparencyMask();
  ASSERT_NE(bits, nullptr);
  // 20 pixels need 3 bytes, yet each mask row takes 4.
  EXPECT_EQ(bits->RowBytes, 4);
  // Row 1 starts at byte 4, so pixel 16 is the top bit of byte 4 + 2 = 6.
  EXPECT_EQ(bits->Bits, (Bytes{0, 0, 0, 0, 0, 0, 0x80, 0}));

  // A frame of 256 colours has no room for the transparent colour.
  TGIFImage full;
  vcl::TBitmap b8(16, 16, vcl::TPixelFormat::pf8bit);
  std::vector<vcl::TRGBQuad> table(256);
  // Each of the 256 indices is used once across the 16x16 grid, filling the colour table.
  for (int i = 0; i < 256; ++i) {
    table[i] = {std::uint8_t(i), 0, 0, 0};
    b8.ScanLine(i / 16)[i % 16] = static_cast<std::uint8_t>(i);
  }
  b8.SetColorTable(table);
  full.AddFrame(b8);
  // Neither an all-zero 24-bit mask nor an all-white 8-bit one leaves the full frame transparent.
  full.Frames().GetFrame(0)->ApplyTransparencyMask(
      vcl::TBitmap(16, 16, vcl::TPixelFormat::pf24bit));
  vcl::TBitmap all(16, 16, vcl::TPixelFormat::pf8bit);
  all.Fill(vcl::RGB(255, 255, 255));
  full.Frames().GetFrame(0)->ApplyTransparencyMask(all);
  EXPECT_FALSE(full.Frames().GetFrame(0)->HasTransparency());
}

TEST(GifAnimation, RenderingAnEmptyOrLargeFrame) {
  TGIFImage image;
  image.AddFrame(vcl::TBitmap());
  // An empty frame renders to null, and the composite of an image holding only it has zero width.
  EXPECT_EQ(image.Frames().GetFrame(0)->ToBitmap(), nullptr);
  EXPECT_EQ(image.CompositeBitmap()->Width(), 0);

  TGIFImage large;
  TGIFSubImage* frame = giftest::AddRawFrame(large, 0, 0, 1000, 600, {1, 2}, {});
  // Index 1 at x = 999 of row 0 selects the second colour, 2, which the rendered pixel must show.
  frame->PixelData()[999] = 1;
  vcl::TBitmap* bitmap = frame->ToBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->PixelFormat(), vcl::TPixelFormat::pf8bit);
  EXPECT_EQ(bitmap->ScanLine(0)[999], 1);
  EXPECT_EQ(bitmap->Pixel(999, 0), 2u);
}

TEST(GifAnimation, CompositeOfAFrameSmallerThanTheScreen) {
  TGIFImage image;
  giftest::AddRawFrame(image, 0, 0, 4, 4, {vcl::RGB(9, 9, 9)}, Bytes(16, 0));
  // Frame 0 moved inside a larger screen.
  image.Frames().GetFrame(0)->SetFrameRect(1, 1, 2, 2);
  // The 2x2 rectangle holds 4 index bytes, all set to entry 0.
  std::fill_n(image.Frames().GetFrame(0)->PixelData(), 4, 0);
  vcl::TBitmap out;
  image.AssignTo(out);
  EXPECT_EQ(out.Width(), 4);
  // Outside the frame the composite shows black; inside it shows the frame's colour.
  EXPECT_EQ(out.Pixel(0, 0), 0u);
  EXPECT_EQ(out.Pixel(1, 1), vcl::RGB(9, 9, 9));
}

TEST(GifAnimation, CopyingAnImage) {
  TGIFImage source;
  source.ReductionMethod = rdGray256;
  source.QuantizerBits = 4;
  source.OnGIFWarning = [](const void*, int, const std::string&) {};
  int progressCalls = 0;
  source.OnProgress = [&](const void*, TProgressStage, int, bool, const std::string& text) {
    if (text == "Copying...") ++progressCalls;
  };
  TGIFSubImage* f = giftest::AddRawFrame(source, 0, 0, 2, 1, {1, 2}, {0, 1});
  giftest::AddControl(f, 10)->SetTransparentFlag(true);
  giftest::AddRawFrame(source, 0, 0, 2, 1, {3, 4}, {1, 1});

  TGIFImage target;
  target.Assign(&source);
  EXPECT_EQ(target.Frames().ItemCount(), 2);
  EXPECT_EQ(target.ReductionMethod, rdGray256);
  // Assign copies ReductionMethod but not QuantizerBits, which reads back as 8; neither event
  // handler is copied either.
  EXPECT_EQ(target.QuantizerBits, 8);
  EXPECT_FALSE(target.OnProgress);
  EXPECT_FALSE(target.OnGIFWarning);
  EXPECT_EQ(progressCalls, 4) << "starting, two frames, ending";
  EXPECT_TRUE(target.Frames().GetFrame(0)->HasTransparency());
  // Saving both images must give identical bytes, which covers the frames, their colour maps and
  // the control extension.
  EXPECT_EQ(giftest::SaveBytes(target), giftest::SaveBytes(source));

  OtherGraphic other;
  EXPECT_THROW(target.Assign(&other), EConvertError);
  // Assigning null empties the image.
  target.Assign(nullptr);
  EXPECT_TRUE(target.Empty());
}

TEST(GifAnimation, DitheredRenderingUsesTheColourCube) {
  TGIFImage image;
  image.PaintOptions = 0x0200;  // dither when displaying, on any display
  // With display dither, a rendering maps colours onto the 216-entry cube instead of the frame's
  // map.
  ASSERT_TRUE(image.UsesDisplayDither());
  TGIFSubImage* frame = giftest::AddRawFrame(
      image, 0, 0, 4, 1, {vcl::RGB(51, 102, 255), vcl::RGB(0, 0, 0)}, {0, 0, 1, 0});
  TGIFGraphicControlExtension* gce = giftest::AddControl(frame, 0);
  gce->SetTransparentFlag(true);
  gce->SetTransparentIndex(1);
  vcl::TBitmap* bitmap = frame->ToBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->ColorTable().size(), 216u);
  // Cube colours need no diffusion: each pixel is its own cube entry.
  EXPECT_EQ(bitmap->ScanLine(0)[0], 36 * 1 + 6 * 2 + 5);
  EXPECT_EQ(bitmap->ScanLine(0)[3], 36 * 1 + 6 * 2 + 5);
  ASSERT_NE(frame->TransparencyMask(), nullptr);
  // Only pixel 2 uses the transparent index 1; counting from the top bit, 0x80, 0x40, 0x20, it is
  // bit 0x20 of the first byte.
  EXPECT_EQ(frame->TransparencyMask()->Bits[0], 0x20);
}

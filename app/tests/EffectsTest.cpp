/*
 * Checks each image effect, chosen by tag, on tiny bitmaps. A one-row picture is built with Row,
 * run through ApplyPreviewEffect on a 32-bit copy or through ApplyOutputEffect on a 24-bit bitmap,
 * then read back with Colours and compared with fixed colours. The two paths are checked
 * separately because they keep different pixel formats and, for GrayScale, use different weights.
 * Brighten is checked on its own because it goes through a view's TPictureIO and changes that IO's
 * resolution fields, and Noise is checked on its own because its result varies from run to run.
 */
#include "app/Effects.h"

#include <gtest/gtest.h>

#include <vector>

#include "writers/PictureIO.h"

namespace {

using vcl::TBitmap;
using vcl::TPixelFormat;

// Builds a bitmap one pixel high in the given format, with the colours as its pixels in order; an
// empty vector gives a bitmap of width zero.
TBitmap Row(const std::vector<vcl::TColor>& colours, TPixelFormat format) {
  TBitmap b(static_cast<int>(colours.size()), 1, format);
  for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, 0, colours[x]);
  return b;
}

// Reads the pixels row by row, left to right, so for a single row the result compares directly
// with the colours given to Row.
std::vector<vcl::TColor> Colours(const TBitmap& b) {
  std::vector<vcl::TColor> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.Pixel(x, y));
  return out;
}

// Two colours whose three channels all differ, so a swapped or dropped channel shows up in the
// expected values.
const vcl::TColor kA = vcl::RGB(30, 60, 90), kB = vcl::RGB(200, 1, 100);

TEST(EffectsTest, NamesAreTheButtonTags) {
  // The panel's buttons by tag, as the user reads them.
  const char* const names[] = {"None",    "Black/White", "GrayScale", "Emboss", "Invert", "Blur",
                               "Sharpen", "Noise",       "Brighten",  "Red",    "Green",  "Blue"};
  // The table must cover every tag; if it does not, the test stops here rather than letting the
  // loop read past the array.
  ASSERT_EQ(std::ssize(names), kEffectCount);
  for (int tag = 0; tag < kEffectCount; ++tag) EXPECT_STREQ(EffectName(TEffect(tag)), names[tag]);
}

// The per-pixel effects on a row of two pixels, in each path. Preview pictures are 32-bit,
// output pictures 24-bit.
TEST(EffectsTest, EachEffectOnEachPath) {
  struct Case {
    TEffect effect;
    std::vector<vcl::TColor> preview, output;
  };
  // Each case lists the expected colours for kA, then kB. GrayScale shows how the paths differ:
  // the preview gives (30+60+90)/3 = 60, while the output gives (30*21+60*71+90*8)/100 = 5610/100
  // = 56, and kB gives 5071/100 = 50, so both results are truncated.
  const Case cases[] = {
      {TEffect::None, {kA, kB}, {kA, kB}},
      // Equal weights in the preview, 21/71/8 in the output.
      {TEffect::GrayScale,
       {vcl::RGB(60, 60, 60), vcl::RGB(100, 100, 100)},
       {vcl::RGB(56, 56, 56), vcl::RGB(50, 50, 50)}},
      {TEffect::Emboss,
       {vcl::RGB(212, 98, 132), vcl::RGB(127, 127, 127)},
       {vcl::RGB(212, 98, 132), vcl::RGB(127, 127, 127)}},
      {TEffect::Invert,
       {vcl::RGB(225, 195, 165), vcl::RGB(55, 254, 155)},
       {vcl::RGB(225, 195, 165), vcl::RGB(55, 254, 155)}},
      {TEffect::Red,
       {vcl::RGB(30, 0, 0), vcl::RGB(200, 0, 0)},
       {vcl::RGB(30, 0, 0), vcl::RGB(200, 0, 0)}},
      {TEffect::Green,
       {vcl::RGB(0, 60, 0), vcl::RGB(0, 1, 0)},
       {vcl::RGB(0, 60, 0), vcl::RGB(0, 1, 0)}},
      {TEffect::Blue,
       {vcl::RGB(0, 0, 90), vcl::RGB(0, 0, 100)},
       {vcl::RGB(0, 0, 90), vcl::RGB(0, 0, 100)}},
      // One row: every diagonal neighbour is the row itself, clamped.
      {TEffect::Blur,
       {vcl::RGB(141, 20, 96), vcl::RGB(143, 19, 96)},
       {vcl::RGB(141, 20, 96), vcl::RGB(143, 19, 96)}},
      {TEffect::Sharpen,
       {vcl::RGB(0, 79, 86), vcl::RGB(255, 0, 104)},
       {vcl::RGB(0, 79, 86), vcl::RGB(255, 0, 104)}},
  };
  // Each case gets its own view, so nothing one effect leaves in a view reaches the next case.
  for (const Case& c : cases) {
    pic::TPictureBox view;
    TBitmap preview = Row({kA, kB}, TPixelFormat::pf32bit);
    ApplyPreviewEffect(c.effect, preview, view);
    EXPECT_EQ(preview.PixelFormat(), TPixelFormat::pf32bit) << EffectName(c.effect);
    EXPECT_EQ(Colours(preview), c.preview) << EffectName(c.effect);
    // The output path works in place on the view's own bitmap, which is reloaded with a fresh
    // 24-bit row because the preview step above used a separate bitmap.
    view.Bitmap().Assign(Row({kA, kB}, TPixelFormat::pf24bit));
    ApplyOutputEffect(c.effect, view.Bitmap(), view);
    EXPECT_EQ(view.Bitmap().PixelFormat(), TPixelFormat::pf24bit) << EffectName(c.effect);
    EXPECT_EQ(Colours(view.Bitmap()), c.output) << EffectName(c.effect);
  }
}

// Both formats must split the same pixels. Grey 128 turns white and grey 127 turns black, and pure
// green and magenta land on opposite sides even though magenta has the larger channel sum.
TEST(EffectsTest, BlackWhiteSplitsAt32512) {
  const vcl::TColor light = vcl::RGB(128, 128, 128), dark = vcl::RGB(127, 127, 127);
  const vcl::TColor white = vcl::RGB(255, 255, 255), black = vcl::RGB(0, 0, 0);
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    pic::TPictureBox view;
    TBitmap picture = Row({light, dark, vcl::RGB(0, 255, 0), vcl::RGB(255, 0, 255)}, format);
    ApplyOutputEffect(TEffect::BlackWhite, picture, view);
    EXPECT_EQ(Colours(picture), (std::vector<vcl::TColor>{white, black, white, black}));
  }
}

TEST(EffectsTest, BrightenScreensThePictureAndLeavesResolutionZero) {
  // Output: the view's own bitmap, brightened through its layers.
  pic::TPictureBox view;
  // DpiX of the view's IO starts at DefaultDpi; this test checks that Invert leaves it alone and
  // Brighten sets it to 0.
  TPictureIO& io = ViewIO(view);
  EXPECT_EQ(io.Params.DpiX, DefaultDpi);
  view.Bitmap().Assign(Row({kA, kB}, TPixelFormat::pf24bit));
  // Brighten screens each channel with itself, 255 - ((255-c)*(255-c) >> 8). For example, 30 gives
  // 255 - (225*225 >> 8) = 255 - 197 = 58, and 60 gives 255 - 148 = 107.
  const std::vector<vcl::TColor> bright = {vcl::RGB(58, 107, 149), vcl::RGB(244, 3, 162)};

  ApplyOutputEffect(TEffect::Invert, view.Bitmap(), view);
  EXPECT_EQ(io.Params.DpiX, DefaultDpi);  // only layers change the resolution
  view.Bitmap().Assign(Row({kA, kB}, TPixelFormat::pf24bit));
  // The IO's bitmap is passed in, and the result is read back from view.Bitmap().
  ApplyOutputEffect(TEffect::Brighten, *io.Bitmap(), view);
  EXPECT_EQ(Colours(view.Bitmap()), bright);
  // Unlike after Invert above, both resolution fields now read 0.
  EXPECT_EQ(io.Params.DpiX, 0);
  EXPECT_EQ(io.Params.DpiY, 0);

  // Preview: the 32-bit copy goes through the view and comes back at 24 bits.
  pic::TPictureBox saveImage;
  TPictureIO& saveIO = ViewIO(saveImage);
  TBitmap preview = Row({kA, kB}, TPixelFormat::pf32bit);
  // The 32-bit preview comes back converted to 24 bits with the brightened colours, and the second
  // view's IO loses its resolution too.
  ApplyPreviewEffect(TEffect::Brighten, preview, saveImage);
  EXPECT_EQ(preview.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(Colours(preview), bright);
  EXPECT_EQ(saveIO.Params.DpiX, 0);
}

TEST(EffectsTest, NoiseDiffersEachTime) {
  pic::TPictureBox view;
  // flat is the untouched picture; it is used only to show that the output path changed at least
  // one pixel.
  std::vector<vcl::TColor> flat(32 * 8, vcl::RGB(128, 128, 128));
  TBitmap first(32, 8, TPixelFormat::pf32bit), second(32, 8, TPixelFormat::pf32bit);
  first.Fill(vcl::RGB(128, 128, 128));
  second.Fill(vcl::RGB(128, 128, 128));
  ApplyPreviewEffect(TEffect::Noise, first, view);
  ApplyPreviewEffect(TEffect::Noise, second, view);
  // Two runs on identical input must give different pixels.
  EXPECT_NE(Colours(first), Colours(second));
  // Every preview pixel stays grey, with all channels equal, and moves from 128 by at most 25 down
  // or 24 up.
  for (vcl::TColor c : Colours(first)) {
    const int v = vcl::GetRValue(c);
    EXPECT_TRUE(v >= 103 && v <= 152) << v;
    EXPECT_EQ(vcl::GetGValue(c), v);
    EXPECT_EQ(vcl::GetBValue(c), v);
  }
  TBitmap output(32, 8, TPixelFormat::pf24bit);
  output.Fill(vcl::RGB(128, 128, 128));
  ApplyOutputEffect(TEffect::Noise, output, view);
  EXPECT_NE(Colours(output), flat);
}

}  // namespace

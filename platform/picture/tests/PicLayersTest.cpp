/*
 * Tests TPictureProc's grey and negative on 24- and 32-bit rows and on a palette row. Also tests
 * TPicLayers: adding a layer, screen and normal merges into the view's bitmap, and the notices the
 * view sends.
 */
#include "platform/picture/PicLayers.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/picture/PictureProc.h"

namespace {

using vcl::TBitmap;
using vcl::TPixelFormat;

// One row of the given colours.
TBitmap Row(const std::vector<vcl::TColor>& colours, TPixelFormat format = TPixelFormat::pf24bit) {
  TBitmap b(static_cast<int>(colours.size()), 1, format);
  for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, 0, colours[x]);
  return b;
}

TEST(PictureProcColorsTest, GrayWeighs21_71_8AndNegativeTurnsEachChannel) {
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    TBitmap b = Row({vcl::RGB(30, 60, 90), vcl::RGB(255, 255, 255), vcl::RGB(255, 0, 0)}, format);
    pic::TPictureProc(&b).ConvertToGray();
    EXPECT_EQ(b.PixelFormat(), format);
    // (30 x 21 + 60 x 71 + 90 x 8) / 100 = 5610 / 100 = 56. Pure red gives 5355 / 100 = 53, and
    // white weighs 100 in all and stays 255.
    EXPECT_EQ(b.Pixel(0, 0), vcl::RGB(56, 56, 56));
    EXPECT_EQ(b.Pixel(1, 0), vcl::RGB(255, 255, 255));
    EXPECT_EQ(b.Pixel(2, 0), vcl::RGB(53, 53, 53));
    pic::TPictureProc(&b).Negative();
    // 255 - 56 = 199 on each channel.
    EXPECT_EQ(b.Pixel(0, 0), vcl::RGB(199, 199, 199));
    EXPECT_EQ(b.Pixel(1, 0), vcl::RGB(0, 0, 0));
  }
  // Other formats become 24-bit first.
  TBitmap palette = Row({vcl::RGB(10, 20, 30)}, TPixelFormat::pf8bit);
  // The colour is read back after the 8-bit conversion, so the check does not rely on a palette
  // holding RGB(10, 20, 30) exactly.
  const vcl::TColor c = palette.Pixel(0, 0);
  pic::TPictureProc(&palette).Negative();
  EXPECT_EQ(palette.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(palette.Pixel(0, 0),
            vcl::RGB(255 - vcl::GetRValue(c), 255 - vcl::GetGValue(c), 255 - vcl::GetBValue(c)));
}

TEST(PicLayersTest, ScreenMergeOfACopyBrightensAndTheViewAnnouncesEachChange) {
  pic::TPictureBox view;
  int announced = 0;
  view.RegisterNotify([&](pic::TPictureBox*, bool destroying) { announced += !destroying; });
  view.Bitmap().Assign(Row({vcl::RGB(0, 128, 255), vcl::RGB(200, 1, 100)}));

  pic::TPicLayers layers(view);
  const int added = layers.LayersAdd();
  // The view is layer 0, so the first added layer is 1.
  EXPECT_EQ(added, 1);
  EXPECT_EQ(layers.LayersCount(), 2);
  EXPECT_EQ(layers.LayerBitmap(1).Width(), 2);
  // The layer becomes a copy of the base, so the merge screens each value with itself.
  layers.LayerBitmap(added).Assign(layers.LayerBitmap(0));
  layers.SetLayerBlend(pic::TLayerBlend::ielScreen);
  layers.LayersMergeAll();

  // 255 - ((255 - v) x (255 - v) shr 8)
  EXPECT_EQ(view.Bitmap().Pixel(0, 0), vcl::RGB(1, 192, 255));
  // 200 gives 255 - (55 x 55 >> 8) = 244, 1 gives 255 - (254 x 254 >> 8) = 3, and 100 gives 255 -
  // 93 = 162.
  EXPECT_EQ(view.Bitmap().Pixel(1, 0), vcl::RGB(244, 3, 162));
  EXPECT_EQ(layers.LayersCount(), 1);
  EXPECT_EQ(layers.LayersCurrent(), 0);
  // One notice comes from LayersAdd and one from LayersMergeAll.
  EXPECT_EQ(announced, 2);
  EXPECT_THROW(layers.LayerBitmap(1), std::out_of_range);
}

TEST(PicLayersTest, NormalLayerCoversOnlyTheSharedArea) {
  pic::TPictureBox view;
  view.Bitmap().Assign(Row({vcl::RGB(1, 2, 3), vcl::RGB(4, 5, 6)}, TPixelFormat::pf32bit));
  pic::TPicLayers layers(view);
  layers.LayersAdd();
  // The layer is replaced by a one-pixel row, so only x = 0 lies in the shared area.
  layers.LayerBitmap(1).Assign(Row({vcl::RGB(9, 9, 9)}));
  layers.LayersMergeAll();
  // The 32-bit base was moved to 24 bits because there was a layer to merge.
  EXPECT_EQ(view.Bitmap().PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(view.Bitmap().Pixel(0, 0), vcl::RGB(9, 9, 9));
  EXPECT_EQ(view.Bitmap().Pixel(1, 0), vcl::RGB(4, 5, 6));
}

}  // namespace

/*
 * Checks the frame optimiser and colour-map merge of TGIFImage against hand-built animations. The
 * helpers make 8x8 frames with 16-colour gray maps and seeded random pixels, with a loop extension
 * on the first frame and a control extension with a delay on each. Each test adds frames, runs
 * OptimizeFrames with a set of options or MergeColorMaps, then checks frame count, extensions,
 * delays, rectangles, transparency and pixel indices. The random test decodes the saved file with
 * Pillow before and after, so it needs python3 with Pillow.
 */
#include <gtest/gtest.h>

#include <random>

#include "gifwriter/GIFException.h"
#include "gifwriter/tests/GIFTestUtil.h"

using giftest::Bytes;

namespace {

// kAll sets every optimiser flag; kCropMergeDrop leaves out map sorting and the reduction check.
constexpr TFrameOptimizeOptions kAll =
    foCropTransparent | foMergeUnchanged | foDropRedundant | foSortColorMaps | foCheckReduction;
constexpr TFrameOptimizeOptions kCropMergeDrop =
    foCropTransparent | foMergeUnchanged | foDropRedundant;

// Colour i has each channel at i*10+5, so n=16 gives 5, 15, ..., 155: sixteen distinct grays.
std::vector<vcl::TColor> Grays(int n) {
  std::vector<vcl::TColor> colors;
  for (int i = 0; i < n; ++i) colors.push_back(vcl::RGB(i * 10 + 5, i * 10 + 5, i * 10 + 5));
  return colors;
}

// A fixed seed gives the same pixels on every run, so two calls with one seed give identical
// frames; each value stays below colors.
Bytes Pattern(int width, int height, int colors, int seed) {
  std::mt19937 random(seed);
  Bytes pixels(width * height);
  for (auto& p : pixels) p = random() % colors;
  return pixels;
}

// Frames of the same size with their own 16-colour maps, a graphic control extension with the
// given delay each and the loop extension on frame 0, as the application makes them.
TGIFSubImage* AddAnimationFrame(TGIFImage& image, const Bytes& pixels, std::uint16_t delay,
                                const std::vector<vcl::TColor>& colors = Grays(16)) {
  // The loop goes only on the first frame, since the count is 1 just after it is added.
  TGIFSubImage* frame = giftest::AddRawFrame(image, 0, 0, 8, 8, colors, pixels);
  if (image.Frames().ItemCount() == 1) giftest::AddLoop(frame);
  giftest::AddControl(frame, delay);
  return frame;
}

// Gives 0 when the frame has no control extension, so a missing control and a zero delay look
// alike here.
std::uint16_t DelayOf(TGIFImage& image, int index) {
  TGIFGraphicControlExtension* gce = image.Frames().GetFrame(index)->FirstControlExtension();
  return gce ? gce->FrameDelay() : 0;
}

}  // namespace

TEST(GIFOptimizer, TwoIdenticalFramesBecomeOneStillPicture) {
  TGIFImage image;
  Bytes a = Pattern(8, 8, 16, 1);
  AddAnimationFrame(image, a, 10);
  AddAnimationFrame(image, a, 10);
  // The second frame matches the first pixel for pixel, so it is dropped; a single frame needs
  // neither loop nor delay, and with no extension left the header is 87a, whose fifth byte is '7'.
  image.OptimizeFrames(kCropMergeDrop, rdNone, dtNearest, 8);
  ASSERT_EQ(image.Frames().ItemCount(), 1);
  EXPECT_EQ(image.Frames().GetFrame(0)->Extensions().ItemCount(), 0);
  EXPECT_FALSE(image.Frames().GetFrame(0)->HasTransparency());
  EXPECT_EQ(giftest::SaveBytes(image)[4], '7') << "GIF87a";
}

TEST(GIFOptimizer, DroppedFramesPassTheirDelayToTheFrameBefore) {
  TGIFImage image;
  Bytes a = Pattern(8, 8, 16, 1), b = Pattern(8, 8, 16, 2);
  // Every pixel differs from a, so the last frame can neither be cropped to nothing nor dropped.
  for (int i = 0; i < 64; ++i) b[i] = (a[i] + 1) % 16;  // differs everywhere
  AddAnimationFrame(image, a, 10);
  AddAnimationFrame(image, a, 10);
  AddAnimationFrame(image, a, 10);
  AddAnimationFrame(image, b, 10);
  image.OptimizeFrames(kCropMergeDrop, rdNone, dtNearest, 8);
  // The still scene keeps its length: frame 0 shows for the three frames it stands for.
  ASSERT_EQ(image.Frames().ItemCount(), 2);
  // Frames 1 and 2 are dropped and hand their delays back: 10 + 10 + 10 = 30.
  EXPECT_EQ(DelayOf(image, 0), 30);
  EXPECT_EQ(DelayOf(image, 1), 10);
  EXPECT_EQ(image.Frames().GetFrame(0)->Extensions().ItemCount(), 2) << "loop and control";

  // Summed delays stop at the largest 16-bit value.
  TGIFImage longScene;
  AddAnimationFrame(longScene, a, 65000);
  AddAnimationFrame(longScene, a, 1000);
  AddAnimationFrame(longScene, b, 10);
  // 65000 + 1000 = 66000 does not fit in 16 bits, so the sum is clamped to 65535.
  longScene.OptimizeFrames(kCropMergeDrop, rdNone, dtNearest, 8);
  ASSERT_EQ(longScene.Frames().ItemCount(), 2);
  EXPECT_EQ(DelayOf(longScene, 0), 65535);
}

TEST(GIFOptimizer, ThreeIdenticalFramesBecomeOne) {
  TGIFImage image;
  Bytes a = Pattern(8, 8, 16, 3);
  for (int i = 0; i < 3; ++i) AddAnimationFrame(image, a, 10);
  image.OptimizeFrames(kCropMergeDrop, rdNone, dtNearest, 8);
  EXPECT_EQ(image.Frames().ItemCount(), 1);
  EXPECT_EQ(image.Frames().GetFrame(0)->Extensions().ItemCount(), 0);
}

TEST(GIFOptimizer, ChangedAreaIsCroppedToItsBoundingBox) {
  TGIFImage image;
  Bytes a = Pattern(8, 8, 16, 4), b = a;
  // The changed block spans x 2 to 4 and y 3 to 5.
  for (int y = 3; y <= 5; ++y)
    for (int x = 2; x <= 4; ++x) b[y * 8 + x] = (a[y * 8 + x] + 5) % 16;
  AddAnimationFrame(image, a, 10);
  TGIFSubImage* frame = AddAnimationFrame(image, b, 10);
  image.OptimizeFrames(kAll, rdNone, dtNearest, 8);
  ASSERT_EQ(image.Frames().ItemCount(), 2);
  // The rectangle's right and bottom are exclusive: x 2..4 gives 2 to 5, y 3..5 gives 3 to 6.
  EXPECT_EQ(frame->FrameRect(), (vcl::TRect{2, 3, 5, 6}));
  EXPECT_TRUE(frame->HasTransparency());
  // The kept pixels show frame 1's colours.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(frame->ColorMap().ColorAt(frame->PixelAt(x, y)), Grays(16)[b[(y + 3) * 8 + x + 2]]);
}

TEST(GIFOptimizer, FullColourMapsGetNoTransparency) {
  TGIFImage image;
  std::vector<vcl::TColor> colors;
  for (int i = 0; i < 256; ++i) colors.push_back(vcl::RGB(i, 255 - i, 7));
  Bytes a(64);
  // The indices 0, 4, ..., 252 use 64 entries of a full 256-colour map.
  for (int i = 0; i < 64; ++i) a[i] = static_cast<std::uint8_t>(i * 4);
  AddAnimationFrame(image, a, 10, colors);
  TGIFSubImage* second = AddAnimationFrame(image, a, 10, colors);
  // A full map has no free index for a transparent colour, so the repeated frame is neither made
  // transparent nor cropped; without foDropRedundant it also stays.
  image.OptimizeFrames(foMergeUnchanged | foCropTransparent, rdNone, dtNearest, 8);
  ASSERT_EQ(image.Frames().ItemCount(), 2);
  EXPECT_FALSE(second->HasTransparency());
  EXPECT_EQ(second->Width(), 8);
}

TEST(GIFOptimizer, SingleFrameLosesExtensionsUnlessTheyMatter) {
  TGIFImage plain;
  AddAnimationFrame(plain, Pattern(8, 8, 16, 5), 50);
  plain.OptimizeFrames(kAll, rdNone, dtNearest, 8);
  EXPECT_EQ(plain.Frames().GetFrame(0)->Extensions().ItemCount(), 0);

  TGIFImage transparent;
  Bytes pixels = Pattern(8, 8, 16, 6);
  TGIFSubImage* frame = AddAnimationFrame(transparent, pixels, 50);
  // The transparent index is pixels[0], so it is really used and the control extension must stay.
  frame->FirstControlExtension()->SetTransparentFlag(true);
  frame->FirstControlExtension()->SetTransparentIndex(pixels[0]);
  auto comment = std::make_unique<TGIFCommentExtension>(frame, "made elsewhere");
  frame->Extensions().AddItem(std::move(comment));
  // Only dropping redundant blocks runs: the comment goes, the control that carries used
  // transparency stays.
  transparent.OptimizeFrames(foDropRedundant, rdNone, dtNearest, 8);
  ASSERT_EQ(frame->Extensions().ItemCount(), 1) << "only the transparent control stays";
  EXPECT_EQ(frame->Extensions().ItemAt(0), frame->FirstControlExtension());
}

TEST(GIFOptimizer, UnusedTransparencyIsSwitchedOff) {
  TGIFImage image;
  // Every pixel is index 1, so transparent index 3 is never used and the flag is switched off.
  Bytes pixels(64, 1);
  TGIFSubImage* frame = AddAnimationFrame(image, pixels, 10);
  frame->FirstControlExtension()->SetTransparentFlag(true);
  frame->FirstControlExtension()->SetTransparentIndex(3);
  AddAnimationFrame(image, Pattern(8, 8, 16, 7), 10);
  image.OptimizeFrames(foDropRedundant, rdNone, dtNearest, 8);
  EXPECT_FALSE(frame->HasTransparency());
}

TEST(GIFOptimizer, CheckReductionAndProgress) {
  TGIFImage empty;
  int calls = 0;
  empty.OnProgress = [&](const void*, TProgressStage, int, bool, const std::string&) { ++calls; };
  // With no frames the optimiser returns before reporting any progress.
  empty.OptimizeFrames(kAll, rdNone, dtNearest, 8);
  EXPECT_EQ(calls, 0) << "no frames, no progress";

  TGIFImage image;
  AddAnimationFrame(image, Pattern(8, 8, 16, 8), 10);
  std::vector<std::pair<TProgressStage, int>> seen;
  image.OnProgress = [&](const void*, TProgressStage stage, int percent, bool,
                         const std::string& text) {
    EXPECT_EQ(text, "Optimizing...");
    seen.emplace_back(stage, percent);
  };
  try {
    // rdGivenPalette is refused when foCheckReduction runs; progress still opens at 0 and closes
    // at psEnding with 0.
    image.OptimizeFrames(foCheckReduction, rdGivenPalette, dtNearest, 8);
    FAIL() << "no exception";
  } catch (const GIFException& e) {
    EXPECT_STREQ(e.what(), "Invalid reduction method");
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), std::make_pair(TProgressStage::psStarting, 0));
  EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 0));
  // With dropping of redundant blocks the check does not run.
  image.OptimizeFrames(foCheckReduction | foDropRedundant, rdGivenPalette, dtNearest, 8);
  // The check is skipped, so the run ends normally at 100 percent.
  EXPECT_EQ(seen.back(), std::make_pair(TProgressStage::psEnding, 100));
}

TEST(GIFOptimizer, MergeKeepsTheMostUsedColoursAndMapsTheRestByChannelSum) {
  TGIFImage image;
  const vcl::TColor red = vcl::RGB(255, 0, 0), blue = vcl::RGB(0, 0, 255);
  // 300 colours in two maps: blue used most, red least; 255 others in between.
  std::vector<vcl::TColor> first{blue}, second{red};
  // The maps hold 300 distinct colours: the first map's others are (i, 1, 1), the second map's (i,
  // 2, 200).
  for (int i = 1; i < 200; ++i) first.push_back(vcl::RGB(i, 1, 1));
  for (int i = 1; i < 100; ++i) second.push_back(vcl::RGB(i, 2, 200));
  Bytes a, b;
  for (int i = 0; i < 50; ++i) a.push_back(0);
  // Blue is used 50 times and each other colour of the first map 3 times, 647 pixels in all.
  for (int i = 1; i < 200; ++i) a.insert(a.end(), 3, static_cast<std::uint8_t>(i));
  b.push_back(0);
  // Colours 1 to 56 of the second map are used twice, 57 to 99 and red once: red and those 43 are
  // the 44 least used, exactly what 300 - 256 leaves out.
  for (int i = 1; i < 100; ++i) b.insert(b.end(), i < 57 ? 2 : 1, static_cast<std::uint8_t>(i));
  giftest::AddRawFrame(image, 0, 0, static_cast<int>(a.size()), 1, first, a);
  TGIFSubImage* fb = giftest::AddRawFrame(image, 0, 0, static_cast<int>(b.size()), 1, second, b);
  image.MergeColorMaps();

  TGIFColorMap& global = image.GlobalColorMap();
  ASSERT_EQ(global.Count(), 256);
  EXPECT_TRUE(global.Sorted());
  EXPECT_EQ(global.ColorAt(0), blue);
  EXPECT_EQ(global.FindColor(red), -1);
  EXPECT_EQ(fb->ColorMap().Count(), 0);
  // Red's channel sum is 255; blue, kept at index 0, is the first kept colour with that sum, so
  // red's pixel becomes 0.
  EXPECT_EQ(fb->PixelData()[0], 0) << "red takes blue, the first kept colour of sum 255";
  // Kept colours keep their look.
  EXPECT_EQ(global.ColorAt(fb->PixelData()[1]), vcl::RGB(1, 2, 200));
  // a[59..61] are index 4 of the first map, which is (4, 1, 1).
  EXPECT_EQ(image.Frames().GetFrame(0)->PixelData()[60], global.FindColor(vcl::RGB(4, 1, 1)));
}

TEST(GIFOptimizer, MergeCountsEqualColoursOfDifferentMapsOnce) {
  TGIFImage image;
  const vcl::TColor red = vcl::RGB(255, 0, 0);
  // Red is used once in each frame's map; the merge adds the uses of equal colours to two and
  // gives one entry.
  giftest::AddRawFrame(image, 0, 0, 2, 1, {red, vcl::RGB(1, 1, 1)}, {0, 1});
  giftest::AddRawFrame(image, 0, 0, 2, 1, {vcl::RGB(2, 2, 2), red}, {1, 0});
  image.MergeColorMaps();
  EXPECT_EQ(image.GlobalColorMap().Count(), 3);
  EXPECT_EQ(image.GlobalColorMap().ColorAt(0), red) << "two uses";
  // Frame 1's pixel 0 was its index 1, red, now global index 0.
  EXPECT_EQ(image.Frames().GetFrame(1)->PixelData()[0], 0);
}

// Whatever the frames, an independent reader shows the same pictures before and after.
TEST(GIFOptimizer, ViewerSeesTheSameFramesAfterOptimisingAndMerging) {
  // Pool colours have blue i, so all 200 are distinct; trials draw from 20, 100 and 180 of them.
  std::mt19937 random(99);
  std::vector<vcl::TColor> pool;
  for (int i = 0; i < 200; ++i) pool.push_back(vcl::RGB(random() % 256, random() % 256, i));
  for (int trial = 0; trial < 3; ++trial) {
    TGIFImage image;
    image.ReductionMethod = rdNone;
    const int w = 40, h = 30;
    std::vector<vcl::TColor> picture(w * h);
    int palette = 20 + trial * 80;  // colours this animation draws from
    for (auto& c : picture) c = pool[random() % palette];
    for (int f = 0; f < 6; ++f) {
      // Each frame changes one area; trial 2 also repeats a frame unchanged.
      if (!(trial == 2 && f == 3)) {
        // A random rectangle of up to 15 by 10 pixels, clipped to the picture.
        int x0 = random() % w, y0 = random() % h;
        int x1 = std::min(w, x0 + 1 + int(random() % 15)),
            y1 = std::min(h, y0 + 1 + int(random() % 10));
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) picture[y * w + x] = pool[random() % palette];
      }
      vcl::TBitmap bitmap(w, h, vcl::TPixelFormat::pf24bit);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bitmap.SetPixel(x, y, picture[y * w + x]);
      // AddFrame returns the new frame's index; the loop goes on frame 0 only.
      int k = image.AddFrame(bitmap);
      if (k == 0) giftest::AddLoop(image.Frames().GetFrame(0));
      giftest::AddControl(image.Frames().GetFrame(k), 10);
    }
    std::string name = "optimise" + std::to_string(trial);
    // The frames as saved before optimising are the reference picture.
    giftest::Decoded before = giftest::DecodeWithPillow(giftest::SaveBytes(image), name + "a");
    image.OptimizeFrames(kAll, rdNone, dtNearest, 8);
    image.MergeColorMaps();
    bool changed = false;
    for (int i = 1; i < image.Frames().ItemCount(); ++i)
      changed |=
          image.Frames().GetFrame(i)->Width() < w || image.Frames().GetFrame(i)->Height() < h;
    EXPECT_TRUE(changed) << "the later frames were cropped";
    EXPECT_GT(image.GlobalColorMap().Count(), 0);
    giftest::Decoded after = giftest::DecodeWithPillow(giftest::SaveBytes(image), name + "b");
    ASSERT_EQ(before.Frames.size(), 6u);
    // A repeated frame is dropped; the viewer then shows the frame before it for longer.
    std::vector<Bytes> expected = before.Frames;
    // Trial 2's frame 3 repeats frame 2, so the optimiser drops it and the viewer shows one frame
    // fewer.
    if (trial == 2) expected.erase(expected.begin() + 3);
    ASSERT_EQ(after.Frames.size(), expected.size()) << trial;
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(after.Frames[i] == expected[i]) << "trial " << trial << " frame " << i;
  }
}

TEST(GIFOptimizer, MergeResetsIndicesBeyondTheMap) {
  TGIFImage image;
  std::vector<std::string> warnings;
  image.OnGIFWarning = [&](const void*, int, const std::string& text) { warnings.push_back(text); };
  TGIFSubImage* frame =
      giftest::AddRawFrame(image, 0, 0, 3, 1, {vcl::RGB(1, 1, 1), vcl::RGB(2, 2, 2)}, {1, 9, 1});
  image.MergeColorMaps();
  // The merge warns once about the out-of-range index.
  EXPECT_EQ(warnings, std::vector<std::string>{"Color not in color table"});
  // The bad index becomes 0, the frame's first colour, (1, 1, 1).
  EXPECT_EQ(image.GlobalColorMap().ColorAt(frame->PixelData()[1]), vcl::RGB(1, 1, 1));
  // Colour (2, 2, 2) is used twice and so comes first in the merged map.
  EXPECT_EQ(image.GlobalColorMap().ColorAt(frame->PixelData()[0]), vcl::RGB(2, 2, 2));
}

TEST(GIFOptimizer, NeedlessDisposalIsDropped) {
  TGIFImage image;
  TGIFSubImage* first = AddAnimationFrame(image, Pattern(8, 8, 16, 10), 10);
  // Disposal 2 is needless here: the next 8x8 frame covers all of the first.
  first->FirstControlExtension()->SetDisposalMethod(2);
  AddAnimationFrame(image, Pattern(8, 8, 16, 11), 10);
  // A frame restoring the background under a frame it does not cover keeps its disposal.
  TGIFImage partial;
  TGIFSubImage* big = AddAnimationFrame(partial, Pattern(8, 8, 16, 12), 10);
  // The small frame set below leaves rows 0 and 1 and columns 0 and 1 of the big one uncovered, so
  // its disposal 3 stays.
  big->FirstControlExtension()->SetDisposalMethod(3);
  TGIFSubImage* small = giftest::AddRawFrame(partial, 0, 0, 4, 4, Grays(16), Bytes(16, 1));
  giftest::AddControl(small, 10);
  small->SetFrameRect(2, 2, 10, 4);
  image.OptimizeFrames(foDropRedundant, rdNone, dtNearest, 8);
  partial.OptimizeFrames(foDropRedundant, rdNone, dtNearest, 8);
  EXPECT_EQ(first->FirstControlExtension()->DisposalMethod(), 0);
  EXPECT_EQ(big->FirstControlExtension()->DisposalMethod(), 3);
}

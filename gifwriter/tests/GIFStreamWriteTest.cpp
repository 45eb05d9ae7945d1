// The streamed save against the whole image optimised and saved: the same bytes for animations
// that exercise every step of the optimiser, while holding only a few frames.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gifwriter/GIFException.h"
#include "gifwriter/GifAnimation.h"
#include "gifwriter/tests/GIFTestUtil.h"

using namespace giftest;

namespace {

struct FrameSpec {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<vcl::TColor> Colors;
  Bytes Pixels;
  bool Loop = false;
  bool Comment = false;
  bool Control = true;
  std::uint16_t Delay = 10;
  int Disposal = 0;
  int Transparent = -1;  // index, or none
};

void AddSpec(TGIFImage& image, const FrameSpec& s) {
  TGIFSubImage* frame = AddRawFrame(image, s.Left, s.Top, s.Width, s.Height, s.Colors, s.Pixels);
  if (s.Loop) AddLoop(frame);
  if (s.Comment)
    frame->Extensions().AddItem(std::make_unique<TGIFCommentExtension>(frame, "made here"));
  if (!s.Control) return;
  TGIFGraphicControlExtension* gce = AddControl(frame, s.Delay);
  gce->SetDisposalMethod(static_cast<std::uint8_t>(s.Disposal));
  if (s.Transparent >= 0) {
    gce->SetTransparentFlag(true);
    gce->SetTransparentIndex(static_cast<std::uint8_t>(s.Transparent));
  }
}

// The file, or the error's text.
std::string Whole(const std::vector<FrameSpec>& specs, TFrameOptimizeOptions options,
                  TReductionMethod reduction = rdNone) {
  TGIFImage image;
  for (const FrameSpec& s : specs) AddSpec(image, s);
  try {
    image.OptimizeFrames(options, reduction, dtNearest, 8);
    std::ostringstream out;
    image.SaveToStream(out);
    return out.str();
  } catch (const GIFException& e) {
    return std::string("error: ") + e.what();
  }
}

std::string Streamed(const std::vector<FrameSpec>& specs, TFrameOptimizeOptions options,
                     TReductionMethod reduction = rdNone, int* mostHeld = nullptr) {
  TGIFImage image;
  std::ostringstream out;
  try {
    TGIFStreamWriter writer(image, out, options, reduction);
    for (const FrameSpec& s : specs) {
      AddSpec(image, s);
      writer.FrameAdded();
      if (mostHeld) *mostHeld = std::max(*mostHeld, image.Frames().ItemCount());
    }
    writer.Finish();
  } catch (const GIFException& e) {
    return std::string("error: ") + e.what();
  }
  return out.str();
}

std::vector<vcl::TColor> Palette(std::mt19937& random, int count) {
  std::vector<vcl::TColor> colors;
  for (int i = 0; i < count; ++i)
    colors.push_back(vcl::RGB(random() % 4 * 80, random() % 4 * 80, random() % 4 * 80));
  return colors;
}

// An animation as a video gives one, and worse: frames that repeat the one before wholly or in
// part, move, change size, carry transparency, disposals and delays of every kind, colour maps
// from 1 to 256 colours with repeated colours, empty frames and comments.
std::vector<FrameSpec> RandomAnimation(unsigned seed) {
  std::mt19937 random(seed);
  const int count = 1 + random() % 7;
  std::vector<FrameSpec> specs;
  for (int i = 0; i < count; ++i) {
    FrameSpec s;
    const int kind = random() % 10;
    if (i > 0 && kind < 5 && specs.back().Width > 0) {
      // The frame before again, perhaps changed in a few pixels.
      s = specs.back();
      s.Loop = false;
      for (int changes = random() % 3; changes > 0; --changes)
        s.Pixels[random() % s.Pixels.size()] =
            static_cast<std::uint8_t>(random() % s.Colors.size());
      if (kind == 0 && s.Colors.size() < 256) s.Colors.push_back(vcl::RGB(1, 2, 3));
    } else if (kind == 9) {
      s.Width = s.Height = 0;  // an empty picture
    } else {
      s.Left = random() % 3;
      s.Top = random() % 3;
      s.Width = 1 + random() % 9;
      s.Height = 1 + random() % 7;
      const int colours = random() % 4 == 0 ? 256 : 1 + random() % 12;
      s.Colors = Palette(random, colours);
      s.Pixels.resize(static_cast<std::size_t>(s.Width) * s.Height);
      // Runs of one colour, so transparent borders appear to crop.
      for (std::size_t p = 0; p < s.Pixels.size(); ++p)
        s.Pixels[p] =
            p > 0 && random() % 3 ? s.Pixels[p - 1] : static_cast<std::uint8_t>(random() % colours);
    }
    s.Loop = i == 0 && random() % 4 != 0;
    s.Comment = random() % 8 == 0;
    s.Control = random() % 6 != 0;
    static const std::uint16_t kDelays[] = {0, 0, 10, 4, 65530};
    s.Delay = kDelays[random() % 5];
    s.Disposal = random() % 3 == 0 ? static_cast<int>(random() % 4) : 0;
    s.Transparent = s.Colors.empty() || random() % 4 ? -1 : static_cast<int>(random() % 256);
    specs.push_back(std::move(s));
  }
  return specs;
}

constexpr TFrameOptimizeOptions kBestQuality =
    foCropTransparent | foMergeUnchanged | foDropRedundant | foCheckReduction;

}  // namespace

TEST(GIFStreamWriter, SameBytesAsTheWholeImageOverRandomAnimations) {
  const TFrameOptimizeOptions kOptions[] = {kBestQuality,
                                            kBestQuality | foSortColorMaps,
                                            foMergeUnchanged | foCropTransparent,
                                            foDropRedundant,
                                            0,
                                            foMergeUnchanged};
  int errors = 0;
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    const std::vector<FrameSpec> specs = RandomAnimation(seed);
    const TFrameOptimizeOptions options = kOptions[seed % 6];
    const std::string whole = Whole(specs, options);
    ASSERT_EQ(Streamed(specs, options), whole) << "seed " << seed << ", options " << +options;
    errors += whole.rfind("error", 0) == 0;
  }
  // Most make a file; the few that fail (an index beyond its map) fail alike.
  EXPECT_LT(errors, 300);
}

TEST(GIFStreamWriter, SameBytesForTheOptimisersEdgeCases) {
  const std::vector<vcl::TColor> sixteen(16, vcl::RGB(9, 9, 9));
  FrameSpec still{0, 0, 4, 3, sixteen, Bytes(12, 5), true};
  FrameSpec next = still;
  next.Loop = false;
  FrameSpec moved = next;
  moved.Pixels[7] = 2;
  FrameSpec gone{};  // no picture, no extensions
  gone.Control = false;
  FrameSpec restoring = next;
  restoring.Disposal = 3;
  FrameSpec full{1, 1, 3, 2, std::vector<vcl::TColor>(256, vcl::RGB(1, 1, 1)), Bytes(6, 200)};
  FrameSpec noColours{0, 0, 2, 2, {}, Bytes(4, 0)};
  const std::vector<std::vector<FrameSpec>> cases = {
      {still},                                     // one frame loses its loop and delay
      {still, next},                               // the second is cropped away
      {still, next, next, next, moved},            // delays pass back along the chain
      {still, next, next},                         // the end is cropped away
      {still, gone, gone, moved},                  // empty frames between
      {still, restoring, restoring, moved, next},  // compared with the frame before the restores
      {full, full, full},                          // full maps take no transparency
      {still, noColours, moved, full},  // a frame without colours of its own, coded with the
                                        // bits of the largest map, a later one's
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (int options : {kBestQuality | 0, kBestQuality | foSortColorMaps}) {
      const std::string whole = Whole(cases[i], options);
      EXPECT_EQ(Streamed(cases[i], options), whole) << "case " << i;
      EXPECT_EQ(whole.rfind("GIF8", 0), 0u) << "case " << i;
    }
  }
  // Refused reductions are refused alike.
  EXPECT_EQ(Streamed(cases[1], foCheckReduction, rdGivenPalette),
            "error: Invalid reduction method");
  EXPECT_EQ(Whole(cases[1], foCheckReduction, rdGivenPalette), "error: Invalid reduction method");
  EXPECT_EQ(Streamed({}, kBestQuality), "error: Unsupported GIF version");
}

TEST(GIFStreamWriter, HoldsOnlyTheFramesALaterOneCanChange) {
  // A changing picture with a full map, as Best Quality makes: a frame is written as soon as the
  // next one came, however long the animation.
  std::vector<FrameSpec> specs;
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i) {
    FrameSpec s{0, 0, 8, 8, Palette(random, 256), Bytes(64)};
    for (std::uint8_t& p : s.Pixels) p = static_cast<std::uint8_t>(random());
    s.Loop = i == 0;
    specs.push_back(std::move(s));
  }
  int mostHeld = 0;
  EXPECT_EQ(Streamed(specs, kBestQuality, rdNone, &mostHeld), Whole(specs, kBestQuality));
  EXPECT_LE(mostHeld, 3);
  // Frames that repeat the one before are cropped away; only they wait, without pixels.
  for (FrameSpec& s : specs) s = specs[0], s.Colors.resize(16), s.Loop = false;
  for (std::uint8_t& p : specs[0].Pixels) p %= 16;
  for (FrameSpec& s : specs) s.Pixels = specs[0].Pixels;
  specs[0].Loop = true;
  mostHeld = 0;
  EXPECT_EQ(Streamed(specs, kBestQuality, rdNone, &mostHeld), Whole(specs, kBestQuality));
}

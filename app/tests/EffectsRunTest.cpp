// The run's pictures go through the chosen effect after resizing.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "app/Effects.h"
#include "app/run/ExtractionRun.h"
#include "app/tests/RunFakes.h"

namespace {

namespace fs = std::filesystem;

TEST(EffectsRun, EveryPictureOfTheRunTakesTheEffect) {
  // A fresh, emptied directory per process, so leftovers from an earlier run cannot count.
  const fs::path dir = fs::temp_directory_path() / ("effects_run_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (TEffect effect : {TEffect::None, TEffect::Invert, TEffect::Red}) {
    TFakePlayer player{250};
    TFakeSaver saver;
    TFakePrompts prompts;
    TFakeHost host;
    TRunFlags flags;
    pic::TPictureBox view;
    TRunSettings settings;
    settings.VideoPath = (dir / (std::string("clip") + EffectName(effect) + ".mp4")).string();
    settings.RangeEnd = 2000000;
    settings.VideoWidth = 8;
    settings.VideoHeight = 6;
    // 8 x 6 frames are resized to 4 x 3 before the effect runs, so (3, 2) is the bottom-right
    // pixel.
    settings.OutputSize = {4, 3};
    std::vector<vcl::TColor> seen;
    settings.Effect = [&](vcl::TBitmap& picture) {
      EXPECT_EQ(picture.Width(), 4);  // resized first
      ApplyOutputEffect(effect, picture, view);
      seen.push_back(picture.Pixel(3, 2));
    };
    player.SeekTo(0);
    TExtractionRun run(player, saver, prompts, host, flags);
    run.Run(settings);
    ASSERT_EQ(saver.saved.size(), 2u) << EffectName(effect);
    ASSERT_EQ(seen.size(), 2u);
    // Frames 0 and 25 are RGB(frame, 0, 7).
    const int frames[] = {0, 25};
    for (int i = 0; i < 2; ++i) {
      const int f = frames[i];
      // For f = 25, Invert gives RGB(230, 255, 248) and Red gives RGB(25, 0, 0).
      const vcl::TColor expected = effect == TEffect::Invert ? vcl::RGB(255 - f, 255, 248)
                                   : effect == TEffect::Red  ? vcl::RGB(f, 0, 0)
                                                             : vcl::RGB(f, 0, 7);
      EXPECT_EQ(seen[i], expected) << EffectName(effect) << " " << f;
      // What was saved is the changed picture.
      EXPECT_EQ(saver.saved[i].frame, vcl::GetRValue(expected) + 256 * vcl::GetGValue(expected));
    }
  }
  fs::remove_all(dir);
}

}  // namespace

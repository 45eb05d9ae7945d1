// The preview of one frame: the 32-bit frame is scaled bilinearly to the display's fit and
// letterboxed onto the 478 x 318 display, as every shown frame of playback is.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/Player.h"
#include "app/tests/ScriptedDecoder.h"

namespace {

void DrawFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  TPlayer player(std::make_unique<ScriptedDecoder>());
  vcl::TBitmap source(width, height, vcl::TPixelFormat::pf32bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) source.SetPixel(x, y, vcl::RGB(x, y, x ^ y));
  vcl::TBitmap frame;
  for (auto _ : state) {
    frame.Assign(source);  // the decoder's copy of each new frame
    player.DrawFrame(player.DisplayPicture, frame);
    benchmark::DoNotOptimize(player.DisplayPicture.Bits());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(DrawFrame)->Args({320, 240})->Args({640, 480})->Args({1280, 720})->Args({1920, 1080});

}  // namespace

BENCHMARK_MAIN();

// An animated GIF of 100 frames of 320 x 240 from a fixture video, made three ways: by the GIF
// writer (web palette, Floyd-Steinberg, optimised, colour maps merged, saved), by the ffmpeg CLI
// (palettegen, then paletteuse with Floyd-Steinberg) and by ImageMagick's convert (Floyd-
// Steinberg to the netscape palette, layers optimised). Prints the best of three runs (one for
// the slow convert), the file sizes and the time ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gifwriter/GifAnimation.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 320, kHeight = 240, kFrames = 100, kRuns = 3;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "failed: " << command << "\n";
    std::exit(1);
  }
}

double BestSeconds(const std::function<void()>& work, int runs = kRuns) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void SaveWithStillex(const std::vector<vcl::TBitmap>& frames, const std::string& path) {
  TGIFImage image;
  image.ReductionMethod = rdWeb216;
  image.DitherMethod = dtFloydSteinberg;
  for (const vcl::TBitmap& frame : frames) {
    int k = image.AddFrame(frame);
    TGIFSubImage* added = image.Frames().GetFrame(k);
    if (k == 0) {
      auto loop = std::make_unique<TGIFAppExtNSLoop>(added);
      added->Extensions().AddItem(std::move(loop));
    }
    auto control = std::make_unique<TGIFGraphicControlExtension>(added);
    control->SetFrameDelay(10);
    added->Extensions().AddItem(std::move(control));
  }
  image.OptimizeFrames(
      foCropTransparent | foMergeUnchanged | foDropRedundant | foSortColorMaps | foCheckReduction,
      rdNone, dtNearest, 8);
  image.MergeColorMaps();
  image.SaveToFile(path);
}

}  // namespace

int main() {
  std::string fixtures = STILLEX_FIXTURE_DIR;
  Run(std::string(STILLEX_SOURCE_DIR) + "/tests/fixtures/make_videos.sh '" + fixtures + "'");
  fs::path work = fs::temp_directory_path() / ("stillex_gif_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  std::string raw = (work / "frames.rgb").string();
  Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + fixtures +
      "/clip10.mp4' -frames:v " + std::to_string(kFrames) + " -f rawvideo -pix_fmt rgb24 '" + raw +
      "'");

  // The frames as the run hands them over: 24-bit bitmaps, blue-green-red.
  std::ifstream in(raw, std::ios::binary);
  std::vector<vcl::TBitmap> frames;
  std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
  while (in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
    vcl::TBitmap& bitmap = frames.emplace_back(kWidth, kHeight, vcl::TPixelFormat::pf24bit);
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap.ScanLine(y);
      const std::uint8_t* src = &rgb[y * kWidth * 3];
      for (int x = 0; x < kWidth; ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
    }
  }
  if (frames.size() != kFrames) {
    std::cerr << "expected " << kFrames << " frames, got " << frames.size() << "\n";
    return 1;
  }

  std::string ours = (work / "stillex.gif").string();
  std::string viaFfmpeg = (work / "ffmpeg.gif").string();
  std::string viaConvert = (work / "convert.gif").string();
  std::string input = "-f rawvideo -pix_fmt rgb24 -s 320x240 -r 10 -i '" + raw + "'";
  std::string palette = (work / "palette.png").string();

  double tOurs = BestSeconds([&] { SaveWithStillex(frames, ours); });
  double tFfmpeg = BestSeconds([&] {
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + input + " -vf palettegen '" + palette +
        "'");
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + input + " -i '" + palette +
        "' -lavfi paletteuse=dither=floyd_steinberg -loop 0 '" + viaFfmpeg + "'");
  });
  double tConvert = BestSeconds(
      [&] {
        Run("convert -size 320x240 -depth 8 -delay 10 -loop 0 'rgb:" + raw +
            "' -dither FloydSteinberg -remap netscape: -layers optimize '" + viaConvert + "'");
      },
      1);  // over a minute a run: once is enough

  std::printf("%d frames of %dx%d, best of %d runs (convert: one run)\n", kFrames, kWidth, kHeight,
              kRuns);
  std::printf("%-10s %8.3f s %10ju bytes\n", "Stillex", tOurs, fs::file_size(ours));
  std::printf("%-10s %8.3f s %10ju bytes\n", "ffmpeg", tFfmpeg, fs::file_size(viaFfmpeg));
  std::printf("%-10s %8.3f s %10ju bytes\n", "convert", tConvert, fs::file_size(viaConvert));
  std::printf("ratio Stillex/ffmpeg  %.2f (target <= 1.00)\n", tOurs / tFfmpeg);
  std::printf("ratio Stillex/convert %.3f\n", tOurs / tConvert);
  fs::remove_all(work);
  return 0;
}

// The run's animated GIF beside the ffmpeg CLI doing the same work, and its cost over many frames.
//
//   gif_bench [rounds] [work folder]   100 frames of 320x240 from a clip, both sides as processes
//   gif_bench scale                    Best Quality and "Netscape 216 Colors", 1920x1080 frames
//
// Both sides are whole processes started and waited for inside the clock: ours is this program
// again (its "make" mode opens the clip with our decoder and runs the animated GIF run headless),
// theirs is the ffmpeg CLI. The order of the sides alternates from round to round.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AnimatedGifRun.h"
#include "app/FFVideoDecoder.h"
#include "app/PictureSaver.h"
#include "app/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "bench/common/BenchProcess.h"
#include "gifwriter/ColorReduction.h"

namespace {

using bench::Median;
using bench::Spawn;
using bench::TMeasure;

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240, kFrames = 100, kFps = 25;
constexpr int kBestQuality = 0, kNetscape = 2;

std::string SelfPath() {
  return fs::read_symlink("/proc/self/exe").string();
}

// ---- our side: the run of the output dialog, headless ----

struct TRunOutcome {
  int written = 0;
  int failed = 0;
};

TRunOutcome RunAnimatedGif(const fs::path& clip, const fs::path& out, int quality, bool dither,
                           int frames) {
  TPlayer player(std::make_unique<FFVideoDecoder>());
  player.AppFolder = out.parent_path().string() + "/";
  if (player.OpenVideo(clip.string()) != TOpenResult::Opened) return {0, 1};
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  TSaveOptions options;
  TPictureSaver saver(io, options);
  TFakePrompts prompts;
  prompts.answers.assign(1, TOverwriteAnswer::Yes);
  TFakeHost host;
  TRunFlags flags;
  TRunSettings s;
  s.Mode = TOutputMode::AnimatedGif;
  s.VideoPath = (out.parent_path() / (out.stem().string() + ".mp4")).string();
  s.Ips = kFps;
  s.RangeStart = 0;
  s.RangeEnd = static_cast<std::int64_t>(frames) * 1000000 / kFps;
  s.VideoWidth = s.OutputSize.Width = player.VideoWidth;
  s.VideoHeight = s.OutputSize.Height = player.VideoHeight;
  player.SeekTo(0);
  TPlayerRunSource source(player);
  TAnimatedGifOutput gif(io, host, {quality, dither, s.OutputSize.Width, s.OutputSize.Height});
  gif.DelayText = [] { return std::string("0.04"); };
  const TRunResult r = TExtractionRun(source, saver, prompts, host, flags, &gif).Run(s);
  return {r.Written, r.Failed};
}

// Synthetic 24-bit frames (a drifting colour field and a moving block) straight into the GIF
// output: the assembly, palette, optimisation and writing without a decoder.
int SynthesizedGif(const fs::path& out, int quality, int frames, int w, int h) {
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  TFakeHost host;
  TAnimatedGifOutput gif(io, host, {quality, true, w, h});
  gif.Begin(frames);
  vcl::TBitmap picture(w, h, vcl::TPixelFormat::pf24bit);
  for (int k = 0; k < frames; ++k) {
    for (int y = 0; y < h; ++y) {
      std::uint8_t* row = picture.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        const bool block = std::abs(x - 7 * k % w) < 60 && std::abs(y - 3 * k % h) < 60;
        row[3 * x] = block ? 250 : static_cast<std::uint8_t>((x ^ y) + k);
        row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / h + k);
        row[3 * x + 2] = static_cast<std::uint8_t>(x * 255 / w + 2 * k);
      }
    }
    gif.AddFrame(picture);
  }
  gif.Write(out.string());
  gif.End();
  return gif.FrameCount() == frames ? 0 : 1;
}

// ---- the comparison ----

// The 216 colours of the web palette (and black up to 256) as the 16x16 palette image that
// paletteuse reads.
void MakeWebPaletteImage(const fs::path& work) {
  const vcl::TLogPalette web = MakeWebPalette();
  std::ofstream raw(work / "web.rgb", std::ios::binary);
  for (int i = 0; i < 256; ++i) {
    const char rgb[3] = {char(i < 216 ? web[i].peRed : 0), char(i < 216 ? web[i].peGreen : 0),
                         char(i < 216 ? web[i].peBlue : 0)};
    raw.write(rgb, 3);
  }
  raw.close();
  Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
         "-s", "16x16", "-i", (work / "web.rgb").string(), (work / "web.png").string()});
}

// Frames as rgb24, composited by ffmpeg's GIF decoder and resampled to the clip's rate.
std::vector<std::uint8_t> DecodedFrames(const fs::path& file, const fs::path& raw) {
  Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file.string(), "-vf",
         "fps=" + std::to_string(kFps), "-frames:v", std::to_string(kFrames), "-f", "rawvideo",
         "-pix_fmt", "rgb24", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double MeanPsnr(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& gif) {
  const std::size_t frameBytes = std::size_t(kWidth) * kHeight * 3;
  const std::size_t n = std::min(source.size(), gif.size()) / frameBytes;
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t f = 0; f < n; ++f) {
    double se = 0;
    for (std::size_t i = f * frameBytes; i < (f + 1) * frameBytes; ++i) {
      const double d = double(source[i]) - double(gif[i]);
      se += d * d;
    }
    const double mse = se / frameBytes;
    sum += mse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  return sum / n;
}

struct TSide {
  std::string name;
  std::vector<std::string> command;
  fs::path file;
  std::vector<double> seconds;
};

void Compare(const std::string& title, TSide ours, TSide theirs, int rounds, double target,
             const std::vector<std::uint8_t>& source, const fs::path& work) {
  for (int r = 0; r < rounds; ++r) {
    TSide* order[2] = {&ours, &theirs};
    if (r % 2) std::swap(order[0], order[1]);
    for (TSide* side : order) side->seconds.push_back(Spawn(side->command).seconds);
  }
  std::printf("\n%s, %d rounds, order alternating\n", title.c_str(), rounds);
  std::printf("  %-34s %9s %9s %9s %10s %8s\n", "", "median s", "min s", "max s", "bytes",
              "PSNR dB");
  for (const TSide* side : {&ours, &theirs}) {
    const auto [lo, hi] = std::minmax_element(side->seconds.begin(), side->seconds.end());
    const double psnr = MeanPsnr(source, DecodedFrames(side->file, work / "decoded.rgb"));
    std::printf("  %-34s %9.3f %9.3f %9.3f %10ju %8.2f\n", side->name.c_str(),
                Median(side->seconds), *lo, *hi, std::uintmax_t(fs::file_size(side->file)), psnr);
  }
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.seconds.size(); ++i)
    ratios.push_back(ours.seconds[i] / theirs.seconds[i]);
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  ratio Stillex / ffmpeg: median %.2f (rounds %.2f .. %.2f), target <= %.1f\n",
              Median(ratios), *lo, *hi, target);
}

int CompareWithCli(int rounds, const fs::path& work) {
  const fs::path clip = work / "clip.mp4";
  if (!fs::exists(clip)) {
    Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "testsrc2=size=320x240:rate=25:duration=10", "-c:v", "libx264", "-preset", "veryfast",
           "-g", "25", "-pix_fmt", "yuv420p", (work / "tmp.mp4").string()});
    fs::rename(work / "tmp.mp4", clip);
  }
  MakeWebPaletteImage(work);
  const std::vector<std::uint8_t> source = DecodedFrames(clip, work / "source.rgb");
  const std::string self = SelfPath(), frames = std::to_string(kFrames);
  // The CLI reads only the 4 s the frames come from: palettegen waits for the end of its input.
  const std::vector<std::string> ffmpeg = {
      "ffmpeg", "-nostdin",   "-loglevel", "error", "-y", "-t", std::to_string(kFrames / kFps),
      "-i",     clip.string()};

  TSide ours{"Stillex Best Quality",
             {self, "make", clip.string(), (work / "best.gif").string(), "0", "0", frames},
             work / "best.gif"};
  TSide theirs{"ffmpeg palettegen + paletteuse", ffmpeg, work / "ffmpeg_best.gif"};
  theirs.command.insert(
      theirs.command.end(),
      {"-frames:v", frames, "-filter_complex",
       "[0:v]split[a][b];[a]palettegen[p];[b][p]paletteuse=dither=none", theirs.file.string()});
  Compare("Best Quality: one palette over all 100 frames, no dithering", ours, theirs, rounds, 1.5,
          source, work);

  TSide webOurs{"Stillex Netscape 216, Floyd-St.",
                {self, "make", clip.string(), (work / "web.gif").string(), "2", "1", frames},
                work / "web.gif"};
  TSide webTheirs{"ffmpeg paletteuse web 216, F-S", ffmpeg, work / "ffmpeg_web.gif"};
  webTheirs.command.insert(
      webTheirs.command.end(),
      {"-i", (work / "web.png").string(), "-frames:v", frames, "-lavfi",
       "[0:v][1:v]paletteuse=dither=floyd_steinberg", webTheirs.file.string()});
  Compare("Web palette with Floyd-Steinberg", webOurs, webTheirs, rounds, 0.5, source, work);
  return 0;
}

// Time per frame and peak memory of the synthetic 1080p GIF at several lengths.
int Scale(const fs::path& work) {
  const int w = 1920, h = 1080;
  std::printf("%-22s %7s %10s %12s %12s %10s\n", "quality", "frames", "seconds", "ms / frame",
              "peak MiB", "peak/strip");
  for (int quality : {kBestQuality, kNetscape}) {
    for (int frames : {50, 100, 200, 300}) {
      const fs::path out = work / "scale.gif";
      const TMeasure m = Spawn({SelfPath(), "synth", out.string(), std::to_string(quality),
                                std::to_string(frames), std::to_string(w), std::to_string(h)});
      const double strip = double(w) * h * 3 * frames / 1024;
      std::printf("%-22s %7d %10.2f %12.1f %12.0f %10.2f\n",
                  quality == kBestQuality ? "Best Quality" : "Netscape 216 Colors", frames,
                  m.seconds, 1000 * m.seconds / frames, m.peakKiB / 1024.0, m.peakKiB / strip);
      fs::remove(out);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 7) {
    const TRunOutcome r = RunAnimatedGif(argv[2], argv[3], std::atoi(argv[4]),
                                         std::atoi(argv[5]) != 0, std::atoi(argv[6]));
    return r.failed == 0 && r.written == std::atoi(argv[6]) ? 0 : 1;
  }
  if (mode == "synth" && argc == 7)
    return SynthesizedGif(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                          std::atoi(argv[6]));
  const fs::path work =
      fs::temp_directory_path() / ("stillex_gif_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  int result;
  if (mode == "scale") {
    result = Scale(work);
  } else {
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
    result = CompareWithCli(rounds, work);
  }
  fs::remove_all(work);
  return result;
}

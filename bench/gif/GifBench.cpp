// The run's animated GIF beside the ffmpeg CLI doing the same work, and its cost over many frames.
//
//   gif_bench [rounds] [work folder]   100 frames of 320x240 from a clip, both sides as processes
//   gif_bench scale                    Best Quality and "Netscape 216 Colors", 1920x1080 frames
//   gif_bench memory OTHER [rounds]    Best Quality 1080p at 100 and 200 frames, this build
//                                      against another build's gif_bench: time and peak memory
//   gif_bench files FOLDER             a sample of every quality, dither, size and length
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

#include "app/FFVideoDecoder.h"
#include "app/run/AnimatedGifRun.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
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
  gif.Begin(frames, out.string());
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

// A still gradient, a block that moves every second frame (so some frames repeat the one before)
// and a patch of noise that changes with every frame.
void DrawSample(vcl::TBitmap& picture, int k) {
  const int w = picture.Width(), h = picture.Height();
  std::uint32_t noise = 2463534242u + static_cast<std::uint32_t>(k) * 7919u;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const bool block = std::abs(x - (k / 2) * 5 % std::max(w, 1)) < 6 && y > h / 3 && y < h / 2;
      const bool patch = x < w / 4 && y < h / 4;
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      row[3 * x] = block ? 30 : static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
      row[3 * x + 1] = patch ? static_cast<std::uint8_t>(noise) : static_cast<std::uint8_t>(y * 7);
      row[3 * x + 2] = block ? 220 : static_cast<std::uint8_t>((x + y) * 3);
    }
  }
}

// The run's GIF output for every quality with and without dithering, at sizes that are and are
// not multiples of 16 and at several lengths, one file each: the files of two builds compared
// byte for byte show that a change left them as they were.
int SampleFiles(const fs::path& folder) {
  fs::create_directories(folder);
  struct TSize {
    int w, h;
  };
  const TSize sizes[] = {{1, 1}, {16, 16}, {17, 9}, {40, 30}, {97, 55}, {321, 181}};
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  TFakeHost host;
  int files = 0;
  for (int quality = 0; quality < 7; ++quality) {
    for (bool dither : {false, true}) {
      for (TSize size : sizes) {
        for (int frames : {1, 2, 3, 8}) {
          if (size.w > 100 && frames == 8) frames = 20;
          TAnimatedGifOutput gif(io, host, {quality, dither, size.w, size.h});
          char name[64];
          std::snprintf(name, sizeof name, "q%d_d%d_%dx%d_%d.gif", quality, dither ? 1 : 0, size.w,
                        size.h, frames);
          gif.Begin(frames, (folder / name).string());
          vcl::TBitmap picture(size.w, size.h, vcl::TPixelFormat::pf24bit);
          for (int k = 0; k < frames; ++k) {
            DrawSample(picture, k);
            gif.AddFrame(picture);
          }
          gif.Write((folder / name).string());
          gif.End();
          ++files;
        }
      }
    }
  }
  std::printf("%d files in %s\n", files, folder.c_str());
  return 0;
}

// Best Quality at 1080p, 100 and 200 frames, in a child process of this build and of another
// (its "synth" mode): wall time and peak resident memory, the two alternating round by round.
int MemoryAgainst(const std::string& other, int rounds, const fs::path& work) {
  const int w = 1920, h = 1080;
  std::printf("Best Quality %dx%d, %d rounds, order alternating; medians (least .. greatest)\n", w,
              h, rounds);
  std::printf("%7s %-6s %26s %30s\n", "frames", "build", "seconds", "peak MiB");
  for (int frames : {100, 200}) {
    TMeasure results[2][64];
    const std::string binaries[2] = {SelfPath(), other};
    for (int r = 0; r < rounds; ++r) {
      auto run = [&](int side) {
        const fs::path out = work / ("memory" + std::to_string(side) + ".gif");
        results[side][r] =
            Spawn({binaries[side], "synth", out.string(), std::to_string(kBestQuality),
                   std::to_string(frames), std::to_string(w), std::to_string(h)});
        fs::remove(out);
      };
      bench::Alternate(
          r, [&] { run(0); }, [&] { run(1); });
    }
    for (int side : {1, 0}) {
      std::vector<double> seconds, mib;
      for (int r = 0; r < rounds; ++r) {
        seconds.push_back(results[side][r].seconds);
        mib.push_back(results[side][r].peakKiB / 1024.0);
      }
      const auto [slo, shi] = std::minmax_element(seconds.begin(), seconds.end());
      const auto [mlo, mhi] = std::minmax_element(mib.begin(), mib.end());
      std::printf("%7d %-6s %8.2f (%6.2f .. %6.2f) %10.0f (%7.0f .. %7.0f)\n", frames,
                  side == 0 ? "this" : "other", Median(seconds), *slo, *shi, Median(mib), *mlo,
                  *mhi);
      std::fflush(stdout);
    }
  }
  return 0;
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
  if (mode == "synth" && argc == 7) {
    try {
      return SynthesizedGif(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                            std::atoi(argv[6]));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "synth: %s\n", e.what());
      return 2;
    }
  }
  const fs::path work =
      fs::temp_directory_path() / ("stillex_gif_bench_" + std::to_string(getpid()));
  fs::create_directories(work);
  int result;
  if (mode == "scale") {
    result = Scale(work);
  } else if (mode == "memory" && argc >= 3) {
    result = MemoryAgainst(argv[2], std::clamp(argc > 3 ? std::atoi(argv[3]) : 5, 5, 64), work);
  } else if (mode == "files" && argc == 3) {
    result = SampleFiles(argv[2]);
  } else {
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 5);
    result = CompareWithCli(rounds, work);
  }
  fs::remove_all(work);
  return result;
}

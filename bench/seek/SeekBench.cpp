// Seek cost on intra-refresh H.264 beside the same seek on H.264 with a key frame every 2 s: ten
// minutes of 1280x720 at 25 fps in MPEG TS, made by the ffmpeg tool on first use (both with
// libx264 -preset veryfast, one with intra-refresh=1:keyint=50, the other -g 50). Each side is a
// process of its own, timed from start to exit: open, then for each time a seek, decoding on
// to the first picture at or after it, and its copy into a 32-bit bitmap.
// Usage: seek_bench [work folder] [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchDecoder.h"
#include "bench/common/BenchProcess.h"
#include "decoder/FFDecode.h"

namespace {

// One side: the seeks of a work on a clip.
int SeekSide(const std::string& clip, const std::vector<std::int64_t>& times) {
  TFFDecoder decoder;
  if (!bench::OpenForBitmaps(decoder, clip)) return 1;
  vcl::TBitmap bitmap;
  for (const std::int64_t time : times) {
    if (!decoder.Seek(0, time)) return 1;
    do {
      if (!decoder.Decode()) return 1;
    } while (decoder.FramePTS() < time);
    if (!decoder.CopyFrameToBitmap(bitmap)) return 1;
  }
  return 0;
}

double ChildrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TSide {
  std::vector<std::string> command;
  std::vector<double> wall, cpu;
  void Run() {
    const double before = ChildrenCpu();
    wall.push_back(bench::Spawn(command).seconds);
    cpu.push_back(ChildrenCpu() - before);
  }
};

bool Make(const std::string& clip, const std::string& x264) {
  if (std::filesystem::exists(clip)) return true;
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=600 "
      "-c:v libx264 -preset veryfast " +
      x264 + " -pix_fmt yuv420p -f mpegts '" + clip + ".tmp'";
  if (std::system(command.c_str()) != 0) return false;
  std::filesystem::rename(clip + ".tmp", clip);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--side") {
    std::vector<std::int64_t> times;
    for (int i = 3; i < argc; ++i) times.push_back(std::atoll(argv[i]));
    return SeekSide(argv[2], times);
  }
  const std::string folder = argc > 1 ? argv[1] : "/tmp/stillex_seek_bench";
  const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 5);
  std::filesystem::create_directories(folder);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string keyed = folder + "/h264_key2s_720p_600s.ts";
  const std::string refresh = folder + "/h264_refresh_720p_600s.ts";
  if (!Make(keyed, "-g 50") || !Make(refresh, "-x264-params intra-refresh=1:keyint=50")) {
    std::fprintf(stderr, "could not make the clips with the ffmpeg tool\n");
    return 1;
  }
  const struct {
    const char* title;
    std::vector<std::string> times;
  } works[] = {
      {"one seek to 590 s", {"590000000"}},
      {"five seeks over one period, 588.0 to 589.6 s",
       {"588000000", "588400000", "588800000", "589200000", "589600000"}},
  };
  for (const auto& work : works) {
    TSide ours{{self, "--side", refresh}}, theirs{{self, "--side", keyed}};
    for (const std::string& t : work.times) {
      ours.command.push_back(t);
      theirs.command.push_back(t);
    }
    for (int round = 0; round < rounds; ++round)
      bench::Alternate(
          round, [&] { ours.Run(); }, [&] { theirs.Run(); });
    std::printf("%s: median of %d rounds, wall (spread), cpu\n", work.title, rounds);
    for (const auto* side : {&ours, &theirs}) {
      const auto [low, high] = std::minmax_element(side->wall.begin(), side->wall.end());
      std::printf("  %-34s %7.3f s (%.3f to %.3f)  cpu %7.3f s\n",
                  side == &ours ? "intra refresh, keyint 50" : "key frame every 2 s",
                  bench::Median(side->wall), *low, *high, bench::Median(side->cpu));
    }
    std::printf("  ratio intra refresh / key frames: wall %.2f, cpu %.2f (target: at most 4)\n\n",
                bench::Median(ours.wall) / bench::Median(theirs.wall),
                bench::Median(ours.cpu) / bench::Median(theirs.cpu));
  }
  return 0;
}

// Decoding speed: every picture of a clip decoded and converted to 32-bit BGRA by the Stillex
// decoder, beside `ffmpeg -i clip -pix_fmt bgra -f null -` doing the same. Each side runs as a
// process of its own and is timed from its start to its exit, so both clocks hold the same
// steps: process start, loading the libraries, open and probe, decoding and converting.
// Usage: decoder_bench [--4k] [work folder] [rounds]
//   --4k also compares a 3840x2160 HEVC clip: decoding alone, and decoding with one picture a
//   second converted (the decoder's share of a run at 1 picture per second).
// The clips are made by the ffmpeg tool on first use and kept in the work folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchDecoder.h"
#include "bench/common/BenchProcess.h"
#include "decoder/FFDecode.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One side of the comparison, run as a child process: decodes every picture, converts every
// n-th (none for 0), and prints the number of pictures.
int DecodeSide(const std::string& clip, int every) {
  TFFDecoder decoder;
  if (!bench::OpenForBitmaps(decoder, clip)) return 1;
  vcl::TBitmap bitmap;
  int pictures = 0;
  while (decoder.Decode()) {
    if (every > 0 && pictures % every == 0 && !decoder.CopyFrameToBitmap(bitmap)) return 1;
    ++pictures;
  }
  std::printf("%d\n", pictures);
  return 0;
}

struct TRunTimes {
  double wall = 0;  // seconds from spawn to exit
  double cpu = 0;   // user + system seconds of the process and its threads
  bool ok = false;
};

// Runs a program with standard output into a file and standard error discarded.
TRunTimes Spawn(const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  TRunTimes times;
  pid_t child;
  const auto start = Clock::now();
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    times.wall = std::chrono::duration<double>(Clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    times.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    times.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return times;
}

using bench::Median;

struct TSide {
  const char* name;
  std::vector<std::string> command;
  std::vector<double> wall, cpu;
};

void PrintSide(const TSide& side, int pictures) {
  const auto [low, high] = std::minmax_element(side.wall.begin(), side.wall.end());
  const double wall = Median(side.wall);
  std::printf("  %-44s %7.3f s (%.3f to %.3f)  cpu %7.3f s  %7.1f pictures/s\n", side.name, wall,
              *low, *high, Median(side.cpu), pictures / wall);
}

// Alternates the sides round by round; false when a run fails.
bool Compare(const char* title, TSide& ours, TSide& theirs, int rounds, const std::string& folder,
             const char* target) {
  const std::string output = folder + "/decoder_bench_side.txt";
  int pictures = 0;
  for (int round = 0; round < rounds; ++round) {
    TSide* order[2] = {&ours, &theirs};
    if (round % 2) std::swap(order[0], order[1]);
    for (TSide* side : order) {
      const TRunTimes t = Spawn(side->command, output);
      if (!t.ok) {
        std::fprintf(stderr, "%s failed\n", side->name);
        return false;
      }
      side->wall.push_back(t.wall);
      side->cpu.push_back(t.cpu);
      if (side == &ours) std::ifstream(output) >> pictures;
    }
  }
  std::printf("%s: %d pictures, median of %d rounds (spread)\n", title, pictures, rounds);
  PrintSide(ours, pictures);
  PrintSide(theirs, pictures);
  std::printf("  throughput ratio Stillex / ffmpeg: %.2f (%s)\n\n",
              Median(theirs.wall) / Median(ours.wall), target);
  return true;
}

bool Make(const std::string& clip, const std::string& arguments) {
  if (std::filesystem::exists(clip)) return true;
  std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + clip + ".tmp.mp4'";
  if (std::system(command.c_str()) != 0) return false;
  std::filesystem::rename(clip + ".tmp.mp4", clip);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--side") return DecodeSide(argv[2], std::atoi(argv[3]));

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool fourK = !arguments.empty() && arguments.front() == "--4k";
  if (fourK) arguments.erase(arguments.begin());
  const std::string folder = arguments.size() > 0 ? arguments[0] : "/tmp/stillex_decoder_bench";
  const int rounds = std::max(5, arguments.size() > 1 ? std::atoi(arguments[1].c_str()) : 5);
  std::filesystem::create_directories(folder);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  const std::string hd = folder + "/h264_1080p_20s.mp4";
  if (!Make(hd,
            "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 -c:v libx264 "
            "-preset veryfast -pix_fmt yuv420p")) {
    std::fprintf(stderr, "could not make the clip with the ffmpeg tool\n");
    return 1;
  }
  TSide ours{"Stillex decoder + 32-bit bitmap (process)", {self, "--side", hd, "1"}};
  TSide theirs{
      "ffmpeg -i clip -pix_fmt bgra -f null -",
      {"ffmpeg", "-nostdin", "-v", "error", "-i", hd, "-pix_fmt", "bgra", "-f", "null", "-"}};
  if (!Compare("1920x1080 H.264, 20 s, decode and convert to 32 bits", ours, theirs, rounds, folder,
               "target at least 1.10"))
    return 1;

  if (!fourK) return 0;
  const std::string uhd = folder + "/hevc_2160p_10s.mp4";
  if (!Make(uhd,
            "-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=10 -c:v libx265 "
            "-preset ultrafast -x265-params log-level=error -pix_fmt yuv420p")) {
    std::fprintf(stderr, "could not make the 4K clip with the ffmpeg tool\n");
    return 1;
  }
  TSide oursDecode{"Stillex decoder, decode only (process)", {self, "--side", uhd, "0"}};
  TSide theirsDecode{"ffmpeg -i clip -f null -",
                     {"ffmpeg", "-nostdin", "-v", "error", "-i", uhd, "-f", "null", "-"}};
  TSide oursRun{"Stillex decoder, every 25th to 32 bits (process)", {self, "--side", uhd, "25"}};
  TSide theirsRun{"ffmpeg -i clip -vf fps=1 -pix_fmt bgra -f null -",
                  {"ffmpeg", "-nostdin", "-v", "error", "-i", uhd, "-vf", "fps=1", "-pix_fmt",
                   "bgra", "-f", "null", "-"}};
  return Compare("3840x2160 HEVC, 10 s, decode only", oursDecode, theirsDecode, rounds, folder,
                 "same decoder threads: about 1") &&
                 Compare("3840x2160 HEVC, 10 s, decode all, 1 picture a second to 32 bits", oursRun,
                         theirsRun, rounds, folder, "at least 1")
             ? 0
             : 1;
}

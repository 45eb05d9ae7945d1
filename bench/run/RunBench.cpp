// The serial run of the output dialog, headless, beside the ffmpeg CLI doing the same work: the
// same number of pictures of the same size in the same format at matching quality. Each side is
// a process of its own, timed from its start to its end, so both pay for starting, loading and
// probing. Rounds alternate which side goes first; medians and the spread are printed.
// Usage: stillex_run_bench [work folder] [rounds] [text]   (default: a folder under /tmp, 5 rounds;
//        with a text, only the works whose title holds it)
//        stillex_run_bench --run jpg|png CLIP OUTFOLDER IPS SECONDS [SAVE THREADS [START]]
//        (one run over [START, SECONDS), used by the above; by default from 0 with the run's own
//        choice of save threads)
//        stillex_run_bench --open CLIP   (the decoder's open of the clip alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/run/MemoryRoom.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "bench/common/BenchProcess.h"
#include "decoder/FFDecode.h"

namespace {

using bench::Median;
using bench::Spawn;
using bench::TMeasure;

namespace fs = std::filesystem;

// libjpeg's tables at quality 80 (the run's default), in the order ffmpeg's matrix options take.
// With -q:v 8 the mjpeg encoder writes them unscaled (only the DC entry stays at its fixed 8),
// so both sides quantise alike; ffmpeg's own -q:v scale starts from other tables.
const char* const kLumaQ80 =
    "6,4,4,6,10,16,20,24,5,5,6,8,10,23,24,22,6,5,6,10,16,23,28,22,6,7,9,12,20,35,32,25,7,9,15,22,"
    "27,44,41,31,10,14,22,26,32,42,45,37,20,26,31,35,41,48,48,40,29,37,38,39,45,40,41,40";
const char* const kChromaQ80 =
    "7,7,10,19,40,40,40,40,7,8,10,26,40,40,40,40,10,10,22,40,40,40,40,40,19,26,40,40,40,40,40,40,"
    "40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,40,"
    "40";

void Fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

int CountFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// One serial run of the program over [start, seconds) at ips pictures per second; the pictures
// go beside the clip's name in out. Exits non-zero unless every picture was written.
int StillexRun(const std::string& format, const fs::path& clip, const fs::path& out, double ips,
               double seconds, int saveThreads, double start) {
  FitAllocatorToLimits();  // as the program's start does
  TPlayer player(std::make_unique<FFVideoDecoder>());
  player.AppFolder = out.string() + "/";
  if (player.OpenVideo(clip.string()) != TOpenResult::Opened) return 2;
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  io.Params.ExifMake = kExifMake;  // as after the first JPEG since start
  TSaveOptions options;            // the dialog's defaults: JPEG quality 80
  TPictureSaver saver(io, options);
  TFakePrompts prompts;
  TFakeHost host;
  TRunFlags flags;
  TRunSettings s;
  s.VideoPath = (out / clip.filename()).string();
  s.FormatIndex = format == "png" ? 6 : 0;
  s.Ips = ips;
  s.RangeStart = static_cast<std::int64_t>(start * 1000000);
  s.RangeEnd = static_cast<std::int64_t>(seconds * 1000000);
  s.VideoWidth = s.OutputSize.Width = player.VideoWidth;
  s.VideoHeight = s.OutputSize.Height = player.VideoHeight;
  player.SeekTo(s.RangeStart);  // as the Run button does
  TPlayerRunSource source(player);
  TExtractionRun run(source, saver, prompts, host, flags);
  if (saveThreads >= 0) run.SetSaveThreads(saveThreads);
  const TRunResult r = run.Run(s);
  if (r.Failed > 0 || r.Written != r.ExtractCount)
    std::fprintf(stderr, "%d of %d pictures written, %d failed: %s\n", r.Written, r.ExtractCount,
                 r.Failed, r.FailureCause.c_str());
  return r.Failed == 0 && r.Written == r.ExtractCount ? 0 : 3;
}

// The decoder opens the clip, as the program's open does before it shows the first picture.
int StillexOpen(const fs::path& clip) {
  TFFDecoder decoder;
  if (!decoder.LoadCodecLibs("") || !decoder.OpenFile(clip.string())) return 2;
  TFileStreamInfo info;
  decoder.GetFileStreamInfo(info);
  return info.Duration > 0 ? 0 : 3;
}

std::vector<std::string> OurRun(const char* self, const std::string& format, const fs::path& clip,
                                const fs::path& out, double ips, double seconds,
                                int saveThreads = -1, double start = 0) {
  return {self,
          "--run",
          format,
          clip.string(),
          out.string(),
          std::to_string(ips),
          std::to_string(seconds),
          std::to_string(saveThreads),
          std::to_string(start)};
}

// The CLI writing count pictures at ips per second: JPEG with libjpeg's quality-80 tables and the
// standard Huffman tables (the run's writer does not optimise them either), or a
// palette PNG per picture (its own 256 colours, no dithering, zlib level 5, no row filter) as the
// run's PNG writer makes by default.
std::vector<std::string> CliRun(const std::string& format, const fs::path& clip,
                                const fs::path& out, double ips, int count, bool oneThread,
                                double start = 0) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  if (oneThread) a.insert(a.end(), {"-threads", "1"});
  if (start > 0) a.insert(a.end(), {"-ss", std::to_string(start)});
  a.insert(a.end(), {"-i", clip.string()});
  if (oneThread) a.insert(a.end(), {"-threads", "1", "-filter_threads", "1"});
  const std::string fps = "fps=" + std::to_string(ips);
  if (format == "png") {
    a.insert(a.end(), {"-vf",
                       fps + ",split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0:"
                             "stats_mode=single[p];[b][p]paletteuse=new=1:dither=none",
                       "-c:v", "png", "-compression_level", "5", "-pred", "none"});
  } else {
    a.insert(a.end(), {"-vf", fps, "-pix_fmt", "yuvj420p", "-q:v", "8", "-intra_matrix", kLumaQ80,
                       "-chroma_intra_matrix", kChromaQ80, "-huffman", "default"});
  }
  a.insert(a.end(), {"-frames:v", std::to_string(count), (out / ("out%04d." + format)).string()});
  return a;
}

void PrintSide(const char* name, const std::vector<double>& t, int pictures) {
  std::printf("  %-40s %5d pictures  median %7.3f s  (min %.3f, max %.3f)\n", name, pictures,
              Median(t), *std::min_element(t.begin(), t.end()),
              *std::max_element(t.begin(), t.end()));
}

struct TWork {
  std::string title;
  std::string format;
  fs::path clip;
  double ips;
  double seconds;      // the range's end
  bool withOneThread;  // also time the CLI with one thread and our run saving on its own
                       // thread, as context
  double start = 0;    // the range's start: the CLI seeks there with -ss
  fs::path cliClip{};  // what the CLI reads, where not the clip: the same stream in a container
};

void Compare(const char* self, const TWork& w, const fs::path& out, int rounds) {
  const int count = static_cast<int>(w.ips * (w.seconds - w.start) + 0.5);
  std::vector<double> ours, cli, one, serial, ratios;
  int ourFiles = 0, cliFiles = 0;
  for (int round = 0; round < rounds; ++round) {
    double o = 0, c = 0;
    auto runOurs = [&] {
      Fresh(out);
      o = Spawn(OurRun(self, w.format, w.clip, out, w.ips, w.seconds, -1, w.start)).seconds;
      ourFiles = CountFiles(out);
    };
    auto runCli = [&] {
      Fresh(out);
      c = Spawn(CliRun(w.format, w.cliClip.empty() ? w.clip : w.cliClip, out, w.ips, count, false,
                       w.start))
              .seconds;
      cliFiles = CountFiles(out);
    };
    bench::Alternate(round, runOurs, runCli);
    ours.push_back(o);
    cli.push_back(c);
    ratios.push_back(o / c);
    if (w.withOneThread) {
      Fresh(out);
      one.push_back(Spawn(CliRun(w.format, w.clip, out, w.ips, count, true, w.start)).seconds);
      Fresh(out);
      serial.push_back(
          Spawn(OurRun(self, w.format, w.clip, out, w.ips, w.seconds, 0, w.start)).seconds);
    }
  }
  std::printf("%s\n", w.title.c_str());
  PrintSide("stillex run", ours, ourFiles);
  PrintSide("ffmpeg CLI, default threads", cli, cliFiles);
  if (w.withOneThread) {
    PrintSide("ffmpeg CLI, -threads 1 (context)", one, cliFiles);
    PrintSide("stillex run, no save threads (context)", serial, ourFiles);
  }
  std::printf("  ratio stillex / ffmpeg: median %.2f (min %.2f, max %.2f) of %d rounds\n",
              Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), rounds);
  if (w.withOneThread)
    std::printf("  ratio stillex / ffmpeg -threads 1: %.2f\n", Median(ours) / Median(one));
  std::fflush(stdout);
}

// Our run at two rates over the same clip, the order alternating from round to round: each
// side's time, its time per picture, and the ratio of the medians.
void CompareRates(const char* self, const std::string& title, const fs::path& clip,
                  const double (&ips)[2], double seconds, const fs::path& out, int rounds) {
  std::vector<double> times[2];
  int files[2] = {0, 0};
  for (int round = 0; round < rounds; ++round) {
    auto side = [&](int k) {
      return [&, k] {
        Fresh(out);
        times[k].push_back(Spawn(OurRun(self, "jpg", clip, out, ips[k], seconds)).seconds);
        files[k] = CountFiles(out);
      };
    };
    bench::Alternate(round, side(0), side(1));
  }
  std::printf("%s\n", title.c_str());
  for (int k = 0; k < 2; ++k) {
    const std::string name = "stillex run, " + std::to_string(ips[k]).substr(0, 4) + " per second";
    PrintSide(name.c_str(), times[k], files[k]);
    std::printf("  %-40s %8.1f ms a picture\n", "", 1000 * Median(times[k]) / files[k]);
  }
  std::printf("  ratio of the medians %.2f / %.2f per second: %.2f of %d rounds\n", ips[0], ips[1],
              Median(times[0]) / Median(times[1]), rounds);
  std::fflush(stdout);
}

// The decoder's open of a clip against ffprobe counting the clip's packets, the order alternating
// from round to round.
void CompareOpen(const char* self, const std::string& title, const fs::path& clip, int rounds) {
  const std::vector<std::string> probe = {
      "ffprobe", "-v",      "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
      "-of",     "csv=p=0", "-o",    "/dev/null",      clip.string()};
  std::vector<double> ours, theirs, ratios;
  for (int round = 0; round < rounds; ++round) {
    double o = 0, t = 0;
    bench::Alternate(
        round,
        [&] {
          o = Spawn({self, "--open", clip.string()}).seconds;
        },
        [&] { t = Spawn(probe).seconds; });
    ours.push_back(o);
    theirs.push_back(t);
    ratios.push_back(o / t);
  }
  std::printf("%s\n", title.c_str());
  PrintSide("stillex open", ours, 0);
  PrintSide("ffprobe -count_packets", theirs, 0);
  std::printf("  ratio stillex / ffprobe: median %.2f (min %.2f, max %.2f) of %d rounds\n",
              Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), rounds);
  std::fflush(stdout);
}

// Whether a command writes its pictures with at most megabytes of address space (prlimit --as).
bool WritesAllUnder(int megabytes, const std::vector<std::string>& command, const fs::path& out,
                    int pictures) {
  Fresh(out);
  std::string line = "prlimit --as=" + std::to_string(std::int64_t{megabytes} << 20);
  for (const std::string& a : command) line += " '" + a + "'";
  return std::system((line + " >/dev/null 2>&1").c_str()) == 0 && CountFiles(out) == pictures;
}

// The least address space, to 25 MB, under which the command still writes every picture.
int LeastAddressSpace(const std::vector<std::string>& command, const fs::path& out, int pictures) {
  int low = 100, high = 4000;  // fails / works
  if (!WritesAllUnder(high, command, out, pictures)) return -1;
  while (high - low > 25) {
    const int mid = (low + high) / 2;
    (WritesAllUnder(mid, command, out, pictures) ? high : low) = mid;
  }
  return high;
}

// The 4K run's memory beside the CLI's: peak resident set (medians of the rounds, sides
// alternating) and the least address space that writes every picture.
void MemoryOf4k(const char* self, const fs::path& clip, const fs::path& out, int rounds) {
  std::printf(
      "memory, JPEG, 3840x2160 HEVC over 10 s: peak resident set (median of %d) and the "
      "least address space (prlimit --as) that writes every picture\n",
      rounds);
  for (double ips : {1.0, 25.0}) {
    const int count = static_cast<int>(ips * 10);
    const std::vector<std::string> ours = OurRun(self, "jpg", clip, out, ips, 10);
    const std::vector<std::string> cli = CliRun("jpg", clip, out, ips, count, false);
    std::vector<double> ourPeak, cliPeak;
    for (int round = 0; round < rounds; ++round) {
      auto runOurs = [&] {
        Fresh(out);
        ourPeak.push_back(Spawn(ours).peakKiB / 1024.0);
      };
      auto runCli = [&] {
        Fresh(out);
        cliPeak.push_back(Spawn(cli).peakKiB / 1024.0);
      };
      bench::Alternate(round, runOurs, runCli);
    }
    std::printf(
        "  %2.0f per second: stillex %6.0f MiB resident, %5d MB address space; ffmpeg CLI "
        "%6.0f MiB, %5d MB\n",
        ips, Median(ourPeak), LeastAddressSpace(ours, out, count), Median(cliPeak),
        LeastAddressSpace(cli, out, count));
    std::fflush(stdout);
  }
}

// The clip from a lavfi source, or from another file with the input format "".
bool MakeClip(const fs::path& clip, const std::string& source, const std::string& codec,
              const std::string& inputFormat = "lavfi") {
  if (fs::exists(clip)) return true;
  std::printf("making %s...\n", clip.filename().c_str());
  std::fflush(stdout);
  const fs::path tmp = clip.parent_path() / ("tmp." + clip.filename().string());
  const std::string input =
      inputFormat.empty() ? "-i '" + source + "'" : "-f " + inputFormat + " -i " + source;
  const std::string make = "ffmpeg -nostdin -loglevel error -y " + input + " " + codec +
                           (inputFormat.empty() ? "" : " -pix_fmt yuv420p") + " '" + tmp.string() +
                           "' && mv '" + tmp.string() + "' '" + clip.string() + "'";
  return std::system(make.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return StillexOpen(argv[2]);
  if (argc >= 7 && argc <= 9 && std::strcmp(argv[1], "--run") == 0)
    return StillexRun(argv[2], argv[3], argv[4], std::atof(argv[5]), std::atof(argv[6]),
                      argc >= 8 ? std::atoi(argv[7]) : -1, argc == 9 ? std::atof(argv[8]) : 0);

  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "stillex_run_bench";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  fs::create_directories(work);
  const fs::path hd = work / "clip1080.mp4";
  const fs::path uhd = work / "clip2160_hevc.mp4";
  const fs::path small = work / "clip360.mp4";
  const fs::path phone = work / "clip1080_phone.mp4";
  const fs::path longGop = work / "clip240s_gop250.mp4";
  // Ten minutes as broadcast and DVD recordings hold them: MPEG-2 with sound, a transport stream
  // and the same streams in a program stream.
  const fs::path broadcast = work / "clip600s_mpeg2.ts";
  const fs::path dvd = work / "clip600s_mpeg2.mpg";
  // Ten minutes of raw H.264 (the encoder's default key frame distance of 10 s) and HEVC (a key
  // frame every 2 s, B-frames), as cameras and recorders write them, and the same streams in
  // Matroska, in which the CLI can seek (in the raw files it cannot: "could not seek").
  const fs::path rawAvcMkv = work / "clip600s_720p.mkv", rawAvc = work / "clip600s_720p.264";
  const fs::path rawHevcMkv = work / "clip600s_720p_hevc.mkv",
                 rawHevc = work / "clip600s_720p.hevc";
  const std::string x264 = "-c:v libx264 -preset veryfast";
  if (!MakeClip(hd, "testsrc2=size=1920x1080:rate=25:duration=20", x264) ||
      !MakeClip(uhd, "testsrc2=size=3840x2160:rate=25:duration=10",
                "-c:v libx265 -preset ultrafast -x265-params log-level=error") ||
      !MakeClip(small, "testsrc2=size=640x360:rate=25:duration=20", x264) ||
      // As phones record: 30 frames a second, a key frame every second, a high bit rate with the
      // sensor's noise in it.
      !MakeClip(phone, "testsrc2=size=1920x1080:rate=30:duration=60",
                "-vf noise=alls=12:allf=t " + x264 +
                    " -g 30 -keyint_min 30 -sc_threshold 0 -b:v 16M -maxrate 16M -bufsize 16M") ||
      // Four minutes with a key frame every 10 s.
      !MakeClip(longGop, "testsrc2=size=320x240:rate=25:duration=240",
                x264 + " -g 250 -keyint_min 250 -sc_threshold 0") ||
      !MakeClip(broadcast,
                "testsrc2=size=1280x720:rate=25:duration=600 -f lavfi -i "
                "sine=frequency=440:duration=600",
                "-c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a mp2") ||
      !MakeClip(dvd, broadcast.string(), "-c copy", "") ||
      !MakeClip(rawAvcMkv, "testsrc2=size=1280x720:rate=25:duration=600", x264) ||
      !MakeClip(rawAvc, rawAvcMkv.string(), "-c copy -f h264", "") ||
      !MakeClip(
          rawHevcMkv, "testsrc2=size=1280x720:rate=25:duration=600",
          "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=50:bframes=3") ||
      !MakeClip(rawHevc, rawHevcMkv.string(), "-c copy -f hevc", ""))
    return 1;
  const fs::path out = work / "out";
  const char* self = "/proc/self/exe";
  const std::string me = fs::read_symlink(self).string();

  const TWork works[] = {
      {"JPEG, 1920x1080 H.264, 25 per second over 20 s", "jpg", hd, 25, 20, true},
      {"PNG, 1920x1080 H.264, 25 per second over 2 s", "png", hd, 25, 2, false},
      {"JPEG, 3840x2160 HEVC, 1 per second over 10 s", "jpg", uhd, 1, 10, true},
      {"JPEG, 1920x1080 H.264, 1 per second over 20 s", "jpg", hd, 1, 20, false},
      {"JPEG, 1920x1080 H.264 as phones record, 1 per second over 60 s", "jpg", phone, 1, 60,
       false},
      // Near the end of long recordings without an index: a seek's cost, not the way there.
      {"JPEG, 1280x720 MPEG-2 in a transport stream, one picture at 590 s", "jpg", broadcast, 1,
       591, false, 590},
      {"JPEG, 1280x720 MPEG-2 in a transport stream, 1 per second over 590-595 s", "jpg", broadcast,
       1, 595, false, 590},
      {"JPEG, 1280x720 MPEG-2 in a program stream, one picture at 590 s", "jpg", dvd, 1, 591, false,
       590},
      {"JPEG, 1280x720 MPEG-2 in a program stream, 1 per second over 590-595 s", "jpg", dvd, 1, 595,
       false, 590},
      // Raw streams: the open counts the packets, a seek decodes from the key frame before its
      // time; the CLI seeks in the same stream in Matroska.
      {"JPEG, 1280x720 raw H.264, one picture at 590 s (CLI: the stream in Matroska)", "jpg",
       rawAvc, 1, 591, false, 590, rawAvcMkv},
      {"JPEG, 1280x720 raw H.264, one picture at 100 s (CLI: the stream in Matroska)", "jpg",
       rawAvc, 1, 101, false, 100, rawAvcMkv},
      {"JPEG, 1280x720 raw HEVC, one picture at 590 s (CLI: the stream in Matroska)", "jpg",
       rawHevc, 1, 591, false, 590, rawHevcMkv},
      {"JPEG, 1280x720 raw HEVC, one picture at 100 s (CLI: the stream in Matroska)", "jpg",
       rawHevc, 1, 101, false, 100, rawHevcMkv},
  };
  for (const TWork& w : works)
    if (w.title.find(only) != std::string::npos) Compare(me.c_str(), w, out, rounds);
  const std::string rates =
      "JPEG, 320x240 H.264 with a key frame every 10 s, 0.3 against 0.31 per second over 240 s";
  if (rates.find(only) != std::string::npos)
    CompareRates(me.c_str(), rates, longGop, {0.3, 0.31}, 240, out, rounds);
  for (const fs::path& raw : {rawAvc, rawHevc}) {
    const std::string title = "open of 10 minutes of 1280x720 raw " +
                              std::string(raw == rawAvc ? "H.264" : "HEVC") +
                              " against ffprobe -count_packets";
    if (title.find(only) != std::string::npos) CompareOpen(me.c_str(), title, raw, rounds);
  }
  if (only == "memory") MemoryOf4k(me.c_str(), uhd, out, rounds);
  if (!only.empty()) {
    fs::remove_all(out);
    return 0;
  }

  // Pictures 640x360 at 250 per second (each frame ten times), so 5,000 fit the 20 s clip.
  std::printf("peak memory of the run (JPEG, 640x360, 250 per second)\n");
  for (int count : {100, 5000}) {
    Fresh(out);
    const TMeasure m = Spawn(OurRun(me.c_str(), "jpg", small, out, 250, count / 250.0));
    std::printf("  %5d pictures: %8.1f MiB  (%.1f s)\n", CountFiles(out), m.peakKiB / 1024.0,
                m.seconds);
  }
  MemoryOf4k(me.c_str(), uhd, out, rounds);
  fs::remove_all(out);
  return 0;
}

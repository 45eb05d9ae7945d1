// The serial JPEG run, headless, over a 20 s 1920x1080 H.264 clip, beside the ffmpeg CLI writing
// the same pictures; then the run's peak memory for 50 and for 500 pictures.
// Usage: stillex_run_bench [work folder]   (default: a folder under /tmp)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/PictureSaver.h"
#include "app/RunPlayer.h"
#include "app/tests/RunFakes.h"

namespace {

namespace fs = std::filesystem;

struct TMeasure {
  double seconds = 0;
  long peakKiB = 0;
  int pictures = 0;
};

// Runs body in a child process, so its time and peak memory are its own.
template <class Body>
TMeasure InChild(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int pictures = body();
    if (::write(fds[1], &pictures, sizeof pictures) != sizeof pictures) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  TMeasure m;
  if (::read(fds[0], &m.pictures, sizeof m.pictures) != sizeof m.pictures) m.pictures = -1;
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measured run failed\n");
    std::exit(1);
  }
  return m;
}

void Fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

int CountFiles(const fs::path& dir, const std::string& extension) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == extension;
  return n;
}

// The serial JPEG run of the program over [0, seconds) at ips pictures per second.
int StillexRun(const fs::path& clip, const fs::path& out, double ips, double seconds) {
  TPlayer player(std::make_unique<FFVideoDecoder>());
  player.AppFolder = out.string() + "/";
  if (player.OpenVideo(clip.string()) != TOpenResult::Opened) return -1;
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  io.Params.ExifMake = kExifMake;  // as after the first JPEG since start
  TSaveOptions options;            // quality 80, the dialog's default
  TPictureSaver saver(io, options);
  TFakePrompts prompts;
  TFakeHost host;
  TRunFlags flags;
  TRunSettings s;
  s.VideoPath = (out / clip.filename()).string();  // pictures go beside this name
  s.Ips = ips;
  s.RangeStart = 0;
  s.RangeEnd = static_cast<std::int64_t>(seconds * 1000000);
  s.VideoWidth = s.OutputSize.Width = player.VideoWidth;
  s.VideoHeight = s.OutputSize.Height = player.VideoHeight;
  player.SeekTo(0);
  TPlayerRunSource source(player);
  const TRunResult r = TExtractionRun(source, saver, prompts, host, flags).Run(s);
  return r.Failed == 0 ? r.Written : -1;
}

int Ffmpeg(const fs::path& clip, const fs::path& out, int fps, int frames, bool oneThread) {
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + clip.string() + "'" +
                              (oneThread ? " -threads 1" : "") + " -vf fps=" + std::to_string(fps) +
                              " -q:v 3 -frames:v " + std::to_string(frames) + " '" +
                              (out / "out%03d.jpg").string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  return CountFiles(out, ".jpg");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "stillex_run_bench";
  fs::create_directories(work);
  const fs::path clip = work / "clip1080.mp4";
  if (!fs::exists(clip)) {
    std::printf("making the 20 s 1920x1080 H.264 clip...\n");
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:"
        "duration=20 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
        (work / "tmp.mp4").string() + "' && mv '" + (work / "tmp.mp4").string() + "' '" +
        clip.string() + "'";
    if (std::system(make.c_str()) != 0) return 1;
  }
  const fs::path out = work / "out";

  std::printf("%-44s %9s %9s %8s\n", "", "pictures", "seconds", "ratio");
  for (int ips : {1, 25}) {
    const int count = 20 * ips;
    Fresh(out);
    const TMeasure ours = InChild([&] { return StillexRun(clip, out, ips, 20); });
    Fresh(out);
    const TMeasure theirs = InChild([&] { return Ffmpeg(clip, out, ips, count, false); });
    std::printf("%-44s %9d %9.3f\n", ("stillex run, " + std::to_string(ips) + "/s").c_str(),
                ours.pictures, ours.seconds);
    std::printf("%-44s %9d %9.3f %8.2f\n",
                ("ffmpeg fps=" + std::to_string(ips) + " -q:v 3").c_str(), theirs.pictures,
                theirs.seconds, ours.seconds / theirs.seconds);
    if (ips == 25) {
      Fresh(out);
      const TMeasure one = InChild([&] { return Ffmpeg(clip, out, ips, count, true); });
      std::printf("%-44s %9d %9.3f %8.2f\n", "ffmpeg fps=25 -q:v 3 -threads 1", one.pictures,
                  one.seconds, ours.seconds / one.seconds);
    }
    if (ours.pictures != count) std::printf("  (the run wrote %d of %d)\n", ours.pictures, count);
  }

  std::printf("\npeak memory of the run (25/s)\n");
  for (int count : {50, 500}) {
    Fresh(out);
    const TMeasure m = InChild([&] { return StillexRun(clip, out, 25, count / 25.0); });
    std::printf("%5d pictures: %8.1f MiB\n", m.pictures, m.peakKiB / 1024.0);
  }
  fs::remove_all(out);
  return 0;
}

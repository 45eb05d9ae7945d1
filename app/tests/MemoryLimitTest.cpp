// The open and the run of a video short of memory: under a limit of address space, with reads of
// the video that fail. Each runs in a process of its own (memory_limit_run under prlimit or
// strace), so the test itself stays unlimited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/run/ExtractionRun.h"
#include "app/tests/TestIO.h"
#include "platform/os/Sanitizers.h"

namespace {

namespace fs = std::filesystem;

const fs::path kVideo = fs::path(STILLEX_FIXTURE_DIR) / "hevc2160.mp4";

// What the helper printed, started by the command given (prlimit, strace and their options).
std::string Helper(const std::string& under, const std::string& arguments) {
  return Capture(under + " '" STILLEX_BINARY_DIR "/app/memory_limit_run' " + arguments +
                 " 2>/dev/null");
}

// What the helper printed, run with at most megabytes of address space.
std::string Limited(int megabytes, const std::string& arguments) {
  return Helper("prlimit --as=" + std::to_string(std::int64_t{megabytes} << 20), arguments);
}

class MemoryLimit : public testing::Test {
 protected:
  void SetUp() override {
    // The sanitizer reserves terabytes of address space for itself.
    if (kAddressSanitizer) GTEST_SKIP() << "address-space limits do not apply under ASan";
    ASSERT_TRUE(fs::exists(kVideo));
  }
};

// The frame at a second as the ffmpeg CLI gives it, or a picture file, small and grey. A picture
// differs from its frame by about 0.6 on average (JPEG's error), from the next frame by 1.3 or
// more.
std::string Small(const std::string& input) {
  return Capture("ffmpeg -nostdin -loglevel error " + input +
                 " -frames:v 1 -vf scale=240:135 -f rawvideo -pix_fmt gray -");
}

double MeanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k)
    sum += std::abs(int(std::uint8_t(a[k])) - int(std::uint8_t(b[k])));
  return sum / a.size();
}

// Every frame of the video as the ffmpeg CLI decodes it, small and grey as Small makes them.
std::vector<std::string> AllFrames(const fs::path& video) {
  const std::string all = Capture("ffmpeg -nostdin -loglevel error -i '" + video.string() +
                                  "' -vf scale=240:135 -f rawvideo -pix_fmt gray -");
  constexpr std::size_t kFrame = 240 * 135;
  std::vector<std::string> frames;
  for (std::size_t at = 0; at + kFrame <= all.size(); at += kFrame)
    frames.push_back(all.substr(at, kFrame));
  return frames;
}

// The frame of frames nearest to a picture made small and grey.
int NearestFrame(const std::string& small, const std::vector<std::string>& frames) {
  int nearest = -1;
  for (int k = 0; k < static_cast<int>(frames.size()); ++k)
    if (nearest < 0 || MeanDifference(small, frames[k]) < MeanDifference(small, frames[nearest]))
      nearest = k;
  return nearest;
}

// The frame a picture file shows.
int FrameOf(const fs::path& picture, const std::vector<std::string>& frames) {
  return NearestFrame(Small("-i '" + picture.string() + "'"), frames);
}

// Short of memory, wherever it runs short, a run writes each picture as the frame of its second
// or tells that it could not: an open refused for want of memory, or pictures not written with
// the system's words. Never a frame the codec decoded without its references, nor the frame
// before the one sought, nor the last frame it could decode (its codec failing every later one
// as broken, for want of memory), nor a failure blamed on the video.
TEST_F(MemoryLimit, PicturesAreTheirFramesOrFailuresTold) {
  const fs::path out = fs::temp_directory_path() / ("memsweep_" + std::to_string(::getpid()));
  struct {
    const char* video;
    int seconds;
    int from, to, step;   // megabytes of address space
    const char* options;  // of the helper
  } cases[] = {{"hevc1080.mp4", 2, 180, 260, 4, ""},
               {"hevc2160.mp4", 4, 480, 620, 20, ""},
               {"h264_1080.mp4", 4, 244, 262, 1, " arenas=as-is"}};
  for (const auto& c : cases) {
    const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / c.video;
    ASSERT_TRUE(fs::exists(video)) << c.video;
    std::vector<std::string> frames;
    for (int i = 0; i < c.seconds; ++i)
      frames.push_back(Small("-ss " + std::to_string(i) + " -i '" + video.string() + "'"));
    int runs = 0;
    for (int megabytes = c.from; megabytes <= c.to; megabytes += c.step) {
      SCOPED_TRACE(std::string(c.video) + " at " + std::to_string(megabytes) + " MB");
      fs::remove_all(out);
      fs::create_directories(out);
      const std::string answer =
          Limited(megabytes, "run '" + video.string() + "' '" + out.string() + "' 1" + c.options);
      // Too little for the codec libraries themselves, or for the open.
      if (answer == "libraries not loaded\nno video\n" || answer == "no memory\nno video\n")
        continue;
      ++runs;
      int written = -1, count = -1, failed = -1, consumed = 0;
      ASSERT_EQ(std::sscanf(answer.c_str(), "opened\nwritten %d of %d, failed %d: %n", &written,
                            &count, &failed, &consumed),
                3)
          << answer;
      EXPECT_EQ(count, c.seconds);
      EXPECT_EQ(written + failed, count) << answer;
      if (failed > 0) {
        EXPECT_EQ(answer.substr(consumed), "Cannot allocate memory\n");
      }
      int files = 0;
      const std::string base = fs::path(c.video).stem().string();
      for (int i = 0; i < c.seconds; ++i) {
        const fs::path picture = out / (base + std::to_string(i) + ".jpg");
        if (!fs::exists(picture)) continue;
        ++files;
        EXPECT_LT(MeanDifference(Small("-i '" + picture.string() + "'"), frames[i]), 1.0) << i;
      }
      EXPECT_EQ(files, written);
    }
    EXPECT_GT(runs, 0) << c.video << ": no limit let the video open";
  }
  fs::remove_all(out);
}

// With 8 codec threads the player's decoder alone asks more than 0.9 GB of address space where
// each thread has an allocator arena of its own (900 MB); with less the run gives up decoding
// ahead, saving on threads and the codec's threads (600 MB). Either way it writes every picture,
// each the frame of its second.
TEST_F(MemoryLimit, A4kRunWritesEveryPicture) {
  const fs::path out = fs::temp_directory_path() / ("memlimit_" + std::to_string(::getpid()));
  for (int megabytes : {900, 600}) {
    SCOPED_TRACE(megabytes);
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string answer =
        Limited(megabytes, "run '" + kVideo.string() + "' '" + out.string() + "' 1");
    EXPECT_EQ(answer, "opened\nwritten 4 of 4, failed 0: \n");
    for (int i = 0; i < 4; ++i) {
      const fs::path picture = out / ("hevc2160" + std::to_string(i) + ".jpg");
      ASSERT_TRUE(fs::exists(picture)) << i;
      const std::string frame = Small("-ss " + std::to_string(i) + " -i '" + kVideo.string() + "'");
      EXPECT_LT(MeanDifference(Small("-i '" + picture.string() + "'"), frame), 1.0) << i;
    }
  }
  fs::remove_all(out);
}

// An animated GIF at a quality other than Best Quality keeps its frames' 8-bit pictures in memory.
// Where the writer finds none for a frame, the run gives up what it gives up elsewhere (decoding
// ahead, the codec's threads) and adds the frame again: the GIF is written whole, the same bytes
// as with memory enough, from some limit on and at every limit above it. Below, the notice tells
// which frame could not be kept for want of memory, no folder to blame, and no file is left.
TEST_F(MemoryLimit, AnAnimatedGifShortOfMemoryIsWholeOrToldAsSuch) {
  const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / "h264_1080.mp4";
  ASSERT_TRUE(fs::exists(video));
  const fs::path out = fs::temp_directory_path() / ("memgif_" + std::to_string(::getpid()));
  const fs::path gif = out / "h264_1080.gif";
  // 50 frames of 1080p at quality 3 (256 greys).
  const auto run = [&](const std::string& under) {
    fs::remove_all(out);
    fs::create_directories(out);
    return Helper(under, "run '" + video.string() + "' '" + out.string() + "' 25 end=2 gif=3");
  };
  const std::string whole = "opened\nwritten 50 of 50, failed 0: \n";
  ASSERT_EQ(run(""), whole);
  const std::string expected = ReadAll(gif);
  // Each frame of the GIF is the video's frame of its time (the CLI's), nearer it than any other.
  const std::vector<std::string> frames = AllFrames(video);
  const std::string all = Capture("ffmpeg -nostdin -loglevel error -i '" + gif.string() +
                                  "' -vf scale=240:135 -f rawvideo -pix_fmt gray -");
  ASSERT_EQ(all.size(), 50u * 240 * 135);
  for (int k = 0; k < 50; ++k)
    EXPECT_EQ(NearestFrame(all.substr(k * 240 * 135, 240 * 135), frames), k) << "frame " << k;

  int firstWhole = 0;
  for (int megabytes = 320; megabytes <= 560; megabytes += 40) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string answer = run("prlimit --as=" + std::to_string(std::int64_t{megabytes} << 20));
    if (answer == "no memory\nno video\n") continue;
    if (answer == whole) {
      EXPECT_TRUE(ReadAll(gif) == expected) << "the GIF differs from the one with memory enough";
      if (firstWhole == 0) firstWhole = megabytes;
      continue;
    }
    EXPECT_EQ(firstWhole, 0) << "fails where " << firstWhole << " MB wrote it: " << answer;
    int kept = -1;
    ASSERT_EQ(std::sscanf(answer.c_str(), "opened\nwritten %d of 50, failed 1: ", &kept), 1)
        << answer;
    EXPECT_EQ(answer, "opened\nwritten " + std::to_string(kept) +
                          " of 50, failed 1: Cannot allocate memory\nnotice: " +
                          GifNotWrittenText(kept + 1, 50, "", "Cannot allocate memory") + "\n");
    EXPECT_FALSE(fs::exists(gif));
  }
  EXPECT_GT(firstWhole, 0) << "no limit let the GIF be written";
  fs::remove_all(out);
}

// A memory control group of its own under the test's group, limited to that many megabytes: the
// unified hierarchy's memory.max where its memory controller is offered, else the older
// memory controller's memory.limit_in_bytes. Empty with the reason where none can be made.
class TMemoryGroup {
 public:
  explicit TMemoryGroup(int megabytes) {
    const std::string name = "stillex-test-" + std::to_string(::getpid());
    const std::string bytes = std::to_string(std::int64_t{megabytes} << 20);
    std::ifstream in("/proc/self/cgroup");
    std::string older, unified;
    for (std::string line; std::getline(in, line);) {
      const std::size_t first = line.find(':'), second = line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
      const std::string path = line.substr(second + 1);
      if (controllers == ",,") unified = path;
      if (controllers.find(",memory,") != std::string::npos) older = path;
    }
    // The unified hierarchy keeps processes out of groups that hand controllers down: the new
    // group goes at its root, which offers memory where the machine has it there.
    if (ReadAll("/sys/fs/cgroup/cgroup.subtree_control").find("memory") != std::string::npos) {
      folder_ = fs::path("/sys/fs/cgroup") / name;
      if (Make() && Write("memory.max", bytes) && Write("memory.swap.max", "0", true)) return;
    } else if (!older.empty() && fs::exists("/sys/fs/cgroup/memory" + older)) {
      folder_ = fs::path("/sys/fs/cgroup/memory" + older) / name;
      if (Make() && Write("memory.limit_in_bytes", bytes) &&
          Write("memory.memsw.limit_in_bytes", bytes, true))
        return;
    } else {
      reason_ = "no memory controller offers a group here";
    }
    Remove();
  }
  ~TMemoryGroup() { Remove(); }

  bool Made() const { return !folder_.empty(); }
  const std::string& Reason() const { return reason_; }
  // A shell command's prefix that runs the rest of the line in the group.
  std::string Enter() const {
    return "sh -c 'echo $$ > \"" + (folder_ / "cgroup.procs").string() +
           "\" && exec \"$0\" \"$@\"' ";
  }

 private:
  bool Make() {
    std::error_code error;
    if (fs::create_directory(folder_, error)) return true;
    reason_ = "cannot make " + folder_.string() + ": " + error.message();
    folder_.clear();
    return false;
  }
  // optional: a file this kernel may not have (no swap accounting).
  bool Write(const std::string& file, const std::string& value, bool optional = false) {
    std::ofstream out(folder_ / file);
    if ((out << value).flush()) return true;
    if (optional && !fs::exists(folder_ / file)) return true;
    reason_ = "cannot write " + (folder_ / file).string();
    return false;
  }
  void Remove() {
    if (folder_.empty()) return;
    // Its processes are gone once their command ended; the kernel lets the folder go then.
    for (int tries = 0; tries < 50 && ::rmdir(folder_.c_str()) != 0 && errno == EBUSY; ++tries)
      ::usleep(20000);
    folder_.clear();
  }

  fs::path folder_;
  std::string reason_;
};

// What the helper printed, run in the group; fails the test where the kernel ended it.
testing::AssertionResult RunInGroup(const TMemoryGroup& group, const std::string& arguments,
                                    const fs::path& printed, std::string& answer) {
  const int status = std::system((group.Enter() + "'" STILLEX_BINARY_DIR "/app/memory_limit_run' " +
                                  arguments + " > '" + printed.string() + "' 2>/dev/null")
                                     .c_str());
  answer = ReadAll(printed);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "ended by the kernel (status " << status << "): " << answer;
}

// The pictures a run of count pictures wrote, as the helper printed it: those not written are
// told as wanting memory. -1 where it printed something else.
int WrittenOrShortOfMemory(const std::string& answer, int count) {
  int written = -1, total = -1, failed = -1, consumed = 0;
  if (std::sscanf(answer.c_str(), "opened\nwritten %d of %d, failed %d: %n", &written, &total,
                  &failed, &consumed) != 3) {
    ADD_FAILURE() << answer;
    return -1;
  }
  EXPECT_EQ(total, count) << answer;
  EXPECT_EQ(written + failed, count) << answer;
  if (failed > 0) {
    EXPECT_EQ(answer.substr(consumed), "Cannot allocate memory\n");
  }
  return written;
}

// Where a control group limits memory the kernel refuses no allocation: it ends the program once
// the group is full. A run ends as it does under a limit of address space: what does not fit is
// counted as not written, for want of memory, and the program goes on to say so; an open that does
// not fit is refused with that reason. With room enough every picture is written, each the frame
// of its time. 1080p made 7680x4320 takes about 100 MB a picture, three times that while it is
// resized. The open and the seek to the range's start that the Run button makes come before the
// run: 1080p from 1 s at 5 a second takes about what the ffmpeg tool takes on one thread, which
// does the same work in 120 MB.
TEST(ControlGroup, ARunKeepsWithinTheGroupsLimit) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow counts as the process's data";
  const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / "h264_1080.mp4";
  ASSERT_TRUE(fs::exists(video));
  const std::vector<std::string> frames = AllFrames(video);
  const fs::path out = fs::temp_directory_path() / ("memgroup_" + std::to_string(::getpid()));
  const struct {
    const char* options;  // the rate and what follows it
    int count;            // pictures
    int first, step;      // frame of the first picture, frames between pictures
    std::vector<int> megabytes;
    int whole;  // groups of that many megabytes or more write every picture
  } cases[] = {{"1 size=7680x4320", 4, 0, 25, {250, 700}, 700},
               // 120 MB is as little as the ffmpeg tool on one thread takes, on a busy machine
               // too, where the threads the run gives up must leave their room to the pictures.
               {"5 start=1 end=4", 15, 25, 5, {160, 120, 100, 60}, 120}};
  for (const auto& c : cases) {
    for (int megabytes : c.megabytes) {
      SCOPED_TRACE(std::string(c.options) + " in " + std::to_string(megabytes) + " MB");
      const TMemoryGroup group(megabytes);
      if (!group.Made()) GTEST_SKIP() << "no memory control group: " << group.Reason();
      fs::remove_all(out);
      fs::create_directories(out);
      std::string answer;
      ASSERT_TRUE(RunInGroup(group,
                             "run '" + video.string() + "' '" + out.string() + "' " + c.options,
                             out / "printed", answer));
      if (answer == "no memory\nno video\n") {
        EXPECT_LT(megabytes, c.whole);
        continue;
      }
      const int written = WrittenOrShortOfMemory(answer, c.count);
      if (megabytes >= c.whole) {
        EXPECT_EQ(written, c.count) << answer;
      }
      for (int i = 0; i < c.count; ++i) {
        const fs::path picture = PictureFileName(out.string(), video.string(), i, c.count, "jpg");
        if (fs::exists(picture)) {
          EXPECT_EQ(FrameOf(picture, frames), c.first + c.step * i) << "picture " << i;
        }
      }
      // The pictures written and what the helper printed, nothing else.
      EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(out), {})), written + 1);
    }
  }
  fs::remove_all(out);
}

// The open weighs the room a codec thread for each processor would take (at most 16, each with its
// stack and three 1080p pictures) against what the group leaves, and decodes on one thread where
// the room falls short. In groups from well below that room to well above it, a 1080p video
// refused in one group is refused in every smaller one: where the codec's threads fit and the
// first picture's copy then does not, the open gives the threads up as it does below.
TEST(ControlGroup, AVideoThatOpensInAGroupOpensInEveryLargerOne) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow counts as the process's data";
  const int processors = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
  const int threadsRoom = processors * (8 + 3 * 3);  // megabytes
  const fs::path out = fs::temp_directory_path() / ("memopen_" + std::to_string(::getpid()));
  fs::remove_all(out);
  fs::create_directories(out);
  for (const char* name : {"h264_1080.mp4", "hevc1080.mp4"}) {
    const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / name;
    ASSERT_TRUE(fs::exists(video));
    int firstOpened = 0;
    for (int megabytes = threadsRoom + 20; megabytes <= threadsRoom + 90; megabytes += 2) {
      SCOPED_TRACE(std::string(name) + " in " + std::to_string(megabytes) + " MB");
      const TMemoryGroup group(megabytes);
      if (!group.Made()) GTEST_SKIP() << "no memory control group: " << group.Reason();
      std::string answer;
      ASSERT_TRUE(RunInGroup(group, "open '" + video.string() + "'", out / "printed", answer));
      if (answer == "opened\nvideo open\n") {
        if (firstOpened == 0) firstOpened = megabytes;
        continue;
      }
      EXPECT_EQ(answer, "no memory\nno video\n");
      EXPECT_EQ(firstOpened, 0) << "refused where " << firstOpened << " MB opened it";
    }
    EXPECT_GT(firstOpened, 0) << name << ": no group let the video open";
  }
  fs::remove_all(out);
}

// A PNG save short of memory is a shortage like any other: the run gives memory up and makes the
// picture again, and what still fails is told as wanting memory, never as the PNG library's
// error. 1080p to PNG at 5 a second over the first second, in groups about where the saves run
// short, and in one with room enough, where every picture is written. Each picture written is the
// frame of its time.
TEST(ControlGroup, APngRunShortOfMemoryTellsTheShortage) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow counts as the process's data";
  const fs::path out = fs::temp_directory_path() / ("mempng_" + std::to_string(::getpid()));
  const struct {
    const char* video;
    int framesPerSecond;
  } videos[] = {{"h264_1080.mp4", 25}, {"hevc1080.mp4", 10}};
  constexpr int kRoomEnough = 400;
  for (const auto& v : videos) {
    const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / v.video;
    ASSERT_TRUE(fs::exists(video));
    const std::vector<std::string> frames = AllFrames(video);
    for (int megabytes : {224, 232, 240, 248, 256, 264, kRoomEnough}) {
      SCOPED_TRACE(std::string(v.video) + " in " + std::to_string(megabytes) + " MB");
      const TMemoryGroup group(megabytes);
      if (!group.Made()) GTEST_SKIP() << "no memory control group: " << group.Reason();
      fs::remove_all(out);
      fs::create_directories(out);
      std::string answer;
      ASSERT_TRUE(RunInGroup(
          group, "run '" + video.string() + "' '" + out.string() + "' 5 end=1 format=png",
          out / "printed", answer));
      const int written = WrittenOrShortOfMemory(answer, 5);
      if (megabytes == kRoomEnough) {
        EXPECT_EQ(written, 5) << answer;
      }
      for (int i = 0; i < 5; ++i) {
        const fs::path picture = PictureFileName(out.string(), video.string(), i, 5, "png");
        if (fs::exists(picture)) {
          EXPECT_EQ(FrameOf(picture, frames), v.framesPerSecond * i / 5) << "picture " << i;
        }
      }
    }
  }
  fs::remove_all(out);
}

// Best Quality keeps its frames in a file until its palette is known, and a file on a tmpfs is
// memory the group holds. 80 frames of 1080p (about 500 MB) in a group of 500 MB with TMPDIR on a
// tmpfs: the frames go beside the GIF, which is whole, each frame the video's frame of its time.
// With the GIF's folder on a tmpfs as well no folder keeps them on a disk: they are counted
// against the room the group leaves, so what does not fit is told (never a kill), and a group
// with room enough writes the same GIF.
TEST(ControlGroup, BestQualityFramesKeptInMemoryAreMovedOrCounted) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow counts as the process's data";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs takes root";
  const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / "h264_1080.mp4";
  ASSERT_TRUE(fs::exists(video));
  const fs::path work = fs::temp_directory_path() / ("memtmpfs_" + std::to_string(::getpid()));
  const fs::path tmp = work / "tmp", out = work / "out", gif = out / "h264_1080.gif";
  struct TCase {
    const char* name;
    int megabytes;
    bool outInMemory;
    bool whole;
  };
  const TCase cases[] = {
      {"TMPDIR on a tmpfs", 500, false, true},
      {"TMPDIR and the GIF's folder on a tmpfs", 500, true, false},
      {"both on a tmpfs, room enough", 1200, true, true},
  };
  std::string expected;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TMemoryGroup group(c.megabytes);
    if (!group.Made()) GTEST_SKIP() << "no memory control group: " << group.Reason();
    fs::remove_all(work);
    fs::create_directories(tmp);
    fs::create_directories(out);
    const fs::path printed = work / "printed";
    // In a mount namespace of its own, so the tmpfs goes with the helper; the GIF comes back
    // through a file the test can read.
    const std::string inside =
        "mount --make-rprivate / && mount -t tmpfs none '" + tmp.string() + "' && " +
        (c.outInMemory ? "mount -t tmpfs none '" + out.string() + "' && " : "") +
        "echo mounted && TMPDIR='" + tmp.string() + "' \"\\$0\" run '" + video.string() + "' '" +
        out.string() + "' 25 end=3.2 gif=0 && ls -A '" + tmp.string() + "' && echo -- && ls -A '" +
        out.string() + "' && { [ ! -f '" + gif.string() + "' ] || cp '" + gif.string() + "' '" +
        work.string() + "/'; }";
    const int status = std::system((group.Enter() + "unshare -m sh -c \"" + inside + "\" '" +
                                    STILLEX_BINARY_DIR "/app/memory_limit_run' > '" +
                                    printed.string() + "' 2>/dev/null")
                                       .c_str());
    std::string answer = ReadAll(printed);
    if (answer.rfind("mounted\n", 0) != 0)
      GTEST_SKIP() << "no tmpfs in a mount namespace here (status " << status << ")";
    answer.erase(0, 8);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by the kernel (status " << status << "): " << answer;
    const std::string listed = "--\n";  // what is left in TMPDIR, then in the GIF's folder
    if (c.whole) {
      // Nothing left in either folder but the GIF.
      EXPECT_EQ(answer, "opened\nwritten 80 of 80, failed 0: \n" + listed + "h264_1080.gif\n");
      const std::string written = ReadAll(work / "h264_1080.gif");
      if (expected.empty()) {
        expected = written;
        const std::vector<std::string> frames = AllFrames(video);
        const std::string all =
            Capture("ffmpeg -nostdin -loglevel error -i '" + (work / "h264_1080.gif").string() +
                    "' -vf scale=240:135 -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(all.size(), 80u * 240 * 135);
        for (int k = 0; k < 80; ++k)
          EXPECT_EQ(NearestFrame(all.substr(k * 240 * 135, 240 * 135), frames), k) << "frame " << k;
      } else {
        EXPECT_TRUE(written == expected) << "the GIF differs from the one kept beside it";
      }
      continue;
    }
    int kept = -1;
    ASSERT_EQ(std::sscanf(answer.c_str(), "opened\nwritten %d of 80, failed 1: ", &kept), 1)
        << answer;
    EXPECT_EQ(answer, "opened\nwritten " + std::to_string(kept) +
                          " of 80, failed 1: Cannot allocate memory\nnotice: " +
                          GifNotWrittenText(kept + 1, 80, "", "Cannot allocate memory") + "\n" +
                          listed);
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(fs::exists(work / "h264_1080.gif"));
  }
  fs::remove_all(work);
}

// A read of the video that fails (strace makes the system refuse the file's reads from one on) is
// no end of the video. A read refused once is read again, so it costs nothing, also with nothing
// left to give up. Refused again, short of memory the run goes on with less (no decoding ahead,
// one save at a time, one codec thread) and seeks back; refused for good, also within a seek's own
// search, the pictures left are told as not written for want of memory. Any other failure is told
// with the system's words. The frame before is never written as the next picture, nor the frame
// a seek to the range's start stopped at.
TEST(FailedRead, IsToldOrGoesOnWithLessNeverTakenAsTheEnd) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace programs here";
  const fs::path out = fs::temp_directory_path() / ("failedread_" + std::to_string(::getpid()));
  // clip10.mp4 at 1 a second: the run's thread reads the file 14 times, the open 3 of them; with
  // decoding ahead each thread counts its own reads. clip10gop50.ts from 3 s: the seek there
  // decodes on from the key frame at 2 s with its 42nd read.
  const struct {
    const char* video;    // 25 frames a second
    int ips;              // pictures a second
    const char* inject;   // strace's failure and which reads of each thread it strikes
    const char* options;  // of the helper
    bool allWritten;      // the failure costs no picture
    const char* cause;    // of the pictures not written
    int start = 0;        // the range's start, in seconds
  } cases[] = {
      {"clip10.mp4", 1, "ENOMEM:when=8", "ahead=0", true, ""},
      {"clip10.mp4", 1, "ENOMEM:when=5", "ahead=4", true, ""},
      {"clip10.mp4", 1, "ENOMEM:when=8", "ahead=0 saves=0 codec=1", true, ""},
      {"clip10.mp4", 1, "ENOMEM:when=8+", "ahead=0", false, "Cannot allocate memory"},
      {"clip10.mp4", 1, "EIO:when=8", "ahead=0", true, ""},
      {"clip10.mp4", 1, "EIO:when=12", "ahead=0", true, ""},
      {"clip10.mp4", 1, "EIO:when=12+", "ahead=0", false, "Input/output error"},
      {"h264_1080.mp4", 5, "ENOMEM:when=60+", "ahead=4", false, "Cannot allocate memory"},
      {"h264_1080.mp4", 5, "EIO:when=60+", "ahead=4", false, "Input/output error"},
      {"clip10gop50.ts", 5, "EIO:when=42+", "ahead=4", false, "Input/output error", 3},
  };
  std::map<std::string, std::vector<std::string>> frameCache;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " " + c.inject + " " + c.options);
    const fs::path video = fs::path(STILLEX_FIXTURE_DIR) / c.video;
    ASSERT_TRUE(fs::exists(video));
    if (!frameCache.count(c.video)) frameCache[c.video] = AllFrames(video);
    const std::vector<std::string>& frames = frameCache[c.video];
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path log = out / "strace.log";
    const std::string answer =
        Helper("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log.string() + "' -P '" +
                   video.string() + "' -e trace=read -e inject=read:error=" + c.inject,
               "run '" + video.string() + "' '" + out.string() + "' " + std::to_string(c.ips) +
                   " " + c.options + " start=" + std::to_string(c.start));
    ASSERT_NE(ReadAll(log).find("(INJECTED)"), std::string::npos) << "no read was refused";
    int written = -1, count = -1, failed = -1, consumed = 0;
    ASSERT_EQ(std::sscanf(answer.c_str(), "opened\nwritten %d of %d, failed %d: %n", &written,
                          &count, &failed, &consumed),
              3)
        << answer;
    const int seconds = static_cast<int>(frames.size()) / 25;
    EXPECT_EQ(count, (seconds - c.start) * c.ips);
    EXPECT_EQ(written + failed, count) << answer;
    if (c.allWritten) {
      EXPECT_EQ(answer, "opened\nwritten " + std::to_string(count) + " of " +
                            std::to_string(count) + ", failed 0: \n");
    } else {
      EXPECT_GT(failed, 0) << answer;
      EXPECT_EQ(answer.substr(consumed), c.cause + std::string("\n"));
    }
    // The pictures written are the first ones, each the frame of its time.
    for (int i = 0; i < written; ++i) {
      const fs::path picture = PictureFileName(out.string(), video.string(), i, count, "jpg");
      ASSERT_TRUE(fs::exists(picture)) << i;
      EXPECT_EQ(FrameOf(picture, frames), 25 * c.start + 25 * i / c.ips) << "picture " << i;
    }
  }
  fs::remove_all(out);
}

// Where the first picture finds no memory, also on one codec thread, the open says so and leaves no
// video, rather than the program ending or a video that shows nothing. With a little more the one
// thread finds it: the video opens.
TEST_F(MemoryLimit, AnOpenWithoutMemorySaysSo) {
  EXPECT_EQ(Limited(280, "open '" + kVideo.string() + "'"), "no memory\nno video\n");
  EXPECT_EQ(Limited(380, "open '" + kVideo.string() + "'"), "opened\nvideo open\n");
}

}  // namespace

// The open and the run of a 3840x2160 video under a limit of address space. Each runs in a
// process of its own (memory_limit_run under prlimit), so the test itself stays unlimited.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/tests/TestIO.h"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const fs::path kVideo = fs::path(STILLEX_FIXTURE_DIR) / "hevc2160.mp4";

// What the helper printed, run with at most megabytes of address space.
std::string Limited(int megabytes, const std::string& arguments) {
  return Capture("prlimit --as=" + std::to_string(std::int64_t{megabytes} << 20) + " '" +
                 STILLEX_BINARY_DIR "/app/memory_limit_run' " + arguments + " 2>/dev/null");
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

// Short of memory, wherever it runs short, a run writes each picture as the frame of its second
// or tells that it could not: an open refused for want of memory, or pictures not written with
// the system's words. Never a frame the codec decoded without its references, nor the frame
// before the one sought, nor a failure blamed on the video.
TEST_F(MemoryLimit, PicturesAreTheirFramesOrFailuresTold) {
  const fs::path out = fs::temp_directory_path() / ("memsweep_" + std::to_string(::getpid()));
  struct {
    const char* video;
    int seconds;
    int from, to, step;  // megabytes of address space
  } cases[] = {{"hevc1080.mp4", 2, 180, 260, 4}, {"hevc2160.mp4", 4, 480, 620, 20}};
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
          Limited(megabytes, "run '" + video.string() + "' '" + out.string() + "' 1");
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

// Where the first picture finds no memory the open says so and leaves no video, rather than the
// program ending or a video that shows nothing.
TEST_F(MemoryLimit, AnOpenWithoutMemorySaysSo) {
  EXPECT_EQ(Limited(380, "open '" + kVideo.string() + "'"), "no memory\nno video\n");
}

}  // namespace

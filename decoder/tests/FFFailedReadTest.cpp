// Reads of a video that the system refuses (strace fails the helper's reads of the file), during
// a seek or while decoding on: every picture given is the frame of its time, as the ffmpeg tool
// decodes every frame, and what cannot be given is told with the read's cause.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/tests/TestTools.h"

namespace {

constexpr int kWidth = 320, kHeight = 240, kPictureBytes = kWidth * kHeight * 4;
// The run of the helper: 10 pictures at 5 a second from 3 s, frames 75, 80, ... 120.
constexpr const char* kRun = "3.0 10 5";
constexpr int kPictures = 10;

struct THelperRun {
  std::string pictures;  // each picture's copy at 32 bits, one after another
  std::string told;      // what stopped it
  int refused = 0;       // reads strace failed
};

// The helper on the file, under strace where it fails reads of the file as inject says (an error
// and the reads it strikes, "" for none), counting the reads of the file. The leak checker cannot
// work under a tracer, so it is off for the helper.
THelperRun Helper(const std::string& file, const std::string& inject, const std::string& arguments,
                  int* reads = nullptr) {
  TTempFolder folder;
  const std::string log = folder / "strace.log", told = folder / "told";
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -qq -o " + Quote(log) + " -P " + Quote(file) +
      " -e trace=read" + (inject.empty() ? "" : " -e inject=read:error=" + inject) + " " +
      Quote(DECODE_AT_TIMES) + " " + Quote(file) + " " + arguments + " 2>" + Quote(told);
  THelperRun run;
  run.pictures = RunCommand(command);
  run.told = RunCommand("cat " + Quote(told));
  const std::string traced = RunCommand("cat " + Quote(log));
  for (std::size_t at = traced.find("(INJECTED)"); at != std::string::npos;
       at = traced.find("(INJECTED)", at + 1))
    ++run.refused;
  if (reads) *reads = std::atoi(RunCommand("grep -c 'read(' " + Quote(log)).c_str());
  return run;
}

// Frames 75, 80, ... of the file as the ffmpeg tool decodes every frame.
std::vector<std::string> DueFrames(const std::string& file) {
  const std::string all =
      RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -f rawvideo -pix_fmt bgra -");
  std::vector<std::string> due;
  for (int i = 0; i < kPictures; ++i)
    due.push_back(all.substr(static_cast<std::size_t>(75 + 5 * i) * kPictureBytes, kPictureBytes));
  return due;
}

// How many of the pictures given are the frames due; -1 where one is not.
int RightPictures(const THelperRun& run, const std::vector<std::string>& due) {
  const int given = static_cast<int>(run.pictures.size() / kPictureBytes);
  if (run.pictures.size() % kPictureBytes != 0 || given > kPictures) return -1;
  for (int i = 0; i < given; ++i)
    if (run.pictures.compare(static_cast<std::size_t>(i) * kPictureBytes, kPictureBytes, due[i]) !=
        0)
      return -1;
  return given;
}

class FailedRead : public DecoderTest {
 protected:
  void SetUp() override {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace cannot trace programs here";
  }
};

const std::string kDone = "done after 10 pictures; read failure 0; short of memory 0; ";

// A read that fails once, wherever it falls in the seek's search or in the decoding after it,
// costs no picture: the decoder reads the bytes again from a key frame before the picture it
// was to give. The transport stream's demuxer tells the failure, Matroska's passes over the
// bytes lost and reads on. In the open, after its first read (which failing leaves nothing to
// go on from), the file is read again: Matroska that loses its first cluster there would count
// every time from the next.
TEST_F(FailedRead, OnceIsReadAgainWhereverItFalls) {
  const struct {
    const char* file;
    const char* error;
    bool inOpen = false;  // from the open's second read on, else from the seek's first
  } cases[] = {{"clip10gop50.ts", "EIO"},
               {"clip10gop50.mkv", "ENOMEM"},
               {"clip10gop50.mkv", "EIO"},
               {"clip10bigkey.mkv", "EIO", true}};
  for (const auto& c : cases) {
    const std::string file = Fixture(c.file);
    const std::vector<std::string> due = DueFrames(file);
    int opening = 0, all = 0;
    Helper(file, "", "", &opening);
    ASSERT_EQ(RightPictures(Helper(file, "", kRun, &all), due), kPictures) << c.file;
    ASSERT_GT(all, opening + 3) << c.file;
    if (c.inOpen) ASSERT_GT(opening, 1) << c.file;
    for (int k = c.inOpen ? 2 : opening + 1; k <= all; ++k) {
      SCOPED_TRACE(std::string(c.file) + " " + c.error + " at read " + std::to_string(k) + " of " +
                   std::to_string(all));
      const THelperRun run =
          Helper(file, std::string(c.error) + ":when=" + std::to_string(k), kRun);
      ASSERT_EQ(run.refused, 1);
      EXPECT_EQ(run.told.rfind(kDone, 0), 0u) << run.told;
      EXPECT_EQ(RightPictures(run, due), kPictures);
    }
  }
}

// Reads that fail from one on fail again where the decoder reads the bytes again: the pictures
// given before are the frames due, and the failure is told with its cause. A shortage of memory
// met by the seek's search, which goes on to the end of the input, is a shortage: the run goes
// on with less.
TEST_F(FailedRead, AgainIsToldWithItsCause) {
  const struct {
    const char* file;
    const char* error;
    bool inSeek;  // from the seek's first read on, else after the fifth picture's
    const char* told;
  } cases[] = {
      {"clip10gop50.ts", "EIO", true,
       "seek failed after 0 pictures; read failure -5; short of "
       "memory 0; read: I/O error\n"},
      {"clip10gop50.ts", "ENOMEM", true,
       "seek failed after 0 pictures; read failure 0; short "
       "of memory 1; read: Not enough space / Out of memory\n"},
      {"clip10gop50.mkv", "ENOMEM", true,
       "seek failed after 0 pictures; read failure 0; short "
       "of memory 1; read: Not enough space / Out of memory\n"},
      {"clip10gop50.ts", "EIO", false, "read failure -5; short of memory 0; read: I/O error\n"},
      {"clip10gop50.mkv", "ENOMEM", false,
       "read failure 0; short of memory 1; read: Not enough space / Out of memory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.error + (c.inSeek ? " in the seek" : ""));
    const std::string file = Fixture(c.file);
    const std::vector<std::string> due = DueFrames(file);
    int before = 0;
    if (c.inSeek)
      Helper(file, "", "", &before);
    else
      Helper(file, "", "3.0 5 5", &before);
    const THelperRun run =
        Helper(file, std::string(c.error) + ":when=" + std::to_string(before + 1) + "+", kRun);
    ASSERT_GT(run.refused, 1);
    const int right = RightPictures(run, due);
    if (c.inSeek) {
      EXPECT_EQ(run.told, c.told);
      EXPECT_EQ(right, 0);
    } else {
      EXPECT_NE(run.told.find(c.told), std::string::npos) << run.told;
      EXPECT_EQ(run.told.rfind("decode failed after ", 0), 0u) << run.told;
      EXPECT_GE(right, 5);
      EXPECT_LT(right, kPictures);
    }
  }
  // In the open, which reads the file again: the open fails with the cause.
  const std::string file = Fixture("clip10bigkey.mkv");
  const THelperRun run = Helper(file, "EIO:when=2+", kRun);
  ASSERT_GT(run.refused, 1);
  EXPECT_EQ(run.told, "not opened: " + file + ": I/O error\n");
  EXPECT_TRUE(run.pictures.empty());
}

}  // namespace

/*
 * Tests the decoder against what the ffprobe and ffmpeg tools say of the same fixtures, and checks
 * what it leaves behind when an open fails. Most tests open a file through the fixture's decoder
 * and then read its file and stream info, its stream counts or a decoded frame. LastMessage holds
 * the text of the last failure and keeps it across later successful calls, so checks on it follow
 * the failing call directly. Some tests change the working directory, fork a child or set an
 * alarm, and each puts these back before it ends.
 */
#include "decoder/FFDecode.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "decoder/FFLoad.h"
#include "decoder/tests/TestTools.h"
#include "tests/TempDir.h"

namespace {

// Tests on this fixture reach the decoder under test through the decoder member it inherits.
class Decoder : public DecoderTest {};

// The long name the ffmpeg tool lists for a decoder.
std::string DecoderLongName(const std::string& name) {
  // Static, so the decoder list is taken from the tool once per process and reused by every
  // lookup.
  static const std::string list = RunCommand("ffmpeg -hide_banner -decoders 2>/dev/null");
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string flags, decoderName;
    // Each listed line is a flags column, the decoder's name and then its description; >> skips
    // the leading spaces of each field.
    fields >> flags >> decoderName;
    if (decoderName == name) {
      std::string rest;
      // std::ws drops the spaces after the name, so the text starts at the description's first
      // word.
      std::getline(fields >> std::ws, rest);
      return rest;
    }
  }
  // Empty when no line names the decoder; the expected codec name then ends in "()".
  return {};
}

// ffprobe prints one "index,codec_type" line per stream; sort -u removes the repeats and grep -c
// counts the lines that hold "video". atoi gives 0 if the command prints nothing.
int VideoStreams(const std::string& file) {
  // Streams of programs are listed again: count each index once.
  return std::atoi(
      RunCommand("ffprobe -v error -show_entries stream=index,codec_type -of csv=p=0 " +
                 Quote(file) + " | sort -u | grep -c video")
          .c_str());
}

// Each fixture is checked against ffprobe; the one with a non-ASCII name tests that such names
// reach the library intact.
const char* const videoFixtures[] = {"mpeg4.avi", "h264.mp4",   "mjpeg.mkv",      "mpeg2.ts",
                                     "odd.mp4",   "clip10.mp4", "vidéo_日本.avi", "av.mkv"};

}  // namespace

TEST(DecoderBeforeLoading, OpenFileThrowsAndLeavesTheDecoderAsItWas) {
  // The threadsafe style runs the death test in a newly started copy of the test binary that runs
  // only this test, so nothing another test loaded is present in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TFFDecoder fresh;
        try {
          fresh.OpenFile(Fixture("mpeg4.avi"));
        } catch (const std::runtime_error& e) {
          bool unchanged = fresh.FormatContext() == nullptr && fresh.StreamCount() == -1 &&
                           fresh.LastMessage().empty() && !fresh.CodecLibsLoaded();
          // Exit code 0 only when the message matches and the decoder kept its initial state; 1
          // when either check fails, and 2 when OpenFile did not throw.
          std::exit(std::string(e.what()) == "LibAVCodec not loaded." && unchanged ? 0 : 1);
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Decoder, ReportsWhatFfprobeReports) {
  for (const char* name : videoFixtures) {
    SCOPED_TRACE(name);
    std::string file = Fixture(name);
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    auto format = Probe("-show_entries format=duration,start_time,nb_streams", file);
    auto video = Probe(
        "-select_streams v:0 -show_entries "
        "stream=codec_name,width,height,avg_frame_rate,duration,sample_aspect_ratio",
        file);

    TFileStreamInfo fileInfo;
    decoder.GetFileStreamInfo(fileInfo);
    // Microseconds turns ffprobe's seconds text into whole microseconds, so the durations must
    // match exactly.
    EXPECT_EQ(fileInfo.Duration, Microseconds(format["duration"]));
    EXPECT_EQ(fileInfo.StartTime, Microseconds(format["start_time"]));
    EXPECT_EQ(decoder.StreamCount(), std::stoi(format["nb_streams"]));
    EXPECT_EQ(decoder.VideoStreamCount(), VideoStreams(file));
    EXPECT_EQ(decoder.FileSize(), static_cast<std::int64_t>(std::filesystem::file_size(file)));

    TVideoStreamInfo info;
    decoder.GetVideoStreamInfo(info);
    EXPECT_EQ(info.Width, std::stoi(video["width"]));
    EXPECT_EQ(info.Height, std::stoi(video["height"]));
    // Compared as text, so the decoder must give the same numerator and denominator as ffprobe,
    // e.g. "25/1".
    EXPECT_EQ(std::to_string(info.FrameRate.Num) + "/" + std::to_string(info.FrameRate.Den),
              video["avg_frame_rate"]);
    EXPECT_EQ(info.Duration, Microseconds(video["duration"]));
    // Expected as the short name followed by the tool's long name in parentheses.
    EXPECT_EQ(info.CodecName,
              video["codec_name"] + "(" + DecoderLongName(video["codec_name"]) + ")");
    // When ffprobe prints no "num:den" ratio, sscanf leaves 0 and 1, and the expected aspect is
    // then 0.
    int sarNum = 0, sarDen = 1;
    std::sscanf(video["sample_aspect_ratio"].c_str(), "%d:%d", &sarNum, &sarDen);
    // Display aspect is the sample aspect ratio times width over height: SAR 1:1 at 320x240 gives
    // 1 * 320 / 240 ≈ 1.333.
    EXPECT_FLOAT_EQ(info.DisplayAspect, static_cast<float>(static_cast<double>(sarNum) / sarDen *
                                                           info.Width / info.Height));
  }
}

TEST_F(Decoder, AudioOnlyFileHasNoVideoStream) {
  ASSERT_TRUE(decoder.OpenFile(Fixture("tone.wav")));
  EXPECT_EQ(decoder.VideoStreamCount(), 0);
  EXPECT_EQ(decoder.AudioStreamCount(), 1);
  EXPECT_EQ(decoder.FirstVideoStream(), -1);
  // With no video stream, the stream used for seeking is the first one.
  EXPECT_EQ(decoder.SeekStream(), 0);
  TVideoStreamInfo info;
  // Set first so the check below proves GetVideoStreamInfo wrote -1 over it.
  info.Width = 7;
  decoder.GetVideoStreamInfo(info);
  EXPECT_EQ(decoder.LastMessage(), "no video stream.");
  EXPECT_EQ(info.Width, -1);
  EXPECT_EQ(info.DisplayAspect, -1.0f);
  EXPECT_FALSE(decoder.Decode());
  EXPECT_EQ(decoder.LastMessage(), "no video stream.");
}

TEST_F(Decoder, FailedOpensLeaveTheirTextAndACloseDecoder) {
  const testfiles::TempDir dir("decoder_test_folder_é-");
  const std::string folder = dir.String();
  const std::string junk = dir / "junk_é.bin";
  std::filesystem::copy_file(Fixture("junk.bin"), junk,
                             std::filesystem::copy_options::overwrite_existing);
  // Each failure comes once with an ASCII and once with a non-ASCII name; the last case opens a
  // good file under an unknown format name, so the lookup of the format is what fails.
  struct {
    std::string name, format, message;
  } cases[] = {
      {Fixture("missing.avi"), "", Fixture("missing.avi") + ": No such file or directory"},
      {Fixture("missing_é.avi"), "", Fixture("missing_é.avi") + ": No such file or directory"},
      {STILLEX_BINARY_DIR, "", std::string(STILLEX_BINARY_DIR) + ": Is a directory"},
      {folder, "", folder + ": Is a directory"},
      {Fixture("junk.bin"), "",
       Fixture("junk.bin") + ": Invalid argument / Invalid data found when processing input"},
      {junk, "", junk + ": Invalid argument / Invalid data found when processing input"},
      {Fixture("mpeg4.avi"), "no_such_format", "Unknown input format: no_such_format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good file opened first gives the failed open state it has to clear.
    ASSERT_TRUE(decoder.OpenFile(Fixture("mpeg4.avi")));
    EXPECT_FALSE(decoder.OpenFile(c.name, c.format));
    EXPECT_EQ(decoder.LastMessage(), c.message);
    EXPECT_EQ(decoder.FormatContext(), nullptr);
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.FileSize(), -1);
    TFileStreamInfo info;
    decoder.GetFileStreamInfo(info);
    // After the failed open, queries report that no file is loaded.
    EXPECT_EQ(decoder.LastMessage(), "file not loaded.");
    EXPECT_EQ(info.Duration, -1);
  }
}

TEST_F(Decoder, OnlyFilesAreOpened) {
  namespace fs = std::filesystem;
  const testfiles::TempDir dir("decoder_names_");
  const fs::path folder = dir.Path();
  // A pipe nobody writes to would block the open for ever; a device would never end.
  const std::string fifo = (folder / "pipe.mp4").string();
  // No one writes to the pipe, so any attempt to read it would block.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/zero")}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decoder.OpenFile(name));
    // Under a second shows the open refused the name before reading from it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(decoder.LastMessage(), name + ": Not a regular file or block device");
    EXPECT_EQ(decoder.FormatContext(), nullptr);
  }
  // A relative name whose text before the colon could be a protocol is a file here.
  fs::copy_file(Fixture("c601pc.webm"), folder / "a:b.webm");
  const fs::path previous = fs::current_path();
  // The working directory becomes the temporary folder so the relative name below finds the copied
  // file.
  fs::current_path(folder);
  EXPECT_TRUE(decoder.OpenFile("a:b.webm")) << decoder.LastMessage();
  EXPECT_EQ(decoder.VideoStreamCount(), 1);
  EXPECT_TRUE(decoder.Decode());
  // With no such file, the part before the colon is taken as a protocol, and no protocol has that
  // name.
  EXPECT_FALSE(decoder.OpenFile("nofile:b.webm"));
  EXPECT_EQ(decoder.LastMessage(), "nofile:b.webm: Protocol not found");
  fs::current_path(previous);
  decoder.CloseFile();
}

// A name that is a file opens that file, even when it reads as the URL of our own input.
TEST_F(Decoder, NameThatReadsAsAnInputUrlOpensItsFile) {
  namespace fs = std::filesystem;
  TTempFolder folder;
  // The two clips differ in width (96 and 64), so the width read below shows which file was
  // opened.
  ASSERT_TRUE(MakeClip(folder / "u.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 2"));
  ASSERT_TRUE(MakeClip(folder / "v.mp4", "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2"));
  fs::rename(folder / "v.mp4", folder / "unicode:utf8:u.mp4");
  const fs::path previous = fs::current_path();
  fs::current_path(folder / "");
  TVideoStreamInfo info;
  // The file with this name exists, so it is opened: width 64.
  EXPECT_TRUE(decoder.OpenFile("unicode:utf8:u.mp4")) << decoder.LastMessage();
  decoder.GetVideoStreamInfo(info);
  EXPECT_EQ(info.Width, 64);
  EXPECT_EQ(decoder.FileSize(), static_cast<std::int64_t>(fs::file_size("unicode:utf8:u.mp4")));
  // Without such a file the name is that URL, and names u.mp4.
  fs::remove("unicode:utf8:u.mp4");
  // With the file gone, the name is read as the URL, which leads to u.mp4: width 96.
  EXPECT_TRUE(decoder.OpenFile("unicode:utf8:u.mp4")) << decoder.LastMessage();
  decoder.GetVideoStreamInfo(info);
  EXPECT_EQ(info.Width, 96);
  decoder.CloseFile();
  fs::current_path(previous);
}

// A server that takes the connection and never answers fails the open after the time limit.
TEST_F(Decoder, SilentServerTimesOut) {
  // The server listens but never accepts or answers, so the kernel completes the connection and
  // the client's reads wait.
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(server, 4), 0);
  // Port 0 was bound, so the kernel chose the port; getsockname reads it back.
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  decoder.SetNetworkTimeout(1000000);
  // An open that never returns ends the test here rather than at the suite's time limit.
  alarm(60);
  for (const std::string& name : {"tcp://" + host, "http://" + host + "/clip.mp4"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decoder.OpenFile(name));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(decoder.LastMessage(), name + ": Connection timed out");
    EXPECT_EQ(decoder.FormatContext(), nullptr);
  }
  alarm(0);
  close(server);
}

// Under a limit on processes no thread starts: the codec decodes on the caller's own.
TEST_F(Decoder, WithoutThreadsToStartTheCodecDecodesOnOne) {
  const testfiles::TempDir dir("decoder_threads-");
  const std::string file = dir / "h264.mp4";
  std::filesystem::copy_file(Fixture("h264.mp4"), file);
  ::chmod(dir.String().c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  // The codes are the child's exit statuses; the message below relies on kNotOpened being 1 and
  // kNotDecoded 2.
  enum { kDecoded, kNotOpened, kNotDecoded, kUnreadable, kThreadsStart };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root is never held to the limit: become a user with no processes of its own.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0))
      ::_exit(kThreadsStart);
    const rlimit none{0, 0};
    // RLIMIT_NPROC of 0 refuses any new process or thread to this user.
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(kThreadsStart);
    pthread_t thread;
    // A thread that still starts shows the limit is not enforced here, so the test is skipped.
    if (::pthread_create(
            &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
      ::_exit(kThreadsStart);
    // The child now runs as another user; the chmod calls above let it reach and read the copy.
    if (::access(file.c_str(), R_OK) != 0) ::_exit(kUnreadable);
    TFFDecoder limited;
    if (!limited.OpenFile(file)) ::_exit(kNotOpened);
    ::_exit(limited.Decode() ? kDecoded : kNotDecoded);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A skip rather than a failure, since these outcomes show only that the limit cannot be tested
  // here.
  if (WEXITSTATUS(status) == kThreadsStart) GTEST_SKIP() << "threads start in spite of the limit";
  if (WEXITSTATUS(status) == kUnreadable)
    GTEST_SKIP() << "another user cannot read " << file << " to test the limit";
  EXPECT_EQ(WEXITSTATUS(status), kDecoded) << "1: not opened, 2: not decoded";
}

TEST_F(Decoder, StreamIndexesAreChecked) {
  ASSERT_TRUE(decoder.OpenFile(Fixture("av.mkv")));
  // Stream 0 is video and stream 1 is not, which the checks below rely on.
  ASSERT_EQ(decoder.StreamCount(), 2);
  TVideoStreamInfo info;
  // An index past the two streams fails with its own text, apart from the text for a stream that
  // is not video.
  decoder.GetVideoStreamInfoAt(5, info);
  EXPECT_EQ(decoder.LastMessage(), "stream index #5 is invalid.");
  decoder.GetVideoStreamInfoAt(1, info);
  EXPECT_EQ(decoder.LastMessage(), "stream #1 is not video stream.");
  EXPECT_FALSE(decoder.Decode(5));
  EXPECT_EQ(decoder.LastMessage(), "stream index #5 is invalid.");
  EXPECT_FALSE(decoder.Decode(1));
  EXPECT_EQ(decoder.LastMessage(), "stream #1 is not video stream.");
  EXPECT_TRUE(decoder.Decode(0));
  // A successful call keeps the last text.
  EXPECT_EQ(decoder.LastMessage(), "stream #1 is not video stream.");
}

TEST_F(Decoder, ReportsGoToTheLoggerAtTheirLevel) {
  TFFLogger logger;
  // Debug level lets the warning and the error below reach OnLog.
  logger.SetLogLevel(TLogLevel::llDebug);
  std::vector<std::pair<TLogLevel, std::string>> seen;
  const TLogSender* sender = nullptr;
  logger.OnLog = [&](const TLogSender* from, std::uint32_t, TLogLevel level,
                     const std::string& message) {
    sender = from;
    seen.emplace_back(level, message);
  };
  TFileStreamInfo info;
  decoder.GetFileStreamInfo(info);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(TLogLevel::llWarning, std::string("file not loaded.")));
  // The sender passed to OnLog is the decoder that reported.
  EXPECT_EQ(sender, &decoder);
  EXPECT_FALSE(decoder.OpenFile(Fixture("missing.avi")));
  EXPECT_EQ(seen.back().first, TLogLevel::llError);
  logger.SetLogLevel(TLogLevel::llInfo);
}

TEST(DecoderTexts, ErrorCodes) {
  struct {
    int code;
    const char* text;
  } cases[] = {
      {-2, "a.avi: No such file or directory"},
      {-99999, "a.avi: Error number -99999 occurred"},
      {-41, "a.avi: Error number -41 occurred"},
      {-131, "a.avi: State not recoverable"},
      {AVERROR_EOF, "a.avi: End of file"},
      {AVERROR_INVALIDDATA, "a.avi: Invalid argument / Invalid data found when processing input"},
      {AVERROR_DECODER_NOT_FOUND, "a.avi: Decoder not found"},
      {AVERROR_PATCHWELCOME, "a.avi: Not yet implemented in FFmpeg"},
      {-11004, "a.avi: WSANO_DATA"},
  };
  for (const auto& c : cases) EXPECT_EQ(AVErrorMessage("a.avi", c.code), c.text);
}

TEST_F(Decoder, CodecNamesWithoutADecoderComeFromTheTag) {
  // MKTAG puts its first character in the low byte, so ('X','V','I','D') is 0x44495658; the
  // expected name gives the tag's characters and then that hex value.
  EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false), "XVID / 0x44495658");
  // A tag that is not printable gives its hex value only, without leading zeros.
  EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, 0x01020304, false), "0x1020304");
  // With a known codec id, the name comes from the id and the tag is not used.
  EXPECT_EQ(GetCodecName(AV_CODEC_ID_MPEG2TS, 0, false), "mpeg2ts");
}

TEST_F(Decoder, AdoptedContextIsNeitherDecodedNorClosed) {
  AVFormatContext* context = nullptr;
  std::string file = Fixture("mpeg4.avi");
  ASSERT_EQ(AVFormatLib.avformat_open_input(&context, file.c_str(), nullptr, nullptr), 0);
  // The decoder takes a context it did not open and does not own.
  decoder.SetFormatContext(context);
  EXPECT_FALSE(decoder.OwnsContext());
  EXPECT_EQ(decoder.VideoStreamCount(), 1);
  // Decode throws rather than returning false, and leaves the reason in LastMessage.
  EXPECT_THROW(decoder.Decode(), std::runtime_error);
  EXPECT_EQ(decoder.LastMessage(), "file cannot be seeked, handle is readonly.");
  // CloseFile only lets go of the adopted context, which stays open for its owner to close below.
  decoder.CloseFile();
  EXPECT_EQ(decoder.FormatContext(), nullptr);
  // Still ours to close.
  EXPECT_NE(context->iformat, nullptr);
  AVFormatLib.avformat_close_input(&context);
}

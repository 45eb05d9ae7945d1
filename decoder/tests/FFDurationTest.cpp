// Files whose container states no duration: streamed Matroska and WebM and recordings cut off
// while they were written. The duration is the end of the last packet, as ffprobe lists the
// packets, and the file then decodes as the ffmpeg tool decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "decoder/FFDecode.h"
#include "decoder/tests/TestTools.h"

namespace {

class NoDuration : public DecoderTest {};

// The end of the last sound or picture packet from the file's start (which a sound stream may
// put before 0), in microseconds, as the ffmpeg tool reckons a duration.
std::int64_t LastPacketEnd(const std::string& file) {
  const std::string start = Probe("-show_entries format=start_time", file)["start_time"];
  std::istringstream lines(RunCommand(
      "ffprobe -v error -show_entries packet=pts_time,dts_time,duration_time -of csv=p=0 " +
      Quote(file)));
  std::int64_t last = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pts, dts, duration;
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, duration, ',');
    const std::int64_t time = Microseconds(pts != "N/A" ? pts : dts);
    if (time >= 0) last = std::max(last, time + std::max<std::int64_t>(Microseconds(duration), 0));
  }
  return last - (start == "N/A" ? 0 : Microseconds(start));
}

int FrameCount(const std::string& file) {
  return std::atoi(Probe("-select_streams v:0 -count_frames -show_entries stream=nb_read_frames",
                         file)["nb_read_frames"]
                       .c_str());
}

}  // namespace

// The search reads a second time what the open has read; decoding then goes on from where the
// open left off and gives every frame the ffmpeg tool gives, to the pixel.
TEST_F(NoDuration, StreamedAndCutOffFilesGetTheEndOfTheirLastPacket) {
  for (const char* name : {"streamed.webm", "live.webm", "streamed.mkv", "cutoff.mkv"}) {
    SCOPED_TRACE(name);
    const std::string file = Fixture(name);
    ASSERT_EQ(Probe("-show_entries format=duration", file)["duration"], "N/A");
    const std::int64_t expected = LastPacketEnd(file);
    ASSERT_GT(expected, 1000000);
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    TFileStreamInfo info;
    decoder.GetFileStreamInfo(info);
    EXPECT_EQ(info.Duration, expected);
    // The stream itself still states none.
    TVideoStreamInfo video;
    decoder.GetVideoStreamInfo(video);
    EXPECT_EQ(video.Duration, -1);

    const std::string pictures = FfmpegFirstPicture(file, "bgra", "", 1000);
    const std::size_t size = 320 * 240 * 4;
    decoder.SetBitsPixel(32);
    vcl::TBitmap bitmap;
    int count = 0;
    while (decoder.Decode()) {
      ASSERT_EQ(decoder.FramePTS(), count * 40000);
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      ASSERT_LE((count + 1) * size, pictures.size());
      ASSERT_TRUE(PictureBytes(bitmap) == pictures.substr(count * size, size)) << "frame " << count;
      ++count;
    }
    EXPECT_EQ(count, FrameCount(file));
    EXPECT_EQ(count * size, pictures.size());
  }
}

// Where no packet is found the duration stays unknown: a file cut before its first picture, and
// one whose last 64 MB and more hold no packet, searched no further than that. A shorter run of
// zeros at the end, as a recording cut off by a power loss may end, is passed over.
TEST_F(NoDuration, TheSearchStopsWhereNoPacketIsFound) {
  ASSERT_TRUE(decoder.OpenFile(Fixture("headeronly.webm"))) << decoder.LastMessage();
  TFileStreamInfo info;
  decoder.GetFileStreamInfo(info);
  EXPECT_EQ(info.Duration, -1);
  EXPECT_FALSE(decoder.Decode());

  TTempFolder folder;
  const std::string zeros = folder / "zeros.mkv";
  std::filesystem::copy_file(Fixture("cutoff.mkv"), zeros);
  std::filesystem::resize_file(zeros, std::filesystem::file_size(zeros) + (3 << 20));
  ASSERT_TRUE(decoder.OpenFile(zeros)) << decoder.LastMessage();
  decoder.GetFileStreamInfo(info);
  EXPECT_EQ(info.Duration, LastPacketEnd(zeros));

  // A terabyte, sparse: read whole it would take hours.
  const std::string huge = folder / "huge.mkv";
  std::filesystem::copy_file(Fixture("streamed.mkv"), huge);
  std::error_code error;
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 40, error);
  if (error) GTEST_SKIP() << "no sparse file of a terabyte here: " << error.message();
  ASSERT_TRUE(decoder.OpenFile(huge)) << decoder.LastMessage();
  decoder.GetFileStreamInfo(info);
  EXPECT_EQ(info.Duration, -1);
  ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
  EXPECT_EQ(decoder.FramePTS(), 0);
  decoder.CloseFile();
}

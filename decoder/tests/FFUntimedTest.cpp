// Raw streams, whose packets carry no times: elementary streams without a container and program
// streams muxed without times. Their frames are counted at the open, frame k shows at k / rate,
// and the pictures are those the ffmpeg tool decodes, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "decoder/FFDecode.h"
#include "decoder/tests/TestTools.h"

namespace {

class RawStream : public DecoderTest {};

// Every picture the ffmpeg tool decodes, in order, as 32-bit blue-green-red-alpha: none repeated
// where the times the libraries make up leave a gap.
std::string AllPictures(const std::string& file) {
  return RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) +
                    " -fps_mode passthrough -f rawvideo -pix_fmt bgra -");
}

// The longest run of packets from a key packet to the next one or to the end, as ffprobe marks
// them.
int LongestKeyDistance(const std::string& file) {
  std::istringstream lines(
      RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                 "packet=flags -of csv=p=0 " +
                 Quote(file)));
  int longest = 0, run = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find('K') != std::string::npos) run = 0;
    longest = std::max(longest, ++run);
  }
  return longest;
}

}  // namespace

// The frames are counted from the packets, and frame k shows at k / rate, the rate the stream's
// timing states, else 25 per second: H.264 and HEVC as their encoders write them, MPEG-2 as the
// ffmpeg tool and mpeg2enc write it, that in a program stream without times, MPEG-4 part 2 (whose
// parser makes up times), MJPEG, and streams whose head was cut off, which count only the frames
// that decode; MPEG-1 and MPEG-2 whose headers state a bit rate, from which the libraries reckon
// a duration. Every picture is the one the ffmpeg tool decodes, in order, and a seek to any time
// gives the frame that reaches it, backwards too.
TEST_F(RawStream, FramesAreCountedAndShowAtTheirRate) {
  const struct {
    const char* file;
    int rateNum, rateDen;
    bool bitRate = false;  // the libraries reckon a duration from it
  } cases[] = {{"raw.264", 30, 1},       {"ntsc.h264", 30000, 1001}, {"raw.hevc", 30, 1},
               {"novui.hevc", 25, 1},    {"rawmpeg2.m2v", 25, 1},    {"dvd.m2v", 25, 1},
               {"notimes.mpg", 25, 1},   {"raw.m4v", 25, 1},         {"raw.mjpeg", 25, 1},
               {"cut.264", 25, 1},       {"cutmpeg2.m2v", 25, 1},    {"irefresh.264", 25, 1},
               {"vcd.m1v", 25, 1, true}, {"cbr.m2v", 25, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = Fixture(c.file);
    ASSERT_EQ(Probe("-show_entries format=duration", file)["duration"] == "N/A", !c.bitRate);
    const std::size_t size = 160 * 120 * 4;
    const std::string pictures = AllPictures(file);
    const std::int64_t frames = static_cast<std::int64_t>(pictures.size() / size);
    ASSERT_GE(frames, 70);
    auto frameTime = [&](std::int64_t k) {
      return (k * 1000000 * c.rateDen + c.rateNum / 2) / c.rateNum;
    };
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    TFileStreamInfo info;
    decoder.GetFileStreamInfo(info);
    EXPECT_EQ(info.Duration, frameTime(frames));
    TVideoStreamInfo video;
    decoder.GetVideoStreamInfo(video);
    EXPECT_EQ(video.Duration, frameTime(frames));
    EXPECT_EQ(video.FrameRate.Num * c.rateDen, video.FrameRate.Den * c.rateNum);

    decoder.SetBitsPixel(32);
    vcl::TBitmap bitmap;
    std::int64_t count = 0;
    while (decoder.Decode()) {
      ASSERT_EQ(decoder.FramePTS(), frameTime(count));
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      ASSERT_LT(count, frames);
      ASSERT_TRUE(PictureBytes(bitmap) == pictures.substr(count * size, size)) << "frame " << count;
      ++count;
    }
    EXPECT_EQ(count, frames);

    for (std::int64_t k : {std::int64_t{50}, std::int64_t{7}, frames - 1, std::int64_t{0}}) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(decoder.Seek(0, frameTime(k) - 1)) << decoder.LastMessage();
      do ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
      while (decoder.FramePTS() < frameTime(k) - 1);
      EXPECT_EQ(decoder.FramePTS(), frameTime(k));
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      EXPECT_TRUE(PictureBytes(bitmap) == pictures.substr(k * size, size));
    }
  }
}

// A seek decodes from the key frame before its time, or from the one before that where the time
// falls on a leading picture of the later one, which refers to the frames before it: what it costs
// does not grow with the time. Every frame is sought, from the last to the first, and gives the
// picture the ffmpeg tool decodes for it; the packets handed to the codec for each stay within two
// key-frame distances, besides a first decode of a short stretch from a key frame not gone to
// before. Open groups of pictures in H.264, HEVC and MPEG-2, MPEG-2 in a program stream without
// times, MPEG-4 part 2, MJPEG (every picture a key frame), H.264 cut off mid-way; and H.264 with
// intra refresh, whose pictures are whole only a refresh after its recovery points, so that a
// seek decodes from two of them, one refresh apart.
TEST_F(RawStream, ASeekDecodesFromTheKeyFrameBeforeItsTime) {
  // A first decode from a key frame hands the codec at most this many packets here.
  constexpr int kStretch = 64;
  const struct {
    const char* file;
    int distances;  // of key frames a seek may decode over
  } cases[] = {{"opengop.264", 2}, {"opengop.hevc", 2}, {"rawmpeg2.m2v", 2}, {"notimes.mpg", 2},
               {"raw.m4v", 2},     {"raw.mjpeg", 2},    {"cut.264", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = Fixture(c.file);
    const std::size_t size = 160 * 120 * 4;
    const std::string pictures = AllPictures(file);
    const std::int64_t frames = static_cast<std::int64_t>(pictures.size() / size);
    const int most = c.distances * LongestKeyDistance(file) + kStretch;
    // Decoding from the start costs more for most of the frames.
    ASSERT_GT(frames, most);
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    TVideoStreamInfo video;
    decoder.GetVideoStreamInfo(video);
    auto frameTime = [&](std::int64_t k) {
      return (k * 1000000 * video.FrameRate.Den + video.FrameRate.Num / 2) / video.FrameRate.Num;
    };
    decoder.SetBitsPixel(32);
    vcl::TBitmap bitmap;
    for (std::int64_t k = frames - 1; k >= 0; --k) {
      SCOPED_TRACE(k);
      ASSERT_TRUE(decoder.Seek(0, frameTime(k))) << decoder.LastMessage();
      do ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
      while (decoder.FramePTS() < frameTime(k));
      ASSERT_EQ(decoder.FramePTS(), frameTime(k));
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      ASSERT_TRUE(PictureBytes(bitmap) == pictures.substr(k * size, size));
      EXPECT_LE(decoder.PacketsSent(), most);
    }
  }
}

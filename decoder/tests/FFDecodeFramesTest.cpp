#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "decoder/FFDecode.h"
#include "decoder/FFFormatConverter.h"
#include "decoder/FFLoad.h"
#include "decoder/tests/TestTools.h"

namespace {

class Frames : public DecoderTest {};

// The first picture at or after a time, as the ffmpeg tool converts it.
std::string FfmpegPicture(const std::string& file, std::int64_t time, const char* pixelFormat) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", time / 1e6);
  return RunCommand(std::string("ffmpeg -nostdin -v error -ss ") + seconds + " -i " + Quote(file) +
                    " -frames:v 1 -f rawvideo -pix_fmt " + pixelFormat + " -");
}

// Seek, then decode forward until the picture's time reaches the target.
bool DecodeAt(TFFDecoder& decoder, std::int64_t time) {
  if (!decoder.Seek(0, time)) return false;
  do {
    if (!decoder.Decode()) return false;
  } while (decoder.FramePTS() < time);
  return true;
}

}  // namespace

TEST_F(Frames, EveryPictureIsDeliveredWithItsTime) {
  const char* fixtures[] = {"mpeg4.avi", "h264.mp4",   "mjpeg.mkv",     "mpeg2.ts",
                            "odd.mp4",   "clip10.mp4", "vidéo_日本.avi"};
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    std::string file = Fixture(name);
    int expected =
        std::atoi(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                             "stream=nb_read_frames -of csv=p=0 " +
                             Quote(file))
                      .c_str());
    ASSERT_GT(expected, 0);
    ASSERT_TRUE(decoder.OpenFile(file));
    int count = 0;
    while (decoder.Decode()) {
      ASSERT_EQ(decoder.FramePTS(), count * 40000);
      ASSERT_TRUE(decoder.PictureReady());
      ++count;
    }
    EXPECT_EQ(count, expected);
    EXPECT_EQ(decoder.LastMessage(), "stream eof reached.");
    EXPECT_TRUE(decoder.EndOfStream());
  }
}

// A time is moved onto a stream's ticks and back with the library's own rounding, so a frame is
// at every time that rounds to its stored time: in Matroska, which keeps whole milliseconds,
// frame k of 30 fps (stored at 33, 67, 100 ms) is at k / 30 s and before (k + 1) / 30 s.
TEST_F(Frames, AFrameIsAtTheTimesThatRoundToItsStoredTime) {
  const AVRational us{1, 1000000};
  const AVRational bases[] = {{1, 1000}, {1, 30000},    {1, 15360},     {1, 90000},
                              {1, 25},   {1001, 30000}, {1, 1000000000}};
  for (const AVRational base : bases) {
    SCOPED_TRACE(std::to_string(base.num) + "/" + std::to_string(base.den));
    for (std::int64_t t = 0; t < 100000; ++t) {
      const std::int64_t stored =
          AVUtilLib.av_rescale_q(AVUtilLib.av_rescale_q(t, us, base), base, us);
      ASSERT_EQ(StoredTime(t, {base.num, base.den}), stored) << t;
    }
  }

  ASSERT_TRUE(decoder.OpenFile(Fixture("ms30.mkv")));
  auto nominal = [](int k) { return std::llround(k * 1e6 / 30); };
  for (int k = 0; decoder.Decode(); ++k) {
    ASSERT_EQ(decoder.FrameTimeBase().Den, 1000);
    EXPECT_EQ(decoder.FramePTS(), (nominal(k) + 500) / 1000 * 1000);
    EXPECT_TRUE(FrameReaches(decoder.FramePTS(), nominal(k), decoder.FrameTimeBase())) << k;
    EXPECT_FALSE(FrameReaches(decoder.FramePTS(), nominal(k + 1), decoder.FrameTimeBase())) << k;
  }
}

TEST_F(Frames, EndOfStreamHoldsUntilASeek) {
  ASSERT_TRUE(decoder.OpenFile(Fixture("h264.mp4")));
  while (decoder.Decode()) {
  }
  // The last picture stays stored.
  EXPECT_EQ(decoder.FramePTS(), 3960000);
  EXPECT_TRUE(decoder.PictureReady());
  EXPECT_FALSE(decoder.Decode());
  EXPECT_EQ(decoder.LastMessage(), "stream eof reached.");
  EXPECT_EQ(decoder.FramePTS(), 3960000);
  ASSERT_TRUE(decoder.Seek(0, 0));
  EXPECT_FALSE(decoder.EndOfStream());
  ASSERT_TRUE(decoder.Decode());
  EXPECT_EQ(decoder.FramePTS(), 0);
  // A negative time counts as the start.
  ASSERT_TRUE(decoder.Seek(0, -5000000));
  ASSERT_TRUE(decoder.Decode());
  EXPECT_EQ(decoder.FramePTS(), 0);
}

// Large pictures take the buffers of the decoder's own pool, shared by the codec's threads and
// laid out on large-page bounds; the pictures are the ffmpeg tool's, also those other pictures
// refer to, in every layout the codecs give, and a picture kept outlives its decoder.
TEST_F(Frames, LargePicturesFromTheSharedPoolMatchTheFfmpegTool) {
  TTempFolder folder;
  const std::string source = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 8 ";
  const struct {
    const char* name;
    std::string encoding;
  } clips[] = {
      {"h264.mp4", "-c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p"},
      {"hevc10.mkv",
       "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params "
       "log-level=error:bframes=2"},
      {"vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv444p"},
      {"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj422p"},
      {"mpeg2.ts", "-c:v mpeg2video -bf 2"},
  };
  constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;
  const std::size_t pictureSize = 1920 * 1080 * 4;
  decoder.SetBitsPixel(32);
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.name);
    const std::string file = folder / clip.name;
    ASSERT_TRUE(MakeClip(file, source + clip.encoding));
    const std::string expected = FfmpegFirstPicture(file, "bgra", "", 8);
    ASSERT_EQ(expected.size(), 8 * pictureSize);
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    vcl::TBitmap bitmap;
    for (std::size_t i = 0; i < 8; ++i) {
      ASSERT_TRUE(decoder.Decode()) << i;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(decoder.FramePicture()->data[0]) % largePage, 0u);
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      EXPECT_TRUE(PictureBytes(bitmap) == expected.substr(i * pictureSize, pictureSize)) << i;
    }
  }
  // Kept past the decoder that made it: its buffer stays until the picture lets it go.
  AVFrame* kept = nullptr;
  {
    TFFDecoder other;
    ASSERT_TRUE(other.OpenFile(folder / "h264.mp4"));
    ASSERT_TRUE(other.Decode());
    kept = AVUtilLib.av_frame_clone(other.FramePicture());
    ASSERT_NE(kept, nullptr);
  }
  TFormatConverter converter;
  converter.SetBitsPixel(32);
  vcl::TBitmap bitmap;
  ASSERT_TRUE(converter.ConvertPicture(*kept, {}, bitmap));
  AVUtilLib.av_frame_free(&kept);
  EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(folder / "h264.mp4", "bgra"));
}

// The first picture after the open stands for a seek to the start: that seek gives the same
// picture, and the decoder goes on from it as it would from the open, times included. Also in a
// program stream whose first I- and P-pictures carry no stamp, and in Matroska cut after a key
// frame, whose frames before the cut have no time and lie in a cluster its cues leave out.
TEST_F(Frames, TheFirstPictureIsWhatASeekToTheStartGives) {
  decoder.SetBitsPixel(32);
  auto next = [&](int count) {
    std::string pictures;
    vcl::TBitmap bitmap;
    for (int i = 0; i < count; ++i) {
      if (!decoder.Decode() || !decoder.CopyFrameToBitmap(bitmap)) return std::string("none");
      pictures += std::to_string(decoder.FramePTS()) + ":" + PictureBytes(bitmap);
    }
    return pictures;
  };
  for (const char* name : {"h264.mp4", "opengop.mp4", "opengop.mkv", "gop30.webm", "mpeg2.ts",
                           "gop30.ts", "mpeg4.avi", "vidéo_日本.avi", "ffdvd.vob", "cut.mkv"}) {
    SCOPED_TRACE(name);
    const std::string file = Fixture(name);
    ASSERT_TRUE(decoder.OpenFile(file));
    EXPECT_FALSE(decoder.AtFirstPicture());
    const std::string opened = next(1);
    EXPECT_TRUE(decoder.AtFirstPicture());
    const std::string then = next(5);
    EXPECT_FALSE(decoder.AtFirstPicture());
    ASSERT_TRUE(decoder.OpenFile(file));
    next(1);
    ASSERT_TRUE(decoder.Seek(0, 0));
    EXPECT_TRUE(next(1) == opened);
    EXPECT_FALSE(decoder.AtFirstPicture());  // after a seek it is no longer the open's
    EXPECT_TRUE(next(5) == then);
    ASSERT_TRUE(decoder.OpenFile(file));
    ASSERT_TRUE(decoder.DecodeToward(0));
    EXPECT_FALSE(decoder.AtFirstPicture());  // decoding toward a time may jump and leave out
  }
  // A picture file does not seek back to its picture.
  ASSERT_TRUE(decoder.OpenFile(Fixture("still.png")));
  ASSERT_TRUE(decoder.Decode());
  EXPECT_FALSE(decoder.AtFirstPicture());
}

TEST_F(Frames, SeekAndConvertMatchTheFfmpegTool) {
  struct {
    const char* file;
    std::int64_t time;
  } cases[] = {
      {"mpeg4.avi", 0},       {"mpeg4.avi", 1000000},      {"mpeg4.avi", 2520000},
      {"mpeg4.avi", 3900000},  // inside the last group of pictures
      {"h264.mp4", 1200000},  {"h264.mp4", 3960000},       {"clip10.mp4", 7320000},
      {"mjpeg.mkv", 1500000}, {"mpeg2.ts", 600000},        {"mpeg2.ts", 2920000},
      {"odd.mp4", 1040000},   {"vidéo_日本.avi", 2000000},
  };
  decoder.SetBitsPixel(32);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.time));
    std::string file = Fixture(c.file);
    ASSERT_TRUE(decoder.OpenFile(file));
    ASSERT_TRUE(DecodeAt(decoder, c.time)) << decoder.LastMessage();
    EXPECT_EQ(decoder.FramePTS(), (c.time + 39999) / 40000 * 40000);
    vcl::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    EXPECT_EQ(bitmap.PixelFormat(), vcl::TPixelFormat::pf32bit);
    EXPECT_EQ(bitmap.Width(), decoder.FrameWidth());
    std::string expected = FfmpegPicture(file, c.time, "bgra");
    ASSERT_EQ(expected.size(), 4u * bitmap.Width() * bitmap.Height());
    EXPECT_TRUE(PictureBytes(bitmap) == expected);
  }
}

// A seek lands where the container marks a key frame, and a mark does not make a whole picture:
// H.264 intra refresh (recovery points marked key, in Matroska and MP4), MPEG-4 B-frames in AVI
// (the key frame stored at the time of the B-frames shown before it), an AVI index that marks
// every frame. The picture at each time is the one decoding every frame gives, also where the
// seek lands in the last stretch, which gives no picture of its own before the end.
TEST_F(Frames, SeeksLandOnWholePicturesAtOrBeforeTheirTime) {
  const struct {
    const char* file;
    std::int64_t time;
  } cases[] = {
      {"irefresh.mkv", 2345678},   {"irefresh.mkv", 15000000}, {"irefresh.mp4", 10000000},
      {"bgop.avi", 1000000},       {"bgop.avi", 5000000},      {"bgopallkey.avi", 3000000},
      {"bgopallkey.avi", 7000000}, {"irefresh.mkv", 19900000}, {"irefresh.mp4", 19900000},
  };
  decoder.SetBitsPixel(32);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.time));
    const std::string file = Fixture(c.file);
    ASSERT_TRUE(decoder.OpenFile(file));
    EXPECT_TRUE(DecodeAt(decoder, c.time)) << decoder.LastMessage();
    EXPECT_EQ(decoder.FramePTS(), (c.time + 39999) / 40000 * 40000);
    vcl::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    char select[64];
    std::snprintf(select, sizeof select, "'select=gte(t\\,%.6f)'", c.time / 1e6);
    EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(file, "bgra", select));
  }
}

// A damaged key picture is concealed from the picture before it, as decoding every frame conceals
// it. A seek into its stretch does not land on the concealed picture: it decodes from the key frame
// before, so the picture at each time is the one decoding every frame gives. On one thread each:
// the codec's threads conceal differently from run to run.
TEST_F(Frames, ASeekIntoADamagedKeyFramesStretchDecodesFromTheOneBefore) {
  const std::string file = Fixture("damagedkey.mp4");
  decoder.SetBitsPixel(32);
  decoder.SetCodecThreads(1);
  ASSERT_TRUE(decoder.OpenFile(file));
  for (const std::int64_t time : {2000000, 2400000}) {
    SCOPED_TRACE(time);
    ASSERT_TRUE(DecodeAt(decoder, time)) << decoder.LastMessage();
    EXPECT_EQ(decoder.FramePTS(), time);
    vcl::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    char select[64];
    std::snprintf(select, sizeof select, "'select=gte(t\\,%.6f)'", time / 1e6);
    EXPECT_TRUE(PictureBytes(bitmap) ==
                RunCommand("ffmpeg -nostdin -v quiet -threads 1 -i " + Quote(file) + " -vf " +
                           select + " -frames:v 1 -f rawvideo -pix_fmt bgra -"));
  }
}

// A recording whose clock wraps 58.8 s in starts at -58.8 s, where the demuxer unwraps its stamps
// from: a seek to a time before the wrap, at it or after it, forwards and backwards, looks for the
// key frame before that time on the same line, so reaching the picture costs a stretch or two
// between key frames (1 s), not the way from the start, and gives the picture decoding every
// frame gives.
TEST_F(Frames, SeeksAcrossAClockWrapDecodeFromTheKeyFrameBeforeTheirTime) {
  const std::string file = Fixture("wrap60.ts");
  ASSERT_LT(Microseconds(Probe("-show_entries format=start_time", file)["start_time"]), -58000000);
  decoder.SetBitsPixel(32);
  decoder.SetCodecThreads(1);  // no packets held by the codec's threads in the count
  ASSERT_TRUE(decoder.OpenFile(file));
  for (const std::int64_t time :
       {30000000, 57000000, 58800000, 60000000, 119000000, 5000000, 12000000}) {
    SCOPED_TRACE(time);
    ASSERT_TRUE(DecodeAt(decoder, time)) << decoder.LastMessage();
    EXPECT_EQ(decoder.FramePTS(), time);
    // The key frame before the time lies up to 25 frames back, and the search of a transport
    // stream may land a stretch or two before it.
    EXPECT_LE(decoder.PacketsSent(), 3 * 25);
    vcl::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    char select[64];
    std::snprintf(select, sizeof select, "'select=gte(t\\,%.6f)'", time / 1e6);
    EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(file, "bgra", select));
  }
}

// Intra refresh with the encoder's default preset (B-frames in a pyramid) at refresh periods of
// 1, 2 and 10 s: a seek lands where decodes from two recovery points agree, or a little after a
// decode found whole by the seek before, so the picture is the one decoding every frame gives, and
// reaching it costs a few periods, not the way from the start.
TEST_F(Frames, IntraRefreshSeeksAreExactAndDecodeAFewPeriods) {
  decoder.SetBitsPixel(32);
  for (const int period : {25, 50, 250}) {
    const double seconds = period * 8 / 25 + 16;  // the clip's length
    const std::int64_t times[] = {std::llround(seconds * 0.55e6),
                                  std::llround(seconds * 0.55e6) + 360000,
                                  std::llround(seconds * 1e6) - 500000};
    for (const char* container : {".ts", ".mp4", ".mkv"}) {
      const std::string file = Fixture("irefresh" + std::to_string(period) + container);
      ASSERT_TRUE(decoder.OpenFile(file));
      for (const std::int64_t time : times) {
        SCOPED_TRACE(file + " at " + std::to_string(time));
        EXPECT_TRUE(DecodeAt(decoder, time)) << decoder.LastMessage();
        EXPECT_EQ(decoder.FramePTS(), (time + 39999) / 40000 * 40000);
        // Two or three decodes of a few periods, the seek's own landing and the codec's threads.
        EXPECT_LE(decoder.PacketsSent(), 8 * period + 150);
        vcl::TBitmap bitmap;
        ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
        char select[64];
        std::snprintf(select, sizeof select, "'select=gte(t\\,%.6f)'", time / 1e6);
        EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(file, "bgra", select));
      }
    }
  }
}

// A recording of intra refresh cut mid-stream starts at a recovery point, without a key frame:
// decoding from its start, the codec holds back the pictures before the refresh is done, as the
// ffmpeg tool does, also after a seek into it showed them to judge where it landed.
TEST_F(Frames, FromTheStartOfACutIntraRefreshClipTheCodecHoldsBackAfterASeek) {
  TTempFolder folder;
  const std::string file = folder / "cut.ts";
  ASSERT_TRUE(MakeClip(file, "-ss 9 -i " + Quote(Fixture("irefresh50.mkv")) + " -c copy"));
  const std::string first = FfmpegFirstPicture(file, "bgra");
  decoder.SetBitsPixel(32);
  ASSERT_TRUE(decoder.OpenFile(file));
  ASSERT_TRUE(DecodeAt(decoder, 8000000)) << decoder.LastMessage();
  ASSERT_TRUE(decoder.Seek(0, 0));
  ASSERT_TRUE(decoder.Decode());
  vcl::TBitmap bitmap;
  ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
  EXPECT_TRUE(PictureBytes(bitmap) == first);
}

// Toward a far time the decoder jumps to the key frame its index shows and leaves out the frames
// nothing refers to, and still lands on the picture decoding every frame gives. An index that
// counts every frame as a key frame leads a jump into a group of pictures, or past the last key
// frame (the decoder then gives nothing before the end): decoding goes on from the start.
TEST_F(Frames, DecodingTowardATimeJumpsAndLeavesOutWhatNothingNeeds) {
  const struct {
    const char* file;
    int most;  // decodes to reach 4.5 s from the first picture; 135 frames lie between
  } cases[] = {{"gop30.mp4", 16}, {"gop30.ts", 120}, {"gop30allkey.mp4", 135}};
  decoder.SetBitsPixel(32);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = Fixture(c.file);
    ASSERT_TRUE(decoder.OpenFile(file));
    ASSERT_TRUE(decoder.Decode());
    int decodes = 0;
    while (decoder.FramePTS() < 4500000) {
      ASSERT_TRUE(decoder.DecodeToward(4500000)) << decoder.LastMessage();
      ++decodes;
    }
    EXPECT_LE(decodes, c.most);
    EXPECT_EQ(decoder.FramePTS(), 4500000);
    vcl::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(file, "bgra", "'select=gte(t\\,4.5)'"));
    // Plain decoding leaves nothing out, also back before that time: frames follow one by one.
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(decoder.FramePTS(), 4533333);
    ASSERT_TRUE(decoder.Seek(0, 0));
    for (std::int64_t frame : {0, 33333, 66667, 100000}) {
      ASSERT_TRUE(decoder.Decode());
      EXPECT_EQ(decoder.FramePTS(), frame);
    }
  }
}

TEST_F(Frames, EveryDepthHasTheLayoutOfItsPixelFormat) {
  struct {
    int bits;
    vcl::TPixelFormat format;
    const char* ffmpegFormat;
  } cases[] = {
      {24, vcl::TPixelFormat::pf24bit, "bgr24"},
      {16, vcl::TPixelFormat::pf16bit, "rgb565le"},  // blue in the low bits
      {15, vcl::TPixelFormat::pf15bit, "rgb555le"},
      {8, vcl::TPixelFormat::pf8bit, "bgr8"},
      {32, vcl::TPixelFormat::pf32bit, "bgra"},
  };
  // odd.mp4 has an odd width, so the 24-bit rows carry padding.
  for (const char* name : {"mpeg4.avi", "odd.mp4"}) {
    std::string file = Fixture(name);
    ASSERT_TRUE(decoder.OpenFile(file));
    ASSERT_TRUE(DecodeAt(decoder, 1000000));
    vcl::TBitmap reference;
    decoder.SetBitsPixel(32);
    ASSERT_TRUE(decoder.CopyFrameToBitmap(reference));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(c.bits) + " bits");
      decoder.SetBitsPixel(c.bits);
      vcl::TBitmap bitmap;
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      EXPECT_EQ(bitmap.PixelFormat(), c.format);
      EXPECT_TRUE(PictureBytes(bitmap) == FfmpegPicture(file, 1000000, c.ffmpegFormat));
      // Read back through the bitmap, the colours stay near the 32-bit ones.
      double redError = 0, blueError = 0;
      for (int y = 0; y < bitmap.Height(); y += 7)
        for (int x = 0; x < bitmap.Width(); x += 7) {
          vcl::TColor a = bitmap.Pixel(x, y), b = reference.Pixel(x, y);
          redError += std::abs(vcl::GetRValue(a) - vcl::GetRValue(b));
          blueError += std::abs(vcl::GetBValue(a) - vcl::GetBValue(b));
        }
      double samples = std::ceil(bitmap.Height() / 7.0) * std::ceil(bitmap.Width() / 7.0);
      EXPECT_LT(redError / samples, 40);
      EXPECT_LT(blueError / samples, 50);
    }
  }
}

// Every depth converts by the picture's colour matrix and range and turns as the display matrix
// says, as the ffmpeg tool does.
TEST_F(Frames, TaggedAndTurnedClipsMatchTheFfmpegTool) {
  struct {
    const char* file;
    int rotation;
    bool defaultColours;  // BT.601 limited range: what untagged video gets too
  } clips[] = {
      {"c709tv.mp4", 0, false},
      {"c709pc.mp4", 0, false},
      {"c601tv.mp4", 0, true},
      {"c601pc.webm", 0, false},
      {"c2020tv.mkv", 0, false},
      {"c2020pc.webm", 0, false},
      // The ffmpeg tool reads the "rotate" tag the muxer turned into a matrix as a turn back.
      {"rotate90.mp4", 270, true},
      {"rotate180.mp4", 180, true},
      {"rotate270.mp4", 90, true},
  };
  struct {
    int bits;
    const char* ffmpegFormat;
  } depths[] = {{32, "bgra"}, {24, "bgr24"}, {16, "rgb565le"}, {15, "rgb555le"}, {8, "bgr8"}};
  for (const auto& clip : clips) {
    std::string file = Fixture(clip.file);
    ASSERT_TRUE(decoder.OpenFile(file)) << clip.file;
    TVideoStreamInfo info;
    decoder.GetVideoStreamInfo(info);
    EXPECT_EQ(info.Rotation, clip.rotation) << clip.file;
    EXPECT_EQ(info.Width, 320) << clip.file;  // the coded size stays as it is
    ASSERT_TRUE(decoder.Decode()) << clip.file;
    const bool across = clip.rotation % 180 != 0;
    for (const auto& depth : depths) {
      // Turning does not depend on the depth: two of them show it.
      if (clip.rotation && depth.bits < 24) continue;
      SCOPED_TRACE(std::string(clip.file) + " at " + std::to_string(depth.bits) + " bits");
      decoder.SetBitsPixel(depth.bits);
      vcl::TBitmap bitmap;
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      EXPECT_EQ(bitmap.Width(), across ? 240 : 320);
      EXPECT_EQ(bitmap.Height(), across ? 320 : 240);
      std::string expected = FfmpegFirstPicture(file, depth.ffmpegFormat);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(PictureBytes(bitmap) == expected);
      if (depth.bits == 32 && !clip.defaultColours) {
        // The tags make a difference: the default conversion gives other bytes.
        EXPECT_FALSE(expected == FfmpegFirstPicture(file, "bgra",
                                                    "setparams=colorspace=unknown:range=unknown"));
      }
    }
  }
}

// Pixels of three bytes (as a 24-bit picture turned after its conversion), 3 wide and 2 high:
// a b c / d e f.
TEST(TurnPlane, TurnsAndMirrorsOfAPackedPicture) {
  const std::string picture =
      "aaabbbcccXX"  // rows padded to 11 bytes
      "dddeeefffXX";
  struct {
    TOrientation orientation;
    int width;  // of the turned picture
    std::string rows;
  } cases[] = {
      {{0}, 3, "aaabbbcccdddeeefff"},
      {{1}, 2, "dddaaaeeebbbfffccc"},  // clockwise: the left column, bottom up, is the top row
      {{2}, 3, "fffeeedddcccbbbaaa"},
      {{3}, 2, "cccfffbbbeeeaaaddd"},
      // Mirrored after the turn.
      {{0, true}, 3, "cccbbbaaafffeeeddd"},
      {{0, false, true}, 3, "dddeeefffaaabbbccc"},
      {{1, true}, 2, "aaadddbbbeeecccfff"},
      {{3, true}, 2, "fffccceeebbbdddaaa"},
  };
  for (const auto& c : cases) {
    std::string turned(c.rows.size(), '.');
    TurnPlane(reinterpret_cast<const std::uint8_t*>(picture.data()), 11, 3, 2, 3, c.orientation,
              reinterpret_cast<std::uint8_t*>(turned.data()), c.width * 3);
    EXPECT_EQ(turned, c.rows) << c.orientation.QuarterTurns << c.orientation.HFlip
                              << c.orientation.VFlip;
  }
}

TEST_F(Frames, ColourDetailsFollowTagChangesWithinTheStream) {
  // BT.709 for a second, then BT.2020.
  std::string file = Fixture("tagchange.ts");
  std::string expected =
      RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) + " -f rawvideo -pix_fmt bgra -");
  const std::size_t pictureSize = 320 * 240 * 4;
  ASSERT_EQ(expected.size(), 50 * pictureSize);
  ASSERT_TRUE(decoder.OpenFile(file));
  decoder.SetBitsPixel(32);
  vcl::TBitmap bitmap;
  std::size_t count = 0;
  while (decoder.Decode()) {
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    ASSERT_TRUE(PictureBytes(bitmap) == expected.substr(count * pictureSize, pictureSize))
        << "picture " << count;
    ++count;
  }
  EXPECT_EQ(count, 50u);
  // Both halves are there and differ in their colours.
  EXPECT_NE(expected.substr(0, pictureSize), expected.substr(25 * pictureSize, pictureSize));
}

// The 8-bit output is dithered with an error that the scaler carries from row to row; each
// picture starts it afresh, so a frame reached after others gives the bytes it gives as the
// first picture converted, the ffmpeg tool's for that frame alone.
TEST_F(Frames, EightBitPicturesDoNotCarryTheDitherOfThePicturesBefore) {
  for (const char* name : {"odd.mp4", "mpeg4.avi"}) {
    SCOPED_TRACE(name);
    const std::string file = Fixture(name);
    ASSERT_TRUE(decoder.OpenFile(file));
    decoder.SetBitsPixel(8);
    vcl::TBitmap bitmap;
    std::string first;
    for (int k = 0; k < 6; ++k) {
      ASSERT_TRUE(decoder.Decode());
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      if (k == 0) first = PictureBytes(bitmap);
    }
    // Frame 5 after five others, then frame 0 again after a seek.
    EXPECT_TRUE(PictureBytes(bitmap) == FfmpegPicture(file, 200000, "bgr8"));
    ASSERT_TRUE(DecodeAt(decoder, 0));
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    EXPECT_TRUE(PictureBytes(bitmap) == first);
    EXPECT_TRUE(first == FfmpegPicture(file, 0, "bgr8"));
  }
}

TEST_F(Frames, DepthSettingIsChecked) {
  decoder.SetBitsPixel(15);
  decoder.SetBitsPixel(15);
  try {
    decoder.SetBitsPixel(12);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid BitsPixel 12");
  }
  ASSERT_TRUE(decoder.OpenFile(Fixture("mpeg4.avi")));
  ASSERT_TRUE(decoder.Decode());
  vcl::TBitmap bitmap;
  ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
  EXPECT_EQ(bitmap.PixelFormat(), vcl::TPixelFormat::pf15bit);
}

TEST_F(Frames, CopyBeforeDecodingLeavesTheBitmap) {
  vcl::TBitmap bitmap(3, 2, vcl::TPixelFormat::pf24bit);
  bitmap.SetPixel(1, 1, vcl::RGB(9, 8, 7));
  EXPECT_FALSE(decoder.CopyFrameToBitmap(bitmap));
  EXPECT_EQ(decoder.LastMessage(), "picture not ready, please decode first");
  ASSERT_TRUE(decoder.OpenFile(Fixture("mpeg4.avi")));
  EXPECT_FALSE(decoder.CopyFrameToBitmap(bitmap));
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Pixel(1, 1), vcl::RGB(9, 8, 7));
}

TEST_F(Frames, PictureSizeFollowsTheStream) {
  // The stream starts at 320x240 and goes on at 160x120.
  ASSERT_TRUE(decoder.OpenFile(Fixture("sizechange.ts")));
  decoder.SetBitsPixel(32);
  std::set<std::pair<int, int>> sizes;
  vcl::TBitmap bitmap;
  while (decoder.Decode()) {
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    ASSERT_EQ(bitmap.Width(), decoder.FrameWidth());
    ASSERT_EQ(bitmap.Height(), decoder.FrameHeight());
    sizes.emplace(bitmap.Width(), bitmap.Height());
  }
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{160, 120}, {320, 240}}));
}

TEST_F(Frames, StillImageDecodesOnceAndCannotBeSought) {
  // Forced as "image2", and probed, which FFmpeg opens as "png_pipe".
  for (const char* format : {"image2", ""}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(decoder.OpenFile(Fixture("still.png"), format));
    ASSERT_TRUE(decoder.Decode());
    std::int64_t position = decoder.FramePos();
    ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
    EXPECT_EQ(decoder.FramePos(), position);
    vcl::TBitmap bitmap;
    decoder.SetBitsPixel(32);
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(Fixture("still.png"), "bgra"));
    EXPECT_FALSE(decoder.CanSeek());
    EXPECT_EQ(decoder.LastMessage(), "\"image2\" format cannot to be seeked.");
    EXPECT_FALSE(decoder.Seek(0, 0));
  }
  EXPECT_STREQ(decoder.FormatContext()->iformat->name, "png_pipe");
}

// Several pictures in one file (as the library reads them, "png_pipe" and the like) are
// delivered one by one, and the stream ends after the last.
TEST_F(Frames, FileOfSeveralPicturesEndsAfterThem) {
  TTempFolder folder;
  struct {
    std::string extension, format;
  } cases[] = {{"png", "png_pipe"}, {"ppm", "ppm_pipe"}, {"jpg", "jpeg_pipe"}};
  for (const auto& [extension, format] : cases) {
    SCOPED_TRACE(extension);
    std::string pictures;
    for (int i = 0; i < 3; ++i) {
      const std::string one = folder / ("one." + extension);
      ASSERT_TRUE(MakeClip(one, "-f lavfi -i testsrc2=size=96x64:rate=25 -vf trim=start_frame=" +
                                    std::to_string(5 * i) + " -frames:v 1"));
      std::ifstream in(one, std::ios::binary);
      pictures.append(std::istreambuf_iterator<char>(in), {});
    }
    // No extension: the library tells the format from the bytes.
    const std::string file = folder / ("three_" + extension);
    std::ofstream(file, std::ios::binary) << pictures;
    const std::string expected = FfmpegFirstPicture(file, "bgra", "", 10);
    const std::size_t pictureSize = 96 * 64 * 4;
    ASSERT_EQ(expected.size(), 3 * pictureSize);
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    EXPECT_EQ(decoder.FormatContext()->iformat->name, format);
    decoder.SetBitsPixel(32);
    vcl::TBitmap bitmap;
    std::size_t count = 0;
    while (decoder.Decode()) {
      ASSERT_LT(count, 3u) << "pictures go on";
      EXPECT_EQ(decoder.FramePTS(), static_cast<std::int64_t>(count) * 40000);  // at 25 a second
      ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
      EXPECT_TRUE(PictureBytes(bitmap) == expected.substr(count * pictureSize, pictureSize))
          << "picture " << count;
      ++count;
    }
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(decoder.LastMessage(), "stream eof reached.");
    EXPECT_FALSE(decoder.Decode());
  }
}

// A picture file whose second picture is cut off is no single still picture: its one whole
// picture comes once, then the end.
TEST_F(Frames, FileWithACutOffPictureEndsAfterTheWholeOne) {
  TTempFolder folder;
  for (const char* extension : {"png", "ppm"}) {
    SCOPED_TRACE(extension);
    const std::string one = folder / (std::string("one.") + extension);
    ASSERT_TRUE(MakeClip(one, "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 1"));
    std::ifstream in(one, std::ios::binary);
    const std::string picture{std::istreambuf_iterator<char>(in), {}};
    const std::string file = folder / (std::string("cut.") + extension);
    std::ofstream(file, std::ios::binary) << picture << picture.substr(0, picture.size() / 2);
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    decoder.SetBitsPixel(32);
    ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
    vcl::TBitmap bitmap;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
    EXPECT_TRUE(PictureBytes(bitmap) == FfmpegFirstPicture(one, "bgra"));
    for (int again = 0; again < 2; ++again) {
      EXPECT_FALSE(decoder.Decode());
      EXPECT_EQ(decoder.LastMessage(), "stream eof reached.");
    }
  }
}

// A block device that holds a video's bytes is sized and sought as the same bytes in a file.
TEST_F(Frames, BlockDeviceSeeksAsItsFile) {
  TTempFolder folder;
  const std::string file = folder / "clip.mp4";
  ASSERT_TRUE(MakeClip(file,
                       "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 "
                       "-preset ultrafast -g 10 -pix_fmt yuv420p"));
  // The device holds whole sectors.
  std::filesystem::resize_file(file, (std::filesystem::file_size(file) + 511) / 512 * 512);
  std::string device = RunCommand("losetup --find --show --read-only " + Quote(file) + " 2>&1");
  if (device.rfind("/dev/", 0) != 0) GTEST_SKIP() << "no loop device to attach: " << device;
  device.erase(device.find_last_not_of('\n') + 1);
  struct TDetach {
    std::string device;
    ~TDetach() { RunCommand("losetup -d " + Quote(device)); }
  } detach{device};

  decoder.SetBitsPixel(32);
  vcl::TBitmap fromFile, fromDevice;
  ASSERT_TRUE(decoder.OpenFile(file));
  ASSERT_TRUE(DecodeAt(decoder, 1000000)) << decoder.LastMessage();
  ASSERT_TRUE(decoder.CopyFrameToBitmap(fromFile));
  const std::int64_t size = decoder.FileSize();
  ASSERT_TRUE(decoder.OpenFile(device)) << decoder.LastMessage();
  EXPECT_EQ(decoder.FileSize(), size);
  ASSERT_TRUE(DecodeAt(decoder, 1000000)) << decoder.LastMessage();
  EXPECT_EQ(decoder.FramePTS(), 1000000);
  ASSERT_TRUE(decoder.CopyFrameToBitmap(fromDevice));
  EXPECT_TRUE(PictureBytes(fromDevice) == PictureBytes(fromFile));
  decoder.CloseFile();
}

TEST_F(Frames, ByteSeeks) {
  // MP4 has no byte seeking.
  ASSERT_TRUE(decoder.OpenFile(Fixture("h264.mp4")));
  EXPECT_FALSE(decoder.Seek(sfByte, 1000));
  EXPECT_EQ(decoder.LastMessage(), "could not seek to position 1000 bytes");
  ASSERT_TRUE(decoder.OpenFile(Fixture("mpeg2.ts")));
  ASSERT_TRUE(decoder.Seek(sfByte, decoder.FileSize() / 2));
  ASSERT_TRUE(decoder.Decode());
  EXPECT_GT(decoder.FramePTS(), 0);
  EXPECT_GE(decoder.FramePos(), decoder.FileSize() / 2);
}

TEST_F(Frames, NothingToDecodeWithoutAFile) {
  EXPECT_FALSE(decoder.Decode());
  EXPECT_EQ(decoder.LastMessage(), "file not loaded.");
  EXPECT_FALSE(decoder.Seek(0, 1000));
  EXPECT_EQ(decoder.LastMessage(), "file not loaded.");
}

namespace {

// A line of the codec library's log as the codec that found no memory writes it.
void LogAs(void* context, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogCallback(context, level, format, arguments);
  va_end(arguments);
}

}  // namespace

// A codec may find no memory for tables of its own and say so only in its log, then fail every
// later picture as broken. Its error line fails the decode as short of memory, every decode until
// a seek: the picture sought then is the ffmpeg tool's. The same line from a codec context not the
// decoder's, or below the error level, changes nothing.
TEST_F(Frames, ACodecThatLogsNoMemoryFailsUntilASeek) {
  const std::string file = Fixture("h264.mp4");
  ASSERT_TRUE(decoder.OpenFile(file));
  decoder.SetBitsPixel(32);
  ASSERT_TRUE(decoder.Decode());
  AVCodecContext* other = AVCodecLib.avcodec_alloc_context3(nullptr);
  ASSERT_NE(other, nullptr);
  LogAs(other, AV_LOG_ERROR, "Could not allocate memory\n");
  AVCodecLib.avcodec_free_context(&other);
  LogAs(decoder.VideoCodecContext(), AV_LOG_WARNING, "Cannot allocate memory for %s\n", "hints");
  ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
  EXPECT_EQ(decoder.FramePTS(), 40000);

  LogAs(decoder.VideoCodecContext(), AV_LOG_ERROR, "Could not allocate memory\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(decoder.Decode());
    EXPECT_EQ(decoder.LastMessage(), AVErrorMessage("decode", AVERROR(ENOMEM)));
  }
  ASSERT_TRUE(DecodeAt(decoder, 1200000)) << decoder.LastMessage();
  EXPECT_EQ(decoder.FramePTS(), 1200000);
  vcl::TBitmap bitmap;
  ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap));
  EXPECT_TRUE(PictureBytes(bitmap) == FfmpegPicture(file, 1200000, "bgra"));
}

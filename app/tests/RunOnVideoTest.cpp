// The run over a real fixture: the real decoder, the player's SeekTo and the writers. Each
// picture is compared with the frame the ffmpeg CLI takes at the same second.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "app/FFVideoDecoder.h"
#include "app/run/PictureSaver.h"
#include "app/run/RunPlayer.h"
#include "app/tests/RunFakes.h"
#include "app/tests/TestIO.h"
#include "decoder/FFLoad.h"

namespace {

namespace fs = std::filesystem;

// The frame at a time as ffmpeg gives it, blue-green-red rows without padding.
std::string FfmpegFrame(const fs::path& video, int seconds) {
  static std::map<std::pair<std::string, int>, std::string> cache;
  std::string& frame = cache[{video.filename().string(), seconds}];
  if (frame.empty())
    frame = Capture("ffmpeg -nostdin -loglevel error -ss " + std::to_string(seconds) + " -i '" +
                    video.string() + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
  return frame;
}

// Any picture file the ffmpeg CLI reads, as blue-green-red rows.
std::string DecodedPicture(const fs::path& file) {
  return Capture("ffmpeg -nostdin -loglevel error -i '" + file.string() +
                 "' -f rawvideo -pix_fmt bgr24 -");
}

std::string RowsOf(const vcl::TBitmap& b) {
  std::string rows;
  for (int y = 0; y < b.Height(); ++y)
    rows.append(reinterpret_cast<const char*>(b.ScanLine(y)), std::size_t(b.Width()) * 3);
  return rows;
}

// Keeps each saved picture's rows besides writing it.
class TKeepingSaver : public TRunSaver {
 public:
  explicit TKeepingSaver(TRunSaver& inner) : inner_(inner) {}
  vcl::TBitmap& Picture() override { return inner_.Picture(); }
  void Save(const std::string& fileName, const std::string& extension) override {
    kept.push_back(RowsOf(Picture()));
    inner_.Save(fileName, extension);
  }
  std::vector<std::string> kept;

 private:
  TRunSaver& inner_;
};

// Every frame of a video as the ffmpeg CLI decodes it, with its time in microseconds from the
// stream's start (the decoder's frame time).
struct TFfmpegFrames {
  std::vector<std::int64_t> times;
  std::vector<bool> keys;  // the key frames
  std::vector<std::string> pictures;
  TTimeBase base;                     // the one the container stores the times in
  int Chosen(std::int64_t t) const {  // the first frame that reaches t, else the last
    for (std::size_t k = 0; k < times.size(); ++k)
      if (FrameReaches(times[k], t, base)) return static_cast<int>(k);
    return static_cast<int>(times.size()) - 1;
  }
};

// Picture i of a run is the frame the stepping rule picks for its time.
void ExpectChosenFrames(const std::vector<std::string>& pictures, const TFfmpegFrames& frames,
                        const TRunSettings& run) {
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const int chosen = frames.Chosen(PictureTime(run, static_cast<int>(i)));
    EXPECT_TRUE(pictures[i] == frames.pictures[chosen])
        << "picture " << i << " is not frame " << chosen;
  }
}

// The time of every frame as ffprobe reads it from the container, in microseconds from the
// stream's start; the stream's time base and which frames are key frames too where asked. Frames
// without a time before the first with one (a file cut after a key frame keeps the frames between
// them before its start) are never shown: kNoTimeStamp, which no time reaches.
std::vector<std::int64_t> FrameTimes(const fs::path& video, TTimeBase* base = nullptr,
                                     std::vector<bool>* keys = nullptr) {
  const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries ";
  std::istringstream stream(
      Capture(probe + "stream=time_base,start_pts -of csv=p=0 '" + video.string() + "'"));
  std::int64_t num = 0, den = 1, start = 0;
  char slash, comma;
  stream >> num >> slash >> den >> comma >> start;
  if (base) *base = {num, den};
  std::vector<std::int64_t> times;
  std::istringstream stamps(Capture(probe + "frame=key_frame,best_effort_timestamp -of csv=p=0 '" +
                                    video.string() + "'"));
  for (std::string line; std::getline(stamps, line);) {
    if (line.empty() || line[0] == ',') continue;
    // The key flag, then the time.
    if (keys) keys->push_back(line[0] == '1');
    line.erase(0, line.find(',') + 1);
    if (line.rfind("N/A", 0) == 0) {  // drained at the end without a time: one frame on
      const std::size_t n = times.size();
      if (n == 0 || times[n - 1] == kNoTimeStamp)
        times.push_back(kNoTimeStamp);
      else if (n < 2 || times[n - 2] == kNoTimeStamp)
        times.push_back(n < 2 ? 0 : times[n - 1]);
      else
        times.push_back(2 * times[n - 1] - times[n - 2]);
      continue;
    }
    const std::int64_t ticks = std::stoll(line) - start;
    times.push_back((ticks * 1000000 * num + den / 2) / den);
  }
  return times;
}

// Every frame decoded from the start; the pictures of those before frame firstKept are left
// empty, so a long clip's end costs no memory for its start.
TFfmpegFrames AllFrames(const fs::path& video, std::size_t frameBytes, std::size_t firstKept = 0) {
  TFfmpegFrames frames;
  frames.times = FrameTimes(video, &frames.base, &frames.keys);
  const std::string select =
      firstKept > 0 ? " -vf select='gte(n\\," + std::to_string(firstKept) + ")'" : "";
  const std::string all = Capture("ffmpeg -nostdin -loglevel error -i '" + video.string() + "'" +
                                  select + " -vsync passthrough -f rawvideo -pix_fmt bgr24 -");
  frames.pictures.resize(firstKept);
  for (std::size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
    frames.pictures.push_back(all.substr(at, frameBytes));
  return frames;
}

// Counts the packets every decoder of the process hands its codec while it lives.
class TPacketCount {
 public:
  TPacketCount() : real_(AVCodecLib.avcodec_send_packet) {
    real = real_;
    count = 0;
    AVCodecLib.avcodec_send_packet = Send;
  }
  ~TPacketCount() { AVCodecLib.avcodec_send_packet = real_; }
  TPacketCount(const TPacketCount&) = delete;
  TPacketCount& operator=(const TPacketCount&) = delete;
  // The packets since the last call.
  int Take() { return count.exchange(0); }

 private:
  using TSend = decltype(AVCodecLib.avcodec_send_packet);
  static int Send(AVCodecContext* codec, const AVPacket* packet) {
    if (packet) ++count;
    return real(codec, packet);
  }
  static inline std::atomic<int> count{0};
  static inline TSend real = nullptr;
  TSend real_;
};

// The player as the run sees it, counting the run's seeks.
class TCountingSource : public TPlayerRunSource {
 public:
  using TPlayerRunSource::TPlayerRunSource;
  bool SeekTo(std::int64_t t) override {
    ++seeks;
    return TPlayerRunSource::SeekTo(t);
  }
  int seeks = 0;
};

class RunOnVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("runvideo_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Open("clip10.mp4");
  }
  void Open(const std::string& fixture) {
    video_ = dir_ / fixture;
    if (!fs::exists(video_)) fs::copy_file(fs::path(STILLEX_FIXTURE_DIR) / fixture, video_);
    player_.AppFolder = dir_.string() + "/";
    ASSERT_EQ(player_.OpenVideo(video_.string()), TOpenResult::Opened);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The pictures of a run, so the next one is not asked about overwriting them.
  void RemovePictures() {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().extension() == ".jpg") fs::remove(e.path());
  }

  TRunResult Run(double ips, std::int64_t start, std::int64_t end, TRunSaver& saver) {
    settings_.VideoPath = video_.string();
    settings_.Ips = ips;
    settings_.RangeStart = start;
    settings_.RangeEnd = end;
    settings_.VideoWidth = player_.VideoWidth;
    settings_.VideoHeight = player_.VideoHeight;
    settings_.OutputSize = {player_.VideoWidth, player_.VideoHeight};
    player_.SeekTo(start);  // as the Run button does before the dialog
    TCountingSource source(player_);
    TExtractionRun run(source, saver, prompts_, host_, flags_);
    if (decodeThreads_ >= 0) run.SetDecodeThreads(decodeThreads_);
    const TRunResult result = run.Run(settings_);
    seeks_ = source.seeks;
    return result;
  }

  // A run from start to end (-1: the end of clip), opened anew (a decoder that found the index
  // wrong follows it no more), decoding ahead on that many threads (-1: the run's own choice):
  // each picture is the frame the stepping rule picks.
  TRunResult ExpectChosenFramesOfRun(const char* clip, const TFfmpegFrames& frames, double ips,
                                     std::int64_t start, int threads, std::int64_t end = -1) {
    SCOPED_TRACE(std::string(clip) + " at " + std::to_string(ips) + " from " +
                 std::to_string(start) + ", decoding threads " + std::to_string(threads));
    Open(clip);
    TFakeSaver fake;
    TKeepingSaver keeping(fake);
    RemovePictures();
    decodeThreads_ = threads;
    const TRunResult result = Run(ips, start, end < 0 ? player_.RangeEnd : end, keeping);
    EXPECT_GE(result.ExtractCount, 1);
    EXPECT_EQ(keeping.kept.size(), std::size_t(result.ExtractCount));
    if (keeping.kept.size() == std::size_t(result.ExtractCount))
      ExpectChosenFrames(keeping.kept, frames, settings_);
    return result;
  }

  // The player's seek to t (a marker, a typed start, Set Start) shows the frame the stepping
  // rule picks.
  void ExpectSeekShows(const TFfmpegFrames& frames, std::int64_t t) {
    ASSERT_TRUE(player_.SeekTo(t));
    vcl::TBitmap shown;
    ASSERT_TRUE(player_.VideoDecoder->CopyFrameAs24Bits(shown));
    const int chosen = frames.Chosen(t);
    EXPECT_TRUE(RowsOf(shown) == frames.pictures[chosen]) << "at " << t << " not frame " << chosen;
  }

  fs::path dir_;
  fs::path video_;
  TPlayer player_{std::make_unique<FFVideoDecoder>()};
  pic::TPictureBox view_;
  TPictureIO& io_ = ViewIO(view_);
  TSaveOptions options_;
  TRunSettings settings_;
  TFakePrompts prompts_;
  TFakeHost host_;
  TRunFlags flags_;
  int decodeThreads_ = -1;  // the run's own choice
  int seeks_ = 0;           // of the last run
};

TEST_F(RunOnVideo, OnePerSecondWritesTheFrameOfEachSecondAsJpeg) {
  TPictureSaver saver(io_, options_);
  TKeepingSaver keeping(saver);
  const TRunResult r = Run(1, 0, player_.RangeEnd, keeping);
  EXPECT_EQ(r.ExtractCount, 10);
  EXPECT_EQ(r.Written, 10);
  EXPECT_EQ(r.Failed, 0);
  ASSERT_EQ(keeping.kept.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const fs::path file = dir_ / ("clip100" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string reference = FfmpegFrame(video_, i);
    ASSERT_EQ(reference.size(), 320u * 240 * 3);
    // The picture handed to the writer is the frame itself, pixel for pixel.
    EXPECT_TRUE(keeping.kept[i] == reference) << "picture " << i;
    // The file holds it within JPEG error.
    const std::string decoded = DecodedPicture(file);
    ASSERT_EQ(decoded.size(), reference.size());
    double sum = 0;
    for (std::size_t k = 0; k < decoded.size(); ++k)
      sum += std::abs(int(std::uint8_t(decoded[k])) - int(std::uint8_t(reference[k])));
    EXPECT_LT(sum / decoded.size(), 4.0) << "picture " << i;
  }
  EXPECT_EQ(io_.Params.ExifMake, "Kiv");
  EXPECT_EQ(io_.Params.FileName, (dir_ / "clip1009.jpg").string());
}

TEST_F(RunOnVideo, BmpPicturesArePixelExact) {
  TPictureSaver saver(io_, options_);
  settings_.FormatIndex = 1;
  const TRunResult r = Run(1, 0, 4000000, saver);
  ASSERT_EQ(r.Written, 4);
  for (int i = 0; i < 4; ++i) {
    const fs::path file = dir_ / ("clip10" + std::to_string(i) + ".bmp");  // 4 pictures: 1 digit
    EXPECT_TRUE(DecodedPicture(file) == FfmpegFrame(video_, i)) << file;
  }
  EXPECT_EQ(io_.Params.FileType, 5);
}

// A range shorter than one picture's step still holds the frame at its start: the run writes it,
// and counts the picture it writes as the main window's total does.
TEST_F(RunOnVideo, ARangeShorterThanAStepWritesItsFirstFrame) {
  const struct {
    const char* clip;
    double ips;
    int start;  // seconds
    const char* picture;
  } cases[] = {
      {"half.mp4", 1, 0, "half0.bmp"},          // a half-second clip at one a second
      {"oneframe.mp4", 1, 0, "oneframe0.bmp"},  // a video of one frame
      {"exact30.mp4", 0.5, 1, "exact300.bmp"},  // the last second of 2 s at one in 2 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    Open(c.clip);
    player_.RangeStart = c.start * 1000000;
    player_.UpdateTotals(c.ips);
    EXPECT_EQ(player_.ExtractCount, 1) << "the main window's total";
    TPictureSaver saver(io_, options_);
    settings_.FormatIndex = 1;  // BMP, pixel for pixel
    const TRunResult r = Run(c.ips, player_.RangeStart, player_.RangeEnd, saver);
    EXPECT_EQ(r.ExtractCount, 1);
    EXPECT_EQ(r.Written, 1);
    EXPECT_EQ(r.Failed, 0);
    const fs::path file = dir_ / c.picture;
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(DecodedPicture(file) == FfmpegFrame(video_, c.start));
  }
}

TEST_F(RunOnVideo, TwentyFivePerSecondTakesEveryFrameAndSlowRatesSeek) {
  TFakeSaver saver;
  TKeepingSaver keeping(saver);
  const TRunResult r = Run(25, 2000000, 4000000, keeping);
  ASSERT_EQ(r.Written, 50);
  // Frame 2 s + 1/25 s: the ffmpeg CLI's frame at 2.04 s.
  const std::string reference =
      Capture("ffmpeg -nostdin -loglevel error -i '" + video_.string() +
              "' -vf select='eq(n\\,51)' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
  EXPECT_TRUE(keeping.kept[1] == reference);
  EXPECT_TRUE(keeping.kept[0] == FfmpegFrame(video_, 2));

  keeping.kept.clear();
  RemovePictures();
  const TRunResult slow = Run(0.25, 0, 8000000, keeping);
  ASSERT_EQ(slow.Written, 2);
  EXPECT_TRUE(keeping.kept[1] == FfmpegFrame(video_, 4));
}

// Keeps the time of the frame each saved picture shows.
class TTimeSaver : public TFakeSaver {
 public:
  explicit TTimeSaver(IVideoDecoder& decoder) : decoder_(decoder) {}
  void Save(const std::string& fileName, const std::string& extension) override {
    TFakeSaver::Save(fileName, extension);
    times.push_back(decoder_.FramePTS());
  }
  std::vector<std::int64_t> times;

 private:
  IVideoDecoder& decoder_;
};

// Containers that keep times in whole milliseconds store frame 1 of 30 fps at 33 ms: at the
// video's own rate every frame is still taken once, at half of it every other one, and a range
// or marker at frame k's time starts on frame k, as with the exact times of MP4.
TEST_F(RunOnVideo, EveryContainerTakesEachFrameOnceAtItsOwnRate) {
  decodeThreads_ = 0;  // the saver reads each picture's time off the player's decoder
  const struct {
    const char* clip;
    int num, den;  // frame rate
  } cases[] = {
      {"ms30.mkv", 30, 1},    {"ms24.mkv", 24, 1},       {"ms60.mkv", 60, 1},
      {"ms30.webm", 30, 1},   {"ntsc.mkv", 30000, 1001}, {"ntsc.mp4", 30000, 1001},
      {"exact30.mp4", 30, 1}, {"ms25.mkv", 25, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    Open(c.clip);
    const std::vector<std::int64_t> frames = FrameTimes(video_);
    ASSERT_GT(frames.size(), 13u);
    for (int every : {1, 2}) {
      SCOPED_TRACE("every " + std::to_string(every));
      TTimeSaver saver(*player_.VideoDecoder);
      const TRunResult r = Run(double(c.num) / c.den / every, 0, frames.back(), saver);
      ASSERT_EQ(r.Written, r.ExtractCount);
      EXPECT_GE(r.ExtractCount, (int(frames.size()) - 1) / every);
      std::vector<int> wrong;  // pictures that are not frame i x every
      for (int i = 0; i < r.ExtractCount; ++i)
        if (saver.times[i] != frames[i * every]) wrong.push_back(i);
      EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << r.ExtractCount
                                 << " pictures wrong, the first " << wrong[0];
      for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().extension() == ".jpg") fs::remove(e.path());
    }
    for (int k = 1; k <= 12; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const std::int64_t t = std::llround(k * 1e6 * c.den / c.num);
      ASSERT_TRUE(player_.ApplyRangeTime(true, t));  // a start typed or set at that time
      EXPECT_EQ(player_.VideoDecoder->FramePTS(), frames[k]);
      if (c.den != 1) continue;  // the timeline counts whole frames per second
      const std::int64_t dropped = player_.MarkerReleased(true, player_.MarkerLeftFor(t));
      EXPECT_EQ(dropped, t);
      EXPECT_EQ(player_.VideoDecoder->FramePTS(), frames[k]) << "marker";
    }
  }
}

// Streamed Matroska and WebM state no duration, nor does a recording cut off while it was
// written: each opens with as many frames as ffprobe counts, and a run gives the frames that
// decoding every frame gives, also at a rate that seeks in a file without an index. The live
// WebM's sound goes on 21 ms past its last picture, so it counts the frames that the same
// streams written to a file count.
TEST_F(RunOnVideo, VideosThatStateNoDurationOpenWithTheirFramesAndRun) {
  for (const char* clip : {"streamed.webm", "live.webm", "streamed.mkv", "cutoff.mkv"}) {
    SCOPED_TRACE(clip);
    Open(clip);
    const TFfmpegFrames frames = AllFrames(video_, 320u * 240 * 3);
    ASSERT_EQ(frames.times.size(), frames.pictures.size());
    if (std::string(clip) == "live.webm") {
      const std::int64_t count = player_.PlayState.FrameCount;
      const fs::path twin = dir_ / "twin.webm";
      Capture("ffmpeg -nostdin -loglevel error -i '" + video_.string() + "' -c copy '" +
              twin.string() + "'");
      ASSERT_EQ(player_.OpenVideo(twin.string()), TOpenResult::Opened);
      EXPECT_EQ(count, player_.PlayState.FrameCount);
      Open(clip);
    } else {
      EXPECT_EQ(player_.PlayState.FrameCount, std::int64_t(frames.times.size()));
    }
    for (double ips : {5.0, 0.5}) {
      SCOPED_TRACE(ips);
      TFakeSaver fake;
      TKeepingSaver keeping(fake);
      RemovePictures();
      const TRunResult result = Run(ips, 0, player_.RangeEnd, keeping);
      ASSERT_GE(result.ExtractCount, 1);
      ASSERT_EQ(keeping.kept.size(), std::size_t(result.ExtractCount));
      ExpectChosenFrames(keeping.kept, frames, settings_);
    }
  }
}

// Raw streams have no times: H.264 and HEVC without a container, MPEG-2 as the ffmpeg tool and
// mpeg2enc write it, that in a program stream without times, MPEG-4 part 2 and MJPEG. They open
// with the frames the ffmpeg tool decodes, frame k at k / rate (the stream's own, else 25 per
// second), and the runs and the player's seeks give the frames of decoding every frame. An FLV
// whose header states a day where its packets end after 9 s opens with the packets' 9 s, and a run
// over it writes no more. At slow rates a run over a raw stream seeks to each picture, from the key
// frame before it, as over other files whose key frames it does not know beforehand.
TEST_F(RunOnVideo, RawStreamsAndAHeaderStatingADayGiveTheFramesOfDecodingEveryFrame) {
  const struct {
    const char* clip;
    int rate;
    int frameCount;  // -1: as many as the ffmpeg tool decodes
  } clips[] = {{"raw.264", 30, -1},      {"raw.hevc", 30, -1},  {"novui.hevc", 25, -1},
               {"rawmpeg2.m2v", 25, -1}, {"dvd.m2v", 25, -1},   {"notimes.mpg", 25, -1},
               {"raw.m4v", 25, -1},      {"raw.mjpeg", 25, -1}, {"killed.flv", 25, 226}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.clip);
    Open(c.clip);
    TFfmpegFrames frames = AllFrames(video_, 160u * 120 * 3);
    if (c.frameCount < 0) {  // no times in the stream: frame k at k / rate
      frames.times.clear();
      for (std::size_t k = 0; k < frames.pictures.size(); ++k)
        frames.times.push_back(std::int64_t(k) * 1000000 / c.rate);
    }
    ASSERT_EQ(frames.times.size(), frames.pictures.size());
    EXPECT_EQ(player_.PlayState.FramesPerSecond, c.rate);
    EXPECT_EQ(player_.PlayState.FrameCount,
              c.frameCount < 0 ? std::int64_t(frames.times.size()) : c.frameCount);
    for (double ips : {5.0, 0.5, 0.25}) {
      SCOPED_TRACE(ips);
      TFakeSaver fake;
      TKeepingSaver keeping(fake);
      RemovePictures();
      const TRunResult result = Run(ips, 0, player_.RangeEnd, keeping);
      ASSERT_EQ(result.ExtractCount, static_cast<int>(std::nearbyint(result.RangeSeconds * ips)));
      ASSERT_LE(result.RangeSeconds, 9.1);
      if (c.frameCount < 0) {
        EXPECT_EQ(seeks_ > 0, ips < 0.3);
      }
      ASSERT_EQ(keeping.kept.size(), std::size_t(result.ExtractCount));
      ExpectChosenFrames(keeping.kept, frames, settings_);
    }
    for (std::int64_t t : {2345678, 400000, 3600000, 1}) ExpectSeekShows(frames, t);
  }
}

// An FLV whose header states a duration far from where its packets end (2 s of 9, -5 s, a day),
// and an MP4 whose video starts 0.7 s after the file's start (an empty edit), whose header's
// duration counts from the file's start while the frames count from the video's, open with the
// end of their last picture: the frame count holds every frame the ffmpeg tool decodes, and the
// runs over the whole range and the player's seeks, to the last frame too, give the frames of
// decoding every frame. Where the file lists the key frames, runs at one picture every 3 s and less
// decode forward, as the key frames are known up to where the packets end.
TEST_F(RunOnVideo, AFileStatingAnotherDurationGivesEveryFrame) {
  const struct {
    const char* clip;
    int frameCount;
    bool keyFramesListed;
  } clips[] = {{"understated.flv", 226, false},
               {"negative.flv", 226, false},
               {"sorensonday.flv", 250, true},
               {"late.mp4", 180, true}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.clip);
    Open(c.clip);
    const TFfmpegFrames frames = AllFrames(video_, 160u * 120 * 3);
    ASSERT_EQ(frames.times.size(), frames.pictures.size());
    EXPECT_EQ(player_.PlayState.FrameCount, c.frameCount);
    EXPECT_LT(frames.times.back(), player_.MediaDuration);
    for (double ips : {25.0, 1.0, 0.3, 0.25}) {
      SCOPED_TRACE(ips);
      TFakeSaver fake;
      TKeepingSaver keeping(fake);
      RemovePictures();
      const TRunResult result = Run(ips, 0, player_.RangeEnd, keeping);
      ASSERT_EQ(result.ExtractCount, static_cast<int>(std::nearbyint(result.RangeSeconds * ips)));
      ASSERT_EQ(keeping.kept.size(), std::size_t(result.ExtractCount));
      ExpectChosenFrames(keeping.kept, frames, settings_);
      if (c.keyFramesListed && ips <= 0.3) {
        EXPECT_EQ(seeks_, 0);
      }
    }
    for (std::int64_t t : {player_.MediaDuration - 1, frames.times.back(), std::int64_t{5000000}})
      ExpectSeekShows(frames, t);
  }
}

// A run's rate and range; end -1: the video's end.
struct TRunSpan {
  double ips;
  std::int64_t start, end = -1;
};

// Runs over clips, each run over each clip on each number of decoding threads. Each picture is
// the frame the stepping rule picks, the run writes the count it announced, and some rows check
// the road the runs take too.
struct TRunsOnClips {
  const char* kind;  // names the row's cases
  std::vector<const char*> clips;
  std::size_t frameBytes;  // of the clips' pictures at 24 bits
  // The clips' frames as the ffmpeg CLI decodes them.
  std::size_t fewestFrames, mostFrames;
  std::vector<TRunSpan> runs;
  std::vector<int> threads = {-1};  // decoding ahead; -1: the run's own choice
  int fewestPictures = 1;
  int seeksAtMost = -1;       // -1: any, as the pictures are right on either road
  bool playerSeeks = false;   // the player's seeks to the pictures' times show them too
  std::size_t firstKept = 0;  // the frames before it go unkept (a long clip's start)
  // The codec is handed the frames of the range and at most so many more; -1: not counted.
  int packetsBeyondRange = -1;
};

constexpr std::size_t kAny = SIZE_MAX;

// One picture every 3 s and less, from the start, on the frames just before a key frame and right
// after one.
const std::vector<TRunSpan> kSlowRuns = {
    {0.3, 0}, {0.25, 1234567}, {0.2, 9960000}, {0.3, 20040000}, {0.1, 500000}};

const TRunsOnClips kRunsOnClips[] = {
    // Picture i shows the first frame whose time reaches start + i x round(1 s / rate), or the
    // last frame once the video has ended; above the frame rate frames repeat.
    {.kind = "AboveTheFrameRate",
     .clips = {"clip10.mp4"},
     .frameBytes = 320 * 240 * 3,
     .fewestFrames = 1,
     .mostFrames = kAny,
     .runs = {{30, 0, 1500000}, {50, 2000000, 3000000}}},
    {.kind = "TwentyFivePerSecond",
     .clips = {"clip12fps.mp4", "vfr.mp4"},
     .frameBytes = 320 * 240 * 3,
     .fewestFrames = 1,
     .mostFrames = kAny,
     .runs = {{25, 0}}},
    {.kind = "VariableRate",
     .clips = {"vfr.mp4"},
     .frameBytes = 320 * 240 * 3,
     .fewestFrames = 1,
     .mostFrames = kAny,
     .runs = {{10, 500000, 3000000}}},

    // At low rates the decoder may jump to a key frame on the way and leave out frames that
    // nothing refers to; the pictures stay those of decoding every frame. H.264 with B-frames and
    // a key frame every second, in each container: where the index is missing (Matroska without
    // its cues, a transport stream) or wrong (an MP4 that counts every frame as a key frame, or
    // none but the first); open-GOP HEVC, whose leading pictures are lost to a jump to their key
    // frame; and VP8 whose last frame, one that nothing refers to, stands for the times after it.
    // The starts put pictures just before key frames (MP4 indexes them by decoding time), on
    // leading pictures, and on frames that nothing refers to whose times Matroska rounds down
    // (frames 40, 70 and 130 at 1333, 2333 and 4333 ms): they are at the picture's time, so they
    // are not left out. On the run's thread, and ahead on threads with decoders of their own for
    // the stretches between key frames.
    {.kind = "JumpsToKeyFrames",
     .clips = {"gop30.mp4", "gop30.webm", "gop30nocues.mkv", "gop30.ts", "gop30allkey.mp4",
               "gop30nokey.mp4", "opengop.mp4", "opengop.mkv", "layers.webm"},
     .frameBytes = 242 * 136 * 3,
     .fewestFrames = 50,
     .mostFrames = kAny,
     .runs = {{1, 0}, {0.5, 0}, {2, 0}, {1, 970000}, {2, 1900000}, {0.5, 1234567}, {1, 333333}},
     .threads = {0, 2}},

    // Below one picture every 3 s the run seeks only where the stream's index does not show the
    // key frames (a transport stream's grows as it is read); elsewhere decoding forward costs
    // less, as it jumps to a key frame on the way and decodes no more than a seek would. Matroska
    // reads its cues at the first seek. H.264 with B-frames with a key frame every 10 s and every
    // second, open-GOP HEVC every 10 s; starts on the frames just before a key frame and right
    // after one.
    {.kind = "SlowRatesDecodeForward",
     .clips = {"gop250.mp4", "gop25.mp4"},
     .frameBytes = 160 * 96 * 3,
     .fewestFrames = 1000,
     .mostFrames = kAny,
     .runs = kSlowRuns,
     .threads = {0, 2},
     .fewestPictures = 2,
     .seeksAtMost = 0},
    {.kind = "SlowRatesReadTheCues",
     .clips = {"gop250.mkv", "opengop250.mkv"},
     .frameBytes = 160 * 96 * 3,
     .fewestFrames = 1000,
     .mostFrames = kAny,
     .runs = kSlowRuns,
     .threads = {0, 2},
     .fewestPictures = 2,
     .seeksAtMost = 1},
    {.kind = "SlowRatesInATransportStream",
     .clips = {"gop25.ts"},
     .frameBytes = 160 * 96 * 3,
     .fewestFrames = 1000,
     .mostFrames = kAny,
     .runs = kSlowRuns,
     .threads = {0, 2},
     .fewestPictures = 2},

    // A seek lands where the container marks a key frame, and a mark does not make the pictures
    // whole: H.264 with intra refresh gives pictures only once the refresh begun at its recovery
    // point is done, AVI keeps a key frame at the time of the B-frames shown before it (they need
    // the frames before it), and a broken muxer marks every frame. The runs (the Run button's seek
    // to the start; the slow rates seek from picture to picture) and the player's seeks to the
    // same times give the frames of decoding every frame. Intra refresh with B-frames lands where
    // decodes from two recovery points agree, for the run's seeks and the player's alike.
    {.kind = "IntraRefresh",
     .clips = {"irefresh.mkv", "irefresh.mp4"},
     .frameBytes = 160 * 120 * 3,
     .fewestFrames = 500,
     .mostFrames = 500,
     .runs = {{1, 15000000}, {0.2, 0}, {5, 2345678}},
     .fewestPictures = 4,
     .playerSeeks = true},
    {.kind = "AviBFrames",
     .clips = {"bgop.avi"},
     .frameBytes = 160 * 120 * 3,
     .fewestFrames = 500,
     .mostFrames = 500,
     .runs = {{1, 1000000}, {0.2, 0}},
     .fewestPictures = 4,
     .playerSeeks = true},
    {.kind = "AviEveryFrameMarkedKey",
     .clips = {"bgopallkey.avi"},
     .frameBytes = 160 * 120 * 3,
     .fewestFrames = 500,
     .mostFrames = 500,
     .runs = {{0.2, 2000000}, {1, 1000000}},
     .fewestPictures = 4,
     .playerSeeks = true},
    {.kind = "IntraRefreshWithBFrames",
     .clips = {"irefresh50.mp4"},
     .frameBytes = 320 * 240 * 3,
     .fewestFrames = 800,
     .mostFrames = 800,
     .runs = {{1, 26500000}, {0.2, 9000000}},
     .fewestPictures = 4,
     .playerSeeks = true},

    // A stream copy cut after a key frame keeps the frames from the key frame to the cut before
    // 0: Matroska holds no time for them, and its cues leave them out. They are decoded for the
    // frames that refer to them and never shown, so runs and the player's seeks from 0 to the
    // next key frame start on the frame asked for.
    {.kind = "CutAfterAKeyFrame",
     .clips = {"cut.mkv"},
     .frameBytes = 160 * 120 * 3,
     .fewestFrames = 100,
     .mostFrames = 130,
     .runs = {{30, 0}, {30, 100000, 1600000}, {2, 1400000}, {0.5, 0}},
     .threads = {0, 2},
     .playerSeeks = true},

    // Broadcast and DVD recordings keep no index, and the one the demuxer builds as it reads holds
    // every stamp it read as a key frame, so a jump to one of them lands past its time. Runs near
    // the end of a minute of MPEG-2 give the frames of decoding every frame, and their decoders
    // hand the codec the frames of about the run's range, not every frame from the start: a few
    // groups of 12 before them for the seeks' landings.
    {.kind = "RecordingsWithoutIndex",
     .clips = {"recording.ts", "recording.mpg"},
     .frameBytes = 160 * 96 * 3,
     .fewestFrames = 1500,
     .mostFrames = 1500,
     .runs = {{1, 58000000}, {1, 55000000}, {5, 57000000}, {25, 58500000}, {0.2, 50000000}},
     .threads = {0, 2},
     .firstKept = 45 * 25,
     .packetsBeyondRange = 4 * 12},
};

// One clip of a row, a case of its own.
struct TClipOfRow {
  const TRunsOnClips* row;
  const char* clip;
};

void PrintTo(const TClipOfRow& c, std::ostream* out) {
  *out << c.row->kind << " " << c.clip;
}

std::vector<TClipOfRow> ClipsOfRows() {
  std::vector<TClipOfRow> clips;
  for (const TRunsOnClips& row : kRunsOnClips)
    for (const char* clip : row.clips) clips.push_back({&row, clip});
  return clips;
}

// A case's name from a text: letters and digits, the rest '_'.
std::string CaseName(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

class RunsOverClips : public RunOnVideo, public ::testing::WithParamInterface<TClipOfRow> {};

TEST_P(RunsOverClips, GiveTheFramesOfDecodingEveryFrame) {
  const TRunsOnClips& row = *GetParam().row;
  const char* clip = GetParam().clip;
  TPacketCount packets;
  Open(clip);
  const TFfmpegFrames frames = AllFrames(video_, row.frameBytes, row.firstKept);
  ASSERT_GE(frames.times.size(), row.fewestFrames) << clip;
  ASSERT_LE(frames.times.size(), row.mostFrames) << clip;
  ASSERT_EQ(frames.pictures.size(), frames.times.size()) << clip;
  for (int threads : row.threads) {
    for (const TRunSpan& span : row.runs) {
      SCOPED_TRACE(std::string(clip) + " at " + std::to_string(span.ips) + " from " +
                   std::to_string(span.start) + ", decoding threads " + std::to_string(threads));
      packets.Take();
      const TRunResult r =
          ExpectChosenFramesOfRun(clip, frames, span.ips, span.start, threads, span.end);
      EXPECT_EQ(r.ExtractCount, static_cast<int>(std::nearbyint(r.RangeSeconds * span.ips)));
      EXPECT_EQ(r.Written, r.ExtractCount);
      EXPECT_GE(r.ExtractCount, row.fewestPictures);
      if (row.seeksAtMost >= 0) {
        EXPECT_LE(seeks_, row.seeksAtMost);
      }
      if (row.packetsBeyondRange >= 0) {
        const auto range = std::count_if(frames.times.begin(), frames.times.end(),
                                         [&](std::int64_t t) { return t >= span.start; });
        EXPECT_LE(packets.Take(), range + row.packetsBeyondRange);
      }
      if (row.playerSeeks) {
        // Every picture's time at slow rates, every seventh above one picture a second.
        const int step = span.ips > 1 ? 7 : 1;
        for (int i = 0; i < r.ExtractCount; i += step)
          ExpectSeekShows(frames, PictureTime(settings_, i));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RunOnVideo, RunsOverClips, ::testing::ValuesIn(ClipsOfRows()),
                         [](const ::testing::TestParamInfo<TClipOfRow>& one) {
                           return CaseName(std::string(one.param.row->kind) + "_" + one.param.clip);
                         });

// A stream whose clock wraps (2.3 s in, 3.7 s in the program stream) starts below 0, as the
// demuxer unwraps the stamps from the first one on: the times on both sides of the wrap are one
// line for the player's seeks (their search steps back from key frames shown after the time, down
// to the start, and the check of where they land judges the pictures by their stamps) and for the
// runs, at any rate, from the start, before the key frame before the wrap, between it and the
// wrap, and after the wrap.
TEST_F(RunOnVideo, AStreamWhoseClockWrapsGivesTheFramesOfDecodingEveryFrame) {
  const std::int64_t starts[] = {0, 1000000, 1990000, 2010000, 2250000, 3000000, 4000000};
  for (const char* clip : {"wrap.ts", "wrapmpeg2.ts", "wrapmpeg2.mpg"}) {
    SCOPED_TRACE(clip);
    Open(clip);
    const TFfmpegFrames frames = AllFrames(video_, 320u * 240 * 3);
    ASSERT_GE(frames.times.size(), 150u);
    ASSERT_EQ(frames.times.size(), frames.pictures.size());
    for (std::int64_t t = 0; t < 6000000; t += 370000) ExpectSeekShows(frames, t);
    for (double ips : {0.3, 1.0, 5.0, 25.0})  // 0.3 and below seek to every picture
      for (std::int64_t start : starts)
        ExpectChosenFramesOfRun(clip, frames, ips, start, ips < 5 ? 0 : 2);
  }
}

// Transport streams whose seeks started on a later frame: HEVC with B-frames and sound, as TS and
// m2ts, where the search for a time may land in the group of pictures before the key frame it
// found (decoded without their references, those pictures came out of order and misled the guess
// of the times), and open-GOP x264 and x265 that GStreamer put into TS with the decoding stamps as
// presentation stamps (a key frame is shown two frames after its stamp). Each seek opens the file
// anew, as the codec's guess of the times then starts afresh: the player's seeks to every key
// frame's time and the frame's before it, and every 0.1 s through the sound clip, and runs from
// such times, give the frames of decoding every frame; so do the seeks back to the first frames
// after a seek near the end, as what was decoded before does not change their times.
struct TSeeksInClip {
  const char* clip;
  std::size_t frameBytes;
  std::int64_t every;  // seeks this often besides those at key frames; 0: none
  std::int64_t runs[2];
};

void PrintTo(const TSeeksInClip& c, std::ostream* out) {
  *out << c.clip;
}

const TSeeksInClip kSeeksInTransportStreams[] = {
    {"hevcsound.ts", 160 * 120 * 3, 100000, {16700000, 15960000}},
    {"hevcsound.m2ts", 160 * 120 * 3, 100000, {16700000, 15960000}},
    {"opengop264gst.ts", 320 * 240 * 3, 0, {6000000, 3960000}},
    {"opengophevcgst.ts", 320 * 240 * 3, 0, {6000000, 3960000}}};

class SeeksInTransportStreams : public RunOnVideo,
                                public ::testing::WithParamInterface<TSeeksInClip> {};

TEST_P(SeeksInTransportStreams, StartOnTheFrameOfDecodingEveryFrame) {
  const TSeeksInClip& c = GetParam();
  Open(c.clip);
  const TFfmpegFrames frames = AllFrames(video_, c.frameBytes);
  ASSERT_GE(frames.times.size(), 175u);
  ASSERT_EQ(frames.pictures.size(), frames.times.size());
  ASSERT_EQ(frames.keys.size(), frames.times.size());
  std::vector<std::int64_t> times;
  for (std::size_t k = 1; k < frames.times.size(); ++k)
    if (frames.keys[k]) times.insert(times.end(), {frames.times[k - 1], frames.times[k]});
  ASSERT_GE(times.size(), 6u);
  for (std::int64_t t = c.every; c.every > 0 && t < frames.times.back(); t += c.every)
    times.push_back(t);
  for (std::int64_t t : times) {
    Open(c.clip);
    ExpectSeekShows(frames, t);
  }
  ExpectSeekShows(frames, frames.times.back());
  for (std::int64_t t : {0, 1, 40000, 80000, 120000, 160000}) ExpectSeekShows(frames, t);
  for (std::int64_t start : c.runs)
    for (double ips : {25.0, 1.0})
      ExpectChosenFramesOfRun(c.clip, frames, ips, start, ips < 5 ? 0 : 2);
}

INSTANTIATE_TEST_SUITE_P(RunOnVideo, SeeksInTransportStreams,
                         ::testing::ValuesIn(kSeeksInTransportStreams),
                         [](const ::testing::TestParamInfo<TSeeksInClip>& one) {
                           return CaseName(one.param.clip);
                         });

// A run leaves the player where decoding on the run's thread leaves it: the frame, and the
// position it shows, which for a frame without a time is the player's count of its decodes. At
// the end of MPEG-4 with B-frames in AVI the last frames have none; decoders of their own, which
// decode stretches of their own, add nothing to that count. The player's decoder reaches the end
// by a road of its own, which may hand it one frame more on the way.
TEST_F(RunOnVideo, ThePlayerEndsWhereDecodingOnTheRunsThreadLeavesIt) {
  Open("bframes.avi");
  for (double ips : {30.0, 2.0, 1.0}) {
    SCOPED_TRACE(ips);
    std::int64_t position = 0, time = 0;
    for (int threads : {0, 2, 8}) {
      SCOPED_TRACE(threads);
      decodeThreads_ = threads;
      TFakeSaver saver;
      RemovePictures();
      const TRunResult r = Run(ips, 0, player_.RangeEnd, saver);
      ASSERT_EQ(r.Written, r.ExtractCount);
      if (threads == 0) {
        position = player_.CurrentPosition();
        time = player_.VideoDecoder->FramePTS();
        ASSERT_LE(position, player_.MediaDuration);
        continue;
      }
      EXPECT_EQ(player_.VideoDecoder->FramePTS(), time);
      EXPECT_NEAR(player_.CurrentPosition(), position, player_.FrameDuration);
    }
  }
}

// A cancel leaves the player's decoder on the frame of the last picture written: decoding on the
// run's thread goes no further once the run is asked to stop, and decoding ahead does the same.
TEST_F(RunOnVideo, ACancelLeavesThePlayerOnTheFrameOfTheLastPicture) {
  Open("gop30.mp4");
  for (int cancelAt : {2, 4}) {  // window messages: in the first picture's pass, in the second's
    std::int64_t time = 0;
    for (int threads : {0, 2, 8}) {
      SCOPED_TRACE("cancel at message " + std::to_string(cancelAt) + ", decoding threads " +
                   std::to_string(threads));
      decodeThreads_ = threads;
      host_.pumps = 0;
      host_.onPump = [&] {
        if (host_.pumps == cancelAt) flags_.CancelRequested = true;
      };
      TFakeSaver saver;
      RemovePictures();
      const TRunResult r = Run(1, 0, player_.RangeEnd, saver);
      ASSERT_TRUE(r.Cancelled);
      ASSERT_EQ(r.Written, cancelAt / 2);
      if (threads == 0) {
        time = player_.VideoDecoder->FramePTS();
        ASSERT_EQ(time, PictureTime(settings_, r.Written - 1));
        continue;
      }
      EXPECT_EQ(player_.VideoDecoder->FramePTS(), time);
    }
  }
}

// The decoders that decode ahead open the player's file again by its name: only while the name
// still leads to the file the player opened, and to a whole one.
TEST_F(RunOnVideo, AnotherDecoderOpensOnlyTheFileThePlayerOpened) {
  Open("gop30.mp4");
  auto& player = static_cast<FFVideoDecoder&>(*player_.VideoDecoder);
  std::unique_ptr<IVideoDecoder> other = player.OpenAnother(1);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Decode());
  EXPECT_EQ(other->FramePTS(), 0);
  // Another video moved in under the same name.
  fs::copy_file(fs::path(STILLEX_FIXTURE_DIR) / "opengop.mp4", dir_ / "moved.mp4");
  fs::rename(dir_ / "moved.mp4", video_);
  EXPECT_FALSE(player.OpenAnother(1));
  // Nor while the file grows, as one being written does.
  Open("clip10.mp4");
  auto& again = static_cast<FFVideoDecoder&>(*player_.VideoDecoder);
  std::ofstream(video_, std::ios::app) << "more";
  EXPECT_FALSE(again.OpenAnother(1));
}

// Streams whose stamps mislead. Raw MPEG-1 and MPEG-2 whose headers state a bit rate: the
// libraries reckon a duration from it and give no frame a time of its own, so frame k shows at
// k / rate as in other raw streams. Streams whose decoding stamps do not rise near the start
// (GStreamer's program stream of H.264 with B-frames, a transport stream whose decoding stamps are
// its showing stamps): a search by them lands past the first key frame. Program streams from the
// ffmpeg tool's vob and dvd muxers, whose first I- and P-pictures carry no stamp: after a seek
// they have the times they have from the open, the first picture's a frame before the first stated
// stamp. The same DVD stream muxed by mplex, and by GStreamer without times. Seeks to every frame
// of the first 2.5 s, each opened anew, and runs from within the first group of pictures give the
// frames of decoding every frame.
TEST_F(RunOnVideo, StreamsWhoseStampsMisleadGiveTheFramesOfDecodingEveryFrame) {
  const struct {
    const char* clip;
    int rawNum = 0, rawDen = 1;  // without times: frame k at k / (rawNum / rawDen) s
    bool wholeRate = true;       // the player counts whole frames a second: 23 at 24000/1001
  } clips[] = {{"vcd.m1v", 25},
               {"cbr.m2v", 25},
               {"psbframes.mpg"},
               {"dtsispts.ts"},
               {"ffdvd.vob", 0, 1, false},
               {"ffdvd.mpg", 0, 1, false},
               {"mplexdvd.mpg", 0, 1, false},
               {"gstdvd.mpg", 24000, 1001, false}};
  for (const auto& c : clips) {
    SCOPED_TRACE(c.clip);
    Open(c.clip);
    TFfmpegFrames frames = AllFrames(video_, 160u * 120 * 3);
    if (c.rawNum > 0) {  // as the stream's ticks keep it
      frames.times.clear();
      for (std::size_t k = 0; k < frames.pictures.size(); ++k)
        frames.times.push_back(
            StoredTime(std::llround(k * 1e6 * c.rawDen / c.rawNum), frames.base));
    }
    ASSERT_GE(frames.times.size(), 100u);
    ASSERT_EQ(frames.times.size(), frames.pictures.size());
    if (c.wholeRate) {
      EXPECT_EQ(player_.PlayState.FrameCount, std::int64_t(frames.times.size()));
    }
    for (std::size_t k = 0; k < frames.times.size() && frames.times[k] < 2500000; ++k) {
      Open(c.clip);
      ExpectSeekShows(frames, frames.times[k]);
    }
    for (std::int64_t start : {40000, 1000000})
      for (double ips : {25.0, 1.0})
        ExpectChosenFramesOfRun(c.clip, frames, ips, start, ips < 5 ? 0 : 2);
  }
}

}  // namespace

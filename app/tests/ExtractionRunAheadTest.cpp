// Decoding the run's advances ahead on threads: each comes back as the frame decoding every
// frame would give, in order, whichever threads decoded it, and the player's decoder ends where
// the run ends.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/run/ExtractionRunAhead.h"
#include "app/tests/RunFakes.h"
#include "tests/TempDir.h"

namespace {

// A picture that paints its frame's number into the bitmap's first pixel; one whose copy finds
// no memory raises the flag given and paints nothing.
class TNumberPicture : public IVideoPicture {
 public:
  explicit TNumberPicture(int frame, std::atomic<bool>* noMemory = nullptr)
      : frame_(frame), noMemory_(noMemory) {}
  bool CopyAs24Bits(vcl::TBitmap& bitmap) override {
    if (noMemory_ != nullptr) {
      *noMemory_ = true;
      return false;
    }
    bitmap = vcl::TBitmap(4, 3, vcl::TPixelFormat::pf24bit);
    bitmap.Fill(vcl::RGB(frame_ % 256, frame_ / 256, 9));
    return true;
  }

 private:
  int frame_;
  std::atomic<bool>* noMemory_;
};

int NumberOf(IVideoPicture& picture) {
  vcl::TBitmap bitmap;
  EXPECT_TRUE(picture.CopyAs24Bits(bitmap));
  const vcl::TColor c = bitmap.Pixel(0, 0);
  return vcl::GetRValue(c) + 256 * vcl::GetGValue(c);
}

// What the decoders of one test share: the stream and what they did.
struct TStream {
  int frames = 250;        // every 40 ms from 0
  int keyEvery = 25;       // one a second
  bool othersOpen = true;  // OpenAnother gives decoders
  int throwAt = -1;        // a decode of this frame raises
  // Every decode of a decoder of its own raises, or fails, as one without memory does; or its
  // frames have no times, as some after a jump have.
  enum class TOthers { Decode, Raise, Fail, NoTimes } others = TOthers::Decode;
  int takesRaising = 0;  // the player's next pictures taken raise, as without memory
  // The picture of this frame, decoded by a decoder of its own, finds no memory for its copy;
  // then the player's decoder finds none either, until a seek.
  int noCopyAt = -1;
  std::atomic<bool> playerShort = false;
  TVideoFacts facts;  // the size the stream tells
  std::atomic<int> opened = 0;
  std::atomic<int> playerDecodes = 0;
};

// Frames every 40 ms; decoding toward a time jumps to the last key frame at or before it when
// that lies past the frames read, as the real decoder does with an index.
class TKeyedDecoder : public IVideoDecoder {
 public:
  TKeyedDecoder(TStream& stream, bool player) : stream_(stream), player_(player) {}

  bool CodecLibsLoaded() override { return true; }
  bool LoadCodecLibs(const std::string&) override { return true; }
  bool OpenFile(const std::string&) override { return true; }
  void CloseFile() override {}
  std::int64_t FileDuration() override { return stream_.frames * 40000; }
  TVideoFacts VideoStream() override { return stream_.facts; }
  int VideoStreamCount() override { return 1; }

  bool Decode() override {
    if (ShortOfMemory()) return false;
    if (next_ >= stream_.frames) return false;
    if (next_ == stream_.throwAt) throw std::runtime_error("broken frame");
    if (!player_ && stream_.others == TStream::TOthers::Raise) throw std::bad_alloc();
    if (!player_ && stream_.others == TStream::TOthers::Fail) return false;
    current_ = next_++;
    if (player_) ++stream_.playerDecodes;
    return true;
  }
  bool DecodeToward(std::int64_t t) override {
    const int key = KeyAtOrBefore(t);
    if (key > next_) next_ = key;
    return Decode();
  }
  bool Seek(std::int64_t time) override {
    if (player_) stream_.playerShort = false;
    next_ = KeyAtOrBefore(time);
    current_ = -1;
    return true;
  }
  bool ShortOfMemory() override { return player_ && stream_.playerShort; }
  std::int64_t FramePTS() override {
    if (current_ < 0 || (!player_ && stream_.others == TStream::TOthers::NoTimes))
      return kNoTimeStamp;
    return current_ * 40000LL;
  }
  bool PictureReady() override { return current_ >= 0; }
  bool CopyFrameToBitmap(vcl::TBitmap&) override { return false; }
  std::string LastMessage() override { return {}; }

  std::unique_ptr<IVideoPicture> TakePicture() override {
    if (player_ && stream_.takesRaising > 0 && stream_.takesRaising--) throw std::bad_alloc();
    if (current_ < 0) return nullptr;
    const bool noCopy = !player_ && current_ == stream_.noCopyAt;
    return std::make_unique<TNumberPicture>(current_, noCopy ? &stream_.playerShort : nullptr);
  }
  std::unique_ptr<IVideoDecoder> OpenAnother(int codecThreads) override {
    EXPECT_EQ(codecThreads, 1);
    if (!stream_.othersOpen) return nullptr;
    ++stream_.opened;
    return std::make_unique<TKeyedDecoder>(stream_, false);
  }
  bool KeyFrameBetween(std::int64_t a, std::int64_t b) override {
    const int key = KeyAtOrBefore(b);
    return key * 40000LL > a;
  }

  // Where a player stands after showing the frame at 0.
  void ShowFirst() { Decode(); }
  int Current() const { return current_; }

 private:
  int KeyAtOrBefore(std::int64_t t) const {
    const int frame = static_cast<int>(std::min<std::int64_t>(t / 40000, stream_.frames - 1));
    return frame - frame % stream_.keyEvery;
  }

  TStream& stream_;
  bool player_;
  int next_ = 0;
  int current_ = -1;
};

// Picture times every step from 0 up to and with last.
std::vector<std::int64_t> Times(std::int64_t step, std::int64_t last) {
  std::vector<std::int64_t> times;
  for (std::int64_t t = 0; t <= last; t += step) times.push_back(t);
  return times;
}

// Takes every advance and checks it is the first frame at or after its time.
void ExpectEveryAdvance(TRunAhead& ahead, const std::vector<std::int64_t>& times) {
  for (std::size_t i = 0; i < times.size(); ++i) {
    TRunAhead::TAdvance advance = ahead.Take(static_cast<int>(i));
    const int frame = static_cast<int>((times[i] + 39999) / 40000);
    ASSERT_TRUE(advance.picture) << "advance " << i;
    EXPECT_EQ(NumberOf(*advance.picture), frame) << "advance " << i;
    EXPECT_EQ(advance.time, frame * 40000LL) << "advance " << i;
  }
}

TEST(RunAhead, ChainsPartedByKeyFramesDecodeSideBySideAndComeBackInOrder) {
  TStream stream;
  TKeyedDecoder player(stream, true);
  player.ShowFirst();
  const auto times = Times(700000, 9'000'000);  // key frames part most of them
  {
    TRunAhead ahead(player, times, kMicroseconds, {}, 4);
    EXPECT_GT(ahead.Chains(), 8);
    EXPECT_EQ(ahead.Threads(), 5);  // the player's and four of their own
    ExpectEveryAdvance(ahead, times);
    ahead.Finish(static_cast<int>(times.size()) - 1);
  }
  EXPECT_EQ(stream.opened, 4);
  // The player's decoder took the last chain only, and holds its frame.
  EXPECT_EQ(player.Current(), 210);
  EXPECT_LE(stream.playerDecodes, 1 + 1 + 10);
}

// One chain, or fewer than the threads (long ones), decode on the player's decoder alone.
TEST(RunAhead, FewChainsAreThePlayersDecoderAlone) {
  for (int keyEvery : {250, 60}) {
    SCOPED_TRACE(keyEvery);
    TStream stream;
    stream.keyEvery = keyEvery;
    TKeyedDecoder player(stream, true);
    player.ShowFirst();
    const auto times = Times(300000, 6'000'000);
    TRunAhead ahead(player, times, kMicroseconds, {}, 4);
    EXPECT_EQ(ahead.Chains(), keyEvery == 250 ? 1 : 3);
    EXPECT_EQ(ahead.Threads(), 1);
    ExpectEveryAdvance(ahead, times);
    ahead.Finish(static_cast<int>(times.size()) - 1);
    EXPECT_EQ(stream.opened, 0);
    EXPECT_EQ(player.Current(), 150);
  }
}

// Decoders of their own that will not open, or threads the system will not make: the player's
// decoder decodes every chain, on its thread or on the run's.
TEST(RunAhead, WithoutDecodersOrThreadsOfItsOwnThePlayersDecoderDoesItAll) {
  for (bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "decoders fail to open" : "threads cannot be made");
    TStream stream;
    stream.othersOpen = !threads;
    TKeyedDecoder player(stream, true);
    player.ShowFirst();
    const auto times = Times(500000, 8'000'000);
    TThreadStarter start = StartThread;
    if (!threads)
      start = [](std::function<void()>) -> os::TThread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      };
    TRunAhead ahead(player, times, kMicroseconds, {}, 3, start);
    EXPECT_EQ(ahead.Threads(), threads ? 4 : 0);
    ExpectEveryAdvance(ahead, times);
    ahead.Finish(static_cast<int>(times.size()) - 1);
    EXPECT_EQ(stream.opened, 0);
    EXPECT_EQ(player.Current(), 200);
  }
}

// A run that ends early (a cancel, an overwrite question answered Cancel) leaves the player's
// decoder at the last advance taken, whether its thread went on past it (here as far as it
// goes: every advance decoded) or had not come to its own chain; also when that is the frame
// the run began on.
TEST(RunAhead, AnEarlyEndLeavesThePlayersDecoderAtTheLastAdvanceTaken) {
  for (int keyEvery : {25, 250}) {
    for (bool decodedAll : {true, false}) {
      for (int last : {3, 0}) {
        SCOPED_TRACE(std::to_string(keyEvery) + (decodedAll ? " all decoded" : "") + ", ends at " +
                     std::to_string(last));
        TStream stream;
        stream.keyEvery = keyEvery;
        TKeyedDecoder player(stream, true);
        player.ShowFirst();
        const auto times = Times(1'000'000, 9'000'000);
        TRunAhead ahead(player, times, kMicroseconds, {}, 4);
        const int taken = decodedAll ? static_cast<int>(times.size()) - 1 : last;
        for (int i = 0; i <= taken; ++i) ahead.Take(i);
        ahead.Finish(last);
        EXPECT_EQ(player.Current(), 25 * last);
      }
    }
  }
}

TEST(RunAhead, ADecodeThatRaisesFailsItsAdvance) {
  TStream stream;
  stream.throwAt = 100;
  TKeyedDecoder player(stream, true);
  player.ShowFirst();
  const auto times = Times(1'000'000, 5'000'000);
  TRunAhead ahead(player, times, kMicroseconds, {}, 2);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(ahead.Take(i).failed) << i;
  EXPECT_TRUE(ahead.Take(4).failed);
}

// The run's view of a player over a keyed decoder, as the main window gives it.
class TKeyedPlayer : public TRunPlayer {
 public:
  explicit TKeyedPlayer(IVideoDecoder& decoder) : decoder_(decoder) {}
  bool Decode() override { return decoder_.Decode(); }
  bool DecodeToward(std::int64_t t) override { return decoder_.DecodeToward(t); }
  std::int64_t FramePTS() const override { return decoder_.FramePTS(); }
  bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) override {
    const std::unique_ptr<IVideoPicture> picture = decoder_.TakePicture();
    return picture && picture->CopyAs24Bits(bitmap);
  }
  bool ShortOfMemory() override { return decoder_.ShortOfMemory(); }
  bool SeekTo(std::int64_t t) override {
    decoder_.Seek(t);
    while (decoder_.Decode() && decoder_.FramePTS() < t) {
    }
    return true;
  }
  IVideoDecoder* Decoder() override { return &decoder_; }
  std::int64_t& Position() override { return position_; }
  std::int64_t& DecodePosition() override { return decodePosition_; }
  std::int64_t FrameDuration() const override { return 40000; }

 private:
  IVideoDecoder& decoder_;
  std::int64_t position_ = 0;
  std::int64_t decodePosition_ = 0;
};

// A fake saver whose clones save on worker threads: each adds its save to the saver's list once
// its turn came, so the list keeps the pictures' order. The first savesShort saves a clone makes
// of frame shortFrame find no memory.
class TCloningSaver : public TFakeSaver {
 public:
  std::unique_ptr<TRunSaver> Clone(const std::string&) override {
    return std::make_unique<TClone>(*this);
  }
  int shortFrame = -1;
  std::atomic<int> savesShort = 0;

 private:
  class TClone : public TRunSaver {
   public:
    explicit TClone(TCloningSaver& home) : home_(home) {}
    vcl::TBitmap& Picture() override { return picture_; }
    void Save(const std::string& fileName, const std::string&) override {
      const int frame = FrameNumberOf(picture_);
      if (frame == home_.shortFrame && home_.savesShort-- > 0) throw std::bad_alloc();
      if (gate_) gate_();
      home_.saved.push_back({fileName, frame});  // the saves before it are done
    }
    void SetReplaceGate(std::function<void()> gate) override { gate_ = std::move(gate); }

   private:
    TCloningSaver& home_;
    vcl::TBitmap picture_;
    std::function<void()> gate_;
  };
};

// A run at 1.5 pictures a second over 9 s, with four threads to decode ahead (and saveThreads to
// save); how many decoders of their own opened.
void CheckRun(const std::function<void(TStream&)>& setUp, int& opened,
              const std::function<void(TCloningSaver&)>& setUpSaver = {}, int saveThreads = 0) {
  const testfiles::TempDir dir("runahead-");
  TStream stream;
  setUp(stream);
  TKeyedDecoder decoder(stream, true);
  TKeyedPlayer player(decoder);
  TCloningSaver saver;
  if (setUpSaver) setUpSaver(saver);
  TFakePrompts prompts;
  TFakeHost host;
  TRunFlags flags;
  TRunSettings settings;
  settings.VideoPath = dir / "clip.mp4";
  settings.Ips = 1.5;
  settings.RangeEnd = 9'000'000;
  settings.VideoWidth = settings.OutputSize.Width = 4;
  settings.VideoHeight = settings.OutputSize.Height = 3;
  player.SeekTo(0);
  TExtractionRun run(player, saver, prompts, host, flags);
  run.SetSaveThreads(saveThreads);
  run.SetDecodeThreads(4);
  TRunResult r;
  ASSERT_NO_THROW(r = run.Run(settings));
  opened = stream.opened;
  ASSERT_EQ(r.Written, r.ExtractCount);
  EXPECT_EQ(r.Failed, 0);
  for (int i = 0; i < r.ExtractCount; ++i)
    EXPECT_EQ(saver.saved[i].frame, (PictureTime(settings, i) + 39999) / 40000) << "picture " << i;
}

// Decoders of their own that raise or fail as they decode (memory running out, say), or that
// give a frame without a time, whose place they cannot tell, leave the rest of the run to the
// player's decoder on the run's thread: every picture is written, the frame decoding every frame
// gives, as without them.
TEST(RunAhead, DecodersOfTheirOwnThatFailLeaveTheRestToThePlayersDecoder) {
  const struct {
    TStream::TOthers others;
    const char* name;
  } cases[] = {{TStream::TOthers::Raise, "raising"},
               {TStream::TOthers::Fail, "failing"},
               {TStream::TOthers::NoTimes, "frames without times"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int opened = 0;
    CheckRun([&](TStream& stream) { stream.others = c.others; }, opened);
    EXPECT_GT(opened, 0);
  }
}

// Without memory to start decoding ahead with, the run decodes on its own thread.
TEST(RunAhead, NoMemoryToDecodeAheadWithLeavesTheRunToItsThread) {
  int opened = 0;
  CheckRun([](TStream& stream) { stream.takesRaising = 1; }, opened);
  EXPECT_EQ(opened, 0);
}

// A save that finds no memory while decoding goes ahead: the run goes on without decoding ahead
// and writes that picture and the rest, each the frame decoding every frame gives.
TEST(RunAhead, ASaveShortOfMemoryIsMadeAgainWithoutDecodingAhead) {
  int opened = 0;
  CheckRun([](TStream&) {}, opened, [](TFakeSaver& saver) { saver.noMemoryAt = 3; });
  EXPECT_GT(opened, 0);
}

// The same where the save finds no memory on a worker, and again when it is made again on the
// run's thread: the run goes on without decoding ahead there too, the player's frame being still
// that of the picture it makes next.
TEST(RunAhead, ASaveMadeAgainShortOfMemoryIsMadeWithoutDecodingAhead) {
  int opened = 0;
  CheckRun([](TStream&) {}, opened,
           [](TCloningSaver& saver) {
             saver.shortFrame = 50;  // picture 3
             saver.savesShort = 2;
           },
           2);
  EXPECT_GT(opened, 0);
}

// A picture decoded ahead whose copy finds no memory is made again without decoding ahead. The
// player's decoder, short of memory too on its way to that picture, stops at an earlier frame:
// the run seeks back to the picture's time before it takes the player's frame, and every picture
// is written, the frame decoding every frame gives.
TEST(RunAhead, APictureShortOfMemoryIsMadeAgainFromThePlayersFrameOfItsTime) {
  int opened = 0;
  CheckRun([](TStream& stream) { stream.noCopyAt = 34; }, opened);  // picture 2, at 1.33 s
  EXPECT_GT(opened, 0);
}

// The decoders of their own share what the process may still take: under an address-space
// limit 1.2 GB above what it uses now, 3840x2160 pictures leave room for none of them.
TEST(RunAhead, DecodersOfTheirOwnFitTheMemoryLeft) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations do not fit an address-space limit";
#endif
  TStream stream;
  stream.facts.Width = 3840;
  stream.facts.Height = 2160;
  const auto threads = [&] {
    TKeyedDecoder player(stream, true);
    player.ShowFirst();
    TRunAhead ahead(player, Times(1'000'000, 8'000'000), kMicroseconds, {}, 4);
    ahead.Finish();
    return ahead.Threads();
  };
  EXPECT_GT(threads(), 1);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  std::int64_t used = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) used = std::stoll(line.substr(7)) * 1024;
  ASSERT_GT(used, 0);
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(used + (std::int64_t{1200} << 20));
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const int underLimit = threads();
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(underLimit, 1);  // the player's decoder alone
}

}  // namespace

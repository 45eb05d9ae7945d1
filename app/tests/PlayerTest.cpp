/*
 * Drives TPlayer through a ScriptedDecoder that serves a scripted clip, while TestPlayer counts
 * the calls to its window hooks. Opens, seeks, play, frame steps and range markers are checked
 * against the frame index read back from the first pixel of the shown bitmap. The tests cover
 * failed and short-of-memory opens, which must leave no video behind; seeks that show the first
 * frame reaching the time; play that stops at the range end, on a pause or at the end of the file;
 * marker drops and drags; typed range times; and DrawFrame's letterboxing. Times are in
 * microseconds, and Clip10's frames last 40 000 each.
 */
#include "app/Player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "app/tests/ScriptedDecoder.h"

namespace {

// The player with its window hooks recorded.
class TestPlayer : public TPlayer {
 public:
  // AppFolder is set so that the library folder passed at open can be checked.
  explicit TestPlayer(ScriptedDecoder script)
      : TPlayer(std::make_unique<ScriptedDecoder>(std::move(script))) {
    AppFolder = "/opt/stillex/";
  }
  // The cast holds because the constructor always hands the player a ScriptedDecoder.
  ScriptedDecoder& Script() { return static_cast<ScriptedDecoder&>(*VideoDecoder); }
  int ShownIndex() const {
    // -1 means no frame has been shown yet.
    return FrameBitmap.Empty() ? -1 : ScriptedDecoder::IndexOf(FrameBitmap.Pixel(0, 0));
  }

  // Counters of the overridden hooks, read before and after a call to see how often each ran.
  int shown = 0, enables = 0, pumps = 0;
  bool timer = false;
  // Runs inside each ProcessMessages, so a test can act in the middle of the play loop.
  std::function<void()> onPump;

 protected:
  void FrameShown() override { ++shown; }
  void EnableMainWindow() override { ++enables; }
  void ProcessMessages() override {
    ++pumps;
    if (onPump) onPump();
  }
  // Records the timer state instead of starting a real timer.
  void SetPlayTimer(bool on) override { timer = on; }
};

// 10 s at 25 fps, a key frame every 12 pictures.
ScriptedDecoder Clip10() {
  // 250 frames of 40 000 microseconds each.
  return ScriptedDecoder::Clip(250, 40'000, 12);
}

TEST(PlayerTest, OpenSetsTheWholeVideoAndShowsTheFirstFrame) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("/v/clip.mp4"), TOpenResult::Opened);
  // The library folder is AppFolder followed by LibAV.
  EXPECT_EQ(p.Script().libFolder, "/opt/stillex/LibAV");
  EXPECT_EQ(p.PlayState.FramesPerSecond, 25);
  EXPECT_EQ(p.PlayState.FrameCount, 250);
  EXPECT_EQ(p.FrameDuration, 40'000);
  EXPECT_EQ(p.MediaDuration, 10'000'000);
  EXPECT_EQ(p.RangeStart, 0);
  EXPECT_EQ(p.RangeEnd, 10'000'000);
  EXPECT_EQ(p.VideoWidth, 640);
  EXPECT_EQ(p.VideoHeight, 480);
  EXPECT_EQ(p.ShownIndex(), 0);
  // The decode position stands one frame past the shown frame 0.
  EXPECT_EQ(p.DecodePosition, 40'000);
  p.UpdateTotals(1);
  // One picture per second over the 10 s range gives 10.
  EXPECT_EQ(p.ExtractCount, 10);
}

TEST(PlayerTest, FrameRatesAreWholeFramesAndAtLeastOne) {
  // The frame rate is cut to whole frames: 30000 / 1001 = 29.97 gives 29, and 1 / 2 = 0.5 is
  // raised to 1.
  struct Case {
    int num, den;
    std::int64_t fps;
  } cases[] = {{30000, 1001, 29}, {1, 2, 1}, {25, 1, 25}};
  for (const auto& c : cases) {
    auto script = Clip10();
    script.video.FrameRateNum = c.num;
    script.video.FrameRateDen = c.den;
    TestPlayer p(std::move(script));
    ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
    EXPECT_EQ(p.PlayState.FramesPerSecond, c.fps) << c.num << "/" << c.den;
  }
}

TEST(PlayerTest, MissingLibrariesChangeNothing) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("first"), TOpenResult::Opened);
  // With the libraries neither loaded nor loadable, the open must not touch the file already open.
  p.Script().libsLoaded = false;
  p.Script().libsLoadable = false;
  EXPECT_EQ(p.OpenVideo("second"), TOpenResult::LibsNotLoaded);
  EXPECT_EQ(p.Script().openedName, "first");
  EXPECT_EQ(p.PlayState.FrameCount, 250);
  EXPECT_TRUE(p.Script().fileOpen);
}

// An open that finds no memory (the first picture's copy refused, or its decode) tells so and
// leaves no video, as other failures do, and raises nothing.
TEST(PlayerTest, AnOpenShortOfMemoryLeavesNoVideo) {
  // The two faults: a decode that throws bad_alloc, and a decode that fails while reporting that
  // memory ran short.
  const std::vector<std::function<void(ScriptedDecoder&)>> faults = {
      [](ScriptedDecoder& d) { d.onDecode = [](int) { throw std::bad_alloc(); }; },
      [](ScriptedDecoder& d) {
        d.failDecodes = 1;
        d.shortOfMemory = true;
      },
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    TestPlayer p(Clip10());
    ASSERT_EQ(p.OpenVideo("first"), TOpenResult::Opened);
    faults[i](p.Script());
    TOpenResult result = TOpenResult::Opened;
    // The shortage comes back in the result and no exception escapes.
    ASSERT_NO_THROW(result = p.OpenVideo("second")) << i;
    EXPECT_EQ(result, TOpenResult::NoMemory) << i;
    EXPECT_FALSE(p.VideoOpen()) << i;
    EXPECT_FALSE(p.Script().fileOpen) << i;
    EXPECT_EQ(p.RangeEnd, 0) << i;
  }
}

// A codec on several threads that finds no memory for the first picture, or leaves none for its
// copy, gives its threads up and the open starts again on one from the first picture: a video
// that opens where memory is short opens where there is more. Short on one thread too, the open
// says so.
TEST(PlayerTest, AnOpenShortOfMemoryOnTheCodecsThreadsTriesOnOne) {
  // The first two faults strike only while several threads are in use, so a retry on one thread
  // opens; the third strikes on one thread too.
  const struct {
    const char* fault;
    std::function<void(ScriptedDecoder&)> make;
    bool opens;
  } cases[] = {
      {"the copy on threads",
       [](ScriptedDecoder& d) {
         d.onCopy = [&d] {
           if (d.codecThreads > 1) throw std::bad_alloc();
         };
       },
       true},
      {"the decode on threads",
       [](ScriptedDecoder& d) {
         d.failDecodes = 1;
         d.shortOfMemory = true;
       },
       true},
      {"the copy on one thread too",
       [](ScriptedDecoder& d) { d.onCopy = [] { throw std::bad_alloc(); }; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TestPlayer p(Clip10());
    // Eight codec threads, so that a fault can depend on the thread count.
    p.Script().codecThreads = 8;
    c.make(p.Script());
    TOpenResult result = TOpenResult::NotRecognized;
    ASSERT_NO_THROW(result = p.OpenVideo("v"));
    // Every case ends on one thread, the failing one included.
    EXPECT_EQ(p.Script().codecThreads, 1);
    if (!c.opens) {
      EXPECT_EQ(result, TOpenResult::NoMemory);
      EXPECT_FALSE(p.VideoOpen());
      continue;
    }
    ASSERT_EQ(result, TOpenResult::Opened);
    EXPECT_EQ(p.ShownIndex(), 0);
    EXPECT_EQ(p.DecodePosition, 40'000);
    // The retry opens from the start again: the last seek went to 0.
    EXPECT_EQ(p.Script().lastSeek, 0);
  }
}

TEST(PlayerTest, FailedOpensLeaveNoVideo) {
  const std::vector<std::function<void(ScriptedDecoder&)>> faults = {
      [](ScriptedDecoder& d) { d.openable = false; },
      [](ScriptedDecoder& d) { d.fileDuration = -1; },       // no duration: no frames
      [](ScriptedDecoder& d) { d.fileDuration = 10'000; },   // shorter than a frame
      [](ScriptedDecoder& d) { d.video.FrameRateDen = 0; },  // checked before dividing
      [](ScriptedDecoder& d) { d.video = TVideoFacts{}; },   // sound only
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    TestPlayer p(Clip10());
    ASSERT_EQ(p.OpenVideo("first"), TOpenResult::Opened);
    // The range start is moved off 0 so that the reset shows.
    p.RangeStart = 1'000'000;
    faults[i](p.Script());
    EXPECT_EQ(p.OpenVideo("second"), TOpenResult::NotRecognized) << i;
    EXPECT_FALSE(p.VideoOpen()) << i;
    EXPECT_FALSE(p.Script().fileOpen) << i;
    EXPECT_EQ(p.RangeStart, 0) << i;
    EXPECT_EQ(p.RangeEnd, 0) << i;
    EXPECT_EQ(p.MediaDuration, 0) << i;
    EXPECT_EQ(p.PlayState.FramesPerSecond, 0) << i;
  }
}

TEST(PlayerTest, SeekShowsTheFirstFrameThatReachesTheTime) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // A time between frames lands on the next frame: 1 010 000 gives 26, and 9 990 000 gives the
  // last frame, 249.
  struct Case {
    std::int64_t t;
    int frame;
  } cases[] = {{1'000'000, 25}, {1'010'000, 26}, {0, 0}, {4'200'000, 105}, {9'990'000, 249}};
  for (const auto& c : cases) {
    const int enables = p.enables;
    EXPECT_TRUE(p.SeekTo(c.t));
    EXPECT_EQ(p.ShownIndex(), c.frame) << c.t;
    EXPECT_EQ(p.CurrentPosition(), c.frame * 40'000) << c.t;
    // Each seek enables the main window exactly once.
    EXPECT_EQ(p.enables, enables + 1);
  }
}

TEST(PlayerTest, SeekToTheStartRightAfterTheOpenShowsTheOpenedPictureAgain) {
  // In the last case frame 0 is stamped -40 000, so the frame the seek to 0 shows is frame 1.
  struct Case {
    const char* before;
    std::function<void(TestPlayer&)> step;
    bool seeks;
    int frame;  // shown by the seek
  } cases[] = {
      {"nothing", [](TestPlayer&) {}, false, 0},
      {"a frame on", [](TestPlayer& p) { p.NextFrame(); }, true, 0},
      {"a seek", [](TestPlayer& p) { p.SeekTo(2'000'000); }, true, 0},
      {"a first frame before 0", [](TestPlayer& p) { p.Script().frames[0].pts = -40'000; }, true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    TestPlayer p(Clip10());
    ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
    c.step(p);
    // The counters are read after the step, so only the seek's own work is compared.
    const int seeks = p.Script().seeks, decodes = p.Script().decodes;
    const int shown = p.shown, enables = p.enables;
    EXPECT_TRUE(p.SeekTo(0));
    EXPECT_EQ(p.Script().seeks, seeks + (c.seeks ? 1 : 0));
    // Right after the open, a seek to 0 shows the opened picture again without decoding.
    if (!c.seeks) EXPECT_EQ(p.Script().decodes, decodes);
    EXPECT_EQ(p.ShownIndex(), c.frame);
    EXPECT_EQ(p.DecodePosition, (c.frame + 1) * 40'000);
    EXPECT_EQ(p.shown, shown + 1);
    EXPECT_EQ(p.enables, enables + 1);
    EXPECT_EQ(p.NextFrame(), (c.frame + 1) * 40'000);  // on from the shown frame
  }
}

TEST(PlayerTest, SeekWithoutTimeStampsShowsTheFirstDecodedFrame) {
  auto script = Clip10();
  for (auto& f : script.frames) f.pts = kNoTimeStamp;
  TestPlayer p(std::move(script));
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // The failed decodes after the seek mean the first frame that decodes is the one shown.
  p.Script().failDecodes = 3;
  EXPECT_TRUE(p.SeekTo(2'000'000));
  EXPECT_EQ(p.ShownIndex(), 48);              // the key frame the seek landed on
  EXPECT_EQ(p.CurrentPosition(), 2'040'000);  // the decode clock stands in
}

TEST(PlayerTest, EscAbandonsTheSeekAfterOneCatchUpDecode) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  const int shown = p.shown;
  const int decodes = p.Script().decodes;
  // With AbortSeek set, the seek stops after one catch-up decode: two decodes in all, nothing
  // shown, and frame 0 stays.
  p.AbortSeek = true;
  EXPECT_FALSE(p.SeekTo(5'000'000));
  EXPECT_EQ(p.Script().decodes, decodes + 2);
  EXPECT_EQ(p.shown, shown);
  EXPECT_EQ(p.ShownIndex(), 0);
  p.AbortSeek = false;
  EXPECT_TRUE(p.SeekTo(5'000'000));
  EXPECT_EQ(p.ShownIndex(), 125);
}

TEST(PlayerTest, SeekWhoseDecodesAllFailShowsNothing) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  const int shown = p.shown;
  // More failures than the seek can use: it still returns true but shows nothing.
  p.Script().failDecodes = 100;
  EXPECT_TRUE(p.SeekTo(3'000'000));
  EXPECT_EQ(p.shown, shown);
}

TEST(PlayerTest, PlayRunsToTheRangeEnd) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // An end of 2 s is frame 50, where play must stop.
  p.RangeEnd = 2'000'000;
  bool timerDuringLoop = false;
  // Records whether the timer was on, the player not stopped and busy while the loop pumped
  // messages.
  p.onPump = [&] { timerDuringLoop = p.timer && !p.Stopped && p.Busy(); };
  p.Play();
  EXPECT_EQ(p.ShownIndex(), 50);
  EXPECT_TRUE(timerDuringLoop);
  EXPECT_FALSE(p.timer);
  EXPECT_TRUE(p.Stopped);
  EXPECT_FALSE(p.Busy());
  EXPECT_EQ(p.PlayState.Position, 0);  // play does not move the position
  const int shown = p.shown;
  p.Play();  // already at the end: no frame
  EXPECT_EQ(p.shown, shown);
}

TEST(PlayerTest, PauseInsideTheLoopEndsIt) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.onPump = [&] {
    // A pause from inside the loop ends play on the frame then shown.
    if (p.ShownIndex() == 7) p.Pause();
  };
  p.Play();
  EXPECT_EQ(p.ShownIndex(), 7);
  EXPECT_TRUE(p.Stopped);
}

TEST(PlayerTest, PlayEndsQuietlyAtTheEndOfTheFile) {
  // 20 frames while the file reports 10 s, so play runs into the end of the file.
  TestPlayer p(ScriptedDecoder::Clip(20, 40'000, 12));
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.Play();  // the file reports 10 s but holds 0.8 s
  EXPECT_EQ(p.ShownIndex(), 19);
  EXPECT_TRUE(p.Stopped);
}

TEST(PlayerTest, StopGoesBackToTheRangeStart) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.RangeStart = 2'000'000;
  p.SeekTo(6'000'000);
  p.StopPlayback();
  EXPECT_EQ(p.ShownIndex(), 50);
  EXPECT_EQ(p.PlayState.Position, 2'000'000);
  EXPECT_EQ(p.PlayState.FrameIndex, 50);
  EXPECT_TRUE(p.Stopped);
}

TEST(PlayerTest, PreviousAndNextFrame) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.SeekTo(500'000);
  // From frame 13 the step back returns -1 and frame 13 stays shown.
  EXPECT_EQ(p.PreviousFrame(), -1);
  EXPECT_EQ(p.ShownIndex(), 13);
  p.SeekTo(5'000'000);
  EXPECT_EQ(p.PreviousFrame(), 4'200'000);
  EXPECT_EQ(p.ShownIndex(), 105);
  EXPECT_EQ(p.PlayState.FrameIndex, 105);
  EXPECT_EQ(p.NextFrame(), 4'240'000);
  EXPECT_EQ(p.ShownIndex(), 106);
  EXPECT_EQ(p.PlayState.FrameIndex, 106);
}

TEST(PlayerTest, NextAtTheFirstFrameReportsTimeZero) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.SeekTo(0);
  p.Script().failDecodes = 1;
  EXPECT_EQ(p.NextFrame(), 0);  // a frame at 0 is a time, not a missing stamp
}

TEST(PlayerTest, MarkerDropsGiveQuantisedTimesInsideTheVideo) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // Pixel 385 is 103 past the timeline's left edge at 282, which gives frame 124.
  EXPECT_EQ(p.MarkerTime(385), 4'960'000);
  EXPECT_EQ(p.PlayState.FrameIndex, 124);
  // Drops at the ends stay inside the video, 1 microsecond from either end.
  EXPECT_EQ(p.MarkerTime(kMarkerLeftMax), 9'999'999);
  EXPECT_EQ(p.MarkerTime(kMarkerLeftMin), 1);
  EXPECT_EQ(p.MarkerReleased(true, 385), 4'960'000);
  EXPECT_EQ(p.RangeStart, 4'960'000);
  EXPECT_EQ(p.PlayState.Position, 4'960'000);
  EXPECT_EQ(p.ShownIndex(), 124);
  // 118 pixels from the edge is 142.5 frames, rounded to frame 143, at 5 720 000.
  EXPECT_EQ(p.MarkerReleased(false, 400), 5'720'000);
  EXPECT_EQ(p.RangeEnd, 5'720'000);
}

TEST(PlayerTest, DraggedMarkersStopShortOfEachOther) {
  // The left marker is raised to 282 and kept below the right one; the right is capped at 489 and
  // kept above the left, so they always stay at least a pixel apart.
  EXPECT_EQ(TPlayer::ClampDraggedMarker(true, 270, 489), 282);
  EXPECT_EQ(TPlayer::ClampDraggedMarker(true, 400, 350), 349);
  EXPECT_EQ(TPlayer::ClampDraggedMarker(true, 300, 489), 300);
  EXPECT_EQ(TPlayer::ClampDraggedMarker(false, 495, 282), 489);
  EXPECT_EQ(TPlayer::ClampDraggedMarker(false, 300, 320), 321);
}

TEST(PlayerTest, SetStartAndSetEndTakeThePositionWhenItFits) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.SeekTo(4'000'000);
  EXPECT_EQ(p.SetStart(), 282 + 83);  // frame 100 at pixel round(82.8)
  EXPECT_EQ(p.RangeStart, 4'000'000);
  p.SeekTo(2'000'000);
  EXPECT_EQ(p.SetEnd(), -1);  // not after the start
  EXPECT_EQ(p.RangeEnd, 10'000'000);
  EXPECT_EQ(p.PlayState.Position, 2'000'000);
  p.SeekTo(8'000'000);
  // Frame 200 sits at pixel round(165.6) = 166 on the timeline.
  EXPECT_EQ(p.SetEnd(), 282 + 166);
  EXPECT_EQ(p.RangeEnd, 8'000'000);
  p.SeekTo(9'000'000);
  EXPECT_EQ(p.SetStart(), -1);  // not before the end
  EXPECT_EQ(p.RangeStart, 4'000'000);
  p.SeekTo(0);
  EXPECT_EQ(p.SetStart(), 282);  // a start at the first frame's time 0
  EXPECT_EQ(p.RangeStart, 0);
}

TEST(PlayerTest, TypedRangeTimes) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // The limit for typed times is the media duration.
  EXPECT_EQ(p.RangeFieldLimit(), 10'000'000);
  EXPECT_TRUE(p.ApplyRangeTime(true, 5'000'000));
  EXPECT_EQ(p.RangeStart, 5'000'000);
  EXPECT_EQ(p.ShownIndex(), 125);
  // An end equal to the start is refused and the end stays.
  EXPECT_FALSE(p.ApplyRangeTime(false, 5'000'000));
  EXPECT_EQ(p.RangeEnd, 10'000'000);
  EXPECT_TRUE(p.ApplyRangeTime(false, 7'000'000));
  EXPECT_EQ(p.RangeEnd, 7'000'000);
  EXPECT_FALSE(p.ApplyRangeTime(true, 7'000'000));
}

TEST(PlayerTest, RangeFieldsFallBackToTheFileDuration) {
  auto script = Clip10();
  script.video.Duration = -1;  // as Matroska reports
  TestPlayer p(std::move(script));
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // With no stream duration, the limit comes from the file's duration.
  EXPECT_EQ(p.RangeFieldLimit(), 10'000'000);
}

TEST(PlayerTest, TotalsRoundHalvesToEven) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  p.RangeStart = 1'000'000;
  p.RangeEnd = 4'300'000;
  // The argument is pictures per second: 3.3 s * 2.5 = 8.25 gives 8, and 3 s * 0.5 = 1.5 rounds to
  // the even 2.
  p.UpdateTotals(2.5);
  EXPECT_DOUBLE_EQ(p.RangeSeconds, 3.3);
  EXPECT_EQ(p.ExtractCount, 8);
  p.RangeEnd = 4'000'000;
  p.UpdateTotals(0.5);
  EXPECT_EQ(p.ExtractCount, 2);
}

TEST(PlayerTest, TimelinePressSeeksWithoutMovingTheRange) {
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // A negative pixel does nothing and returns -1.
  EXPECT_EQ(p.TimelinePressed(-1), -1);
  // Pixels here count from the timeline's edge: 103 is frame 124.
  EXPECT_EQ(p.TimelinePressed(103), 4'960'000);
  EXPECT_EQ(p.ShownIndex(), 124);
  EXPECT_EQ(p.RangeStart, 0);
  EXPECT_EQ(p.PlayState.Position, 0);
}

}  // namespace

namespace {

TEST(PlayerTest, DrawFrameLetterboxesIntoTheDisplay) {
  TestPlayer p(Clip10());
  vcl::TBitmap frame(640, 480, vcl::TPixelFormat::pf32bit);
  frame.Fill(vcl::RGB(200, 100, 50));
  p.DisplayPicture.Fill(vcl::RGB(9, 9, 9));
  // DrawFrame scales the frame itself to 424 by 318 and paints it at columns 27 to 450, with black
  // on both sides.
  p.DrawFrame(p.DisplayPicture, frame);
  EXPECT_EQ(frame.Width(), 424);
  EXPECT_EQ(frame.Height(), 318);
  for (int y : {0, 317}) {
    EXPECT_EQ(p.DisplayPicture.Pixel(26, y), vcl::RGB(0, 0, 0));
    EXPECT_EQ(p.DisplayPicture.Pixel(27, y), vcl::RGB(200, 100, 50));
    EXPECT_EQ(p.DisplayPicture.Pixel(450, y), vcl::RGB(200, 100, 50));
    EXPECT_EQ(p.DisplayPicture.Pixel(451, y), vcl::RGB(0, 0, 0));
  }
  vcl::TBitmap wide(1280, 720, vcl::TPixelFormat::pf32bit);
  wide.Fill(vcl::RGB(1, 2, 3));
  p.DrawFrame(p.DisplayPicture, wide);
  // The wide frame fills rows 25 to 292, with black above and below.
  EXPECT_EQ(p.DisplayPicture.Pixel(0, 24), vcl::RGB(0, 0, 0));
  EXPECT_EQ(p.DisplayPicture.Pixel(0, 25), vcl::RGB(1, 2, 3));
  EXPECT_EQ(p.DisplayPicture.Pixel(477, 292), vcl::RGB(1, 2, 3));
  EXPECT_EQ(p.DisplayPicture.Pixel(477, 293), vcl::RGB(0, 0, 0));
  vcl::TBitmap empty;
  p.DrawFrame(p.DisplayPicture, empty);  // nothing to draw: the display keeps its picture
  EXPECT_EQ(p.DisplayPicture.Pixel(0, 25), vcl::RGB(1, 2, 3));
}

TEST(PlayerTest, AShownFrameIsDrawnAsDrawFrameDrawsItsCopy) {
  // Frame sizes that change within the stream: larger, then smaller in one direction.
  TestPlayer p(Clip10());
  ASSERT_EQ(p.OpenVideo("v"), TOpenResult::Opened);
  // One frame wider than the display, one taller, one smaller.
  for (const auto& [w, h] : {std::pair{1000, 90}, std::pair{33, 700}, std::pair{64, 48}}) {
    // Each pixel apart, so that the scaling shows.
    vcl::TBitmap frame(w, h, vcl::TPixelFormat::pf32bit);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame.SetPixel(x, y, vcl::RGB(x * 7, y * 3, (x ^ y) & 0xFF));
    // The decoder hands out this bitmap as the next picture.
    p.Script().picture = &frame;
    ASSERT_TRUE(p.ShowNextFrame());
    TestPlayer reference(Clip10());
    vcl::TBitmap copy = frame;
    // A separate player draws a copy of the same frame; both the shown frame and the display must
    // match it byte for byte.
    reference.DrawFrame(reference.DisplayPicture, copy);
    ASSERT_EQ(p.FrameBitmap.PixelFormat(), copy.PixelFormat());
    ASSERT_EQ(p.FrameBitmap.Width(), copy.Width());
    ASSERT_EQ(p.FrameBitmap.Height(), copy.Height());
    EXPECT_EQ(0, std::memcmp(p.FrameBitmap.Bits(), copy.Bits(), copy.BitsSize())) << w;
    EXPECT_EQ(0, std::memcmp(p.DisplayPicture.Bits(), reference.DisplayPicture.Bits(),
                             reference.DisplayPicture.BitsSize()))
        << w;
  }
}

}  // namespace

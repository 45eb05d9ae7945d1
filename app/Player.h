// The player's state and the operations every command of the main window rests on: opening,
// showing the next frame, seeking, the play loop, frame stepping and the range. Plain C++: the
// window derives from it and supplies drawing, message pumping and the timer through the hooks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/PlayerMath.h"
#include "app/VideoDecoder.h"
#include "platform/dib/DibBitmap.h"
#include "platform/vcl/Graphics.h"

struct TPlayState {
  std::int64_t Position = 0;         // last position set by a seek or a range change
  std::int64_t FrameCount = 0;       // 0 while no video is open
  std::int64_t FramesPerSecond = 0;  // whole frames per second
  std::int64_t FrameIndex = 0;       // the frame under the timeline's progress
};

enum class TOpenResult {
  Opened,
  LibsNotLoaded,  // "Launch error, please reinstall."
  NotRecognized,  // the decoder refused the file, or it holds no usable video
  NoMemory,       // the system refused memory on the way; the message is the system's words
};

class TPlayer {
 public:
  explicit TPlayer(std::unique_ptr<IVideoDecoder> decoder);
  virtual ~TPlayer() = default;
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;

  std::unique_ptr<IVideoDecoder> VideoDecoder;
  TPlayState PlayState;
  std::int64_t RangeStart = 0;
  std::int64_t RangeEnd = 0;
  std::int64_t MediaDuration = 0;
  std::int64_t FrameDuration = 0;
  std::int64_t DecodePosition = 0;
  double RangeSeconds = 0;
  std::int32_t ExtractCount = 0;
  std::int32_t VideoWidth = 0;
  std::int32_t VideoHeight = 0;
  double AspectRatio = 0;
  bool ConstrainOn = true;
  bool Stopped = true;
  bool AbortSeek = false;
  bool EditsUpdating = false;
  std::string AppFolder;  // the program's folder with a trailing "/"
  vcl::TBitmap FrameBitmap;
  // The picture of the display the frames are drawn on.
  vcl::TBitmap DisplayPicture{478, 318, vcl::TPixelFormat::pf32bit};

  bool VideoOpen() const { return PlayState.FrameCount != 0; }
  // The decoder's frame time, or DecodePosition when the frame has no time stamp.
  std::int64_t CurrentPosition();
  // The current frame is at or after time t, in the stream's own time base (FrameReaches).
  bool FrameReaches(std::int64_t t);

  // Loads the codec libraries when needed, opens the file and sets the player up for the whole
  // video, then shows the first frame. A failure other than missing libraries leaves no video,
  // also a shortage of memory, which raises nothing further.
  TOpenResult OpenVideo(const std::string& fileName);
  // Back to the state of no video; the decoder's file is closed.
  void ClearVideo();

  bool ShowNextFrame();
  // Draws a frame letterboxed on a canvas; the bitmap becomes its preview-sized copy.
  void DrawFrame(vcl::TBitmap& canvas, vcl::TBitmap& bitmap);
  // Shows the first decoded frame whose time reaches t; false only when Esc ended the seek.
  bool SeekTo(std::int64_t t);

  // The play loop: shows frame after frame until the range end, the end of the file or Stopped.
  void Play();
  void Pause();
  // Stops and goes back to the range start.
  void StopPlayback();
  // 0.8 s back; the position shown, or -1 when nothing moved.
  std::int64_t PreviousFrame();
  // One frame on; the position shown, or -1 when there is none to show.
  std::int64_t NextFrame();
  // The play-time timer's position, or -1 when there is none.
  std::int64_t TimerPosition();
  // Shows the frame the decoder holds, after something moved it without showing (a run); its
  // position as TimerPosition gives it, or -1 when the decoder holds none.
  std::int64_t ShowHeldFrame();
  bool Busy() const { return busy_ != 0; }

  // Range. The totals use the images-per-second value.
  void UpdateTotals(double imagesPerSecond);
  int MarkerLeftFor(std::int64_t time);
  // The time of a marker dropped at a left edge, clamped into the video (never 0).
  std::int64_t MarkerTime(int markerLeft);
  // Where a dragged marker may go, given the other marker's left edge.
  static int ClampDraggedMarker(bool startMarker, int left, int otherLeft);
  // A marker released at a left edge: the range side takes its time and the player seeks there.
  std::int64_t MarkerReleased(bool startMarker, int markerLeft);
  // Set Start / Set End: the new marker left, or -1 when the position does not fit the range.
  int SetStart();
  int SetEnd();
  // A time typed into the range fields: the limit it must stay below, then whether it was taken.
  std::int64_t RangeFieldLimit();
  bool ApplyRangeTime(bool startSide, std::int64_t t);
  // A press on the timeline at x (in the timeline): the time sought, or -1.
  std::int64_t TimelinePressed(int x);

 protected:
  // The display's picture changed.
  virtual void FrameShown() {}
  // The chosen effect on the preview-sized frame.
  virtual void ApplyPreviewEffect(vcl::TBitmap& /*bitmap*/) {}
  virtual void EnableMainWindow() {}
  // Lets pending window messages run.
  virtual void ProcessMessages() {}
  virtual void SetPlayTimer(bool /*on*/) {}

  // Counts running loops and opens, so closing the window can wait for them.
  struct BusyScope {
    explicit BusyScope(TPlayer& p) : player(p) { ++player.busy_; }
    ~BusyScope() { --player.busy_; }
    TPlayer& player;
  };

 private:
  // OpenVideo once the libraries are there.
  TOpenResult SetUpVideo(const std::string& fileName);
  // Shows the video's first frame; false where it shows none, with shortOfMemory set where that
  // was for want of memory: the decoder's, or a shortage raised while the frame was copied and
  // drawn. Any other failure is raised.
  bool ShowFirstFrame(bool& shortOfMemory);
  void ShowDecodedFrame();
  // DrawFrame from a frame that stays as it is; preview becomes its preview-sized copy.
  void DrawScaled(vcl::TBitmap& canvas, const vcl::TBitmap& frame, vcl::TBitmap& preview);
  int busy_ = 0;
  // The shown frame at its own size, kept so that its rows are reused frame after frame.
  vcl::TBitmap decodedFrame_;
  // The preview's scaling buffers, reused for every frame.
  dib::TDibBitmap previewSource_;
  dib::TDibBitmap previewScaled_;
};

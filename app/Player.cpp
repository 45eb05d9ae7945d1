#include "app/Player.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>
#include <utility>

#include "app/run/ExtractionRun.h"
#include "app/run/MemoryRoom.h"
#include "decoder/CodecLibraries.h"
#include "platform/vcl/SysUtils.h"

TPlayer::TPlayer(std::unique_ptr<IVideoDecoder> decoder) : VideoDecoder(std::move(decoder)) {}

std::int64_t TPlayer::CurrentPosition() {
  const std::int64_t pts = VideoDecoder->FramePTS();
  return pts == kNoTimeStamp ? DecodePosition : pts;
}

bool TPlayer::FrameReaches(std::int64_t t) {
  return ::FrameReaches(CurrentPosition(), t, VideoDecoder->FrameTimeBase());
}

void TPlayer::ClearVideo() {
  VideoDecoder->CloseFile();
  decodedFrame_ = vcl::TBitmap();
  PlayState = {};
  RangeStart = RangeEnd = MediaDuration = FrameDuration = DecodePosition = 0;
  RangeSeconds = 0;
  ExtractCount = 0;
  VideoWidth = VideoHeight = 0;
}

TOpenResult TPlayer::OpenVideo(const std::string& fileName) {
  BusyScope busy(*this);
  if (!VideoDecoder->CodecLibsLoaded()) {
    std::string folder = AppFolder + CodecFolder;
    if (!VideoDecoder->LoadCodecLibs(folder)) return TOpenResult::LibsNotLoaded;
  }
  ProcessMessages();
  TOpenResult result = TOpenResult::NotRecognized;
  const TMemoryCeiling ceiling;
  try {
    result = SetUpVideo(fileName);
  } catch (const std::exception& e) {
    // A large video may need more than the system gives (its first picture's copy, say).
    result = IsMemoryShortage(e) ? TOpenResult::NoMemory : TOpenResult::NotRecognized;
  }
  // The decoder closed the previous file before it tried this one.
  if (result != TOpenResult::Opened) ClearVideo();
  return result;
}

TOpenResult TPlayer::SetUpVideo(const std::string& fileName) {
  if (!VideoDecoder->OpenFile(fileName))
    return VideoDecoder->ShortOfMemory() ? TOpenResult::NoMemory : TOpenResult::NotRecognized;
  const std::int64_t duration = VideoDecoder->FileDuration();
  const TVideoFacts video = VideoDecoder->VideoStream();
  std::int64_t fps = video.FrameRateDen > 0 && video.FrameRateNum > 0
                         ? video.FrameRateNum / video.FrameRateDen
                         : 0;
  if (fps == 0 && video.FrameRateDen > 0) fps = 1;
  const std::int64_t frameCount =
      fps > 0 && duration > 0 ? vcl::RoundEven(fps * (duration / 1e6)) : 0;
  if (video.Width <= 0 || video.Height <= 0 || frameCount <= 0) return TOpenResult::NotRecognized;
  PlayState.Position = 0;
  RangeStart = 0;
  RangeEnd = duration;
  VideoWidth = video.Width;
  VideoHeight = video.Height;
  AspectRatio = static_cast<double>(VideoWidth) / VideoHeight;
  MediaDuration = RangeEnd;
  PlayState.FramesPerSecond = fps;
  PlayState.FrameCount = frameCount;
  FrameDuration = MediaDuration / PlayState.FrameCount;
  PlayState.FrameIndex = 0;
  DecodePosition = 0;
  // Where a control group's room would not hold a codec thread for each processor (its stack and
  // the pictures it holds), the codec decodes on one from the start: threads given up later would
  // not give back their stacks, which the system keeps for the threads to come, and the memory
  // ceiling counts them as used.
  constexpr std::int64_t kThreadStack = std::int64_t{8} << 20;
  const std::int64_t picture = std::int64_t{VideoWidth} * VideoHeight * 3 / 2;
  // The codec library's own count of threads stops at 16 whatever the processors.
  const std::int64_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  if (RoomInControlGroups() != std::numeric_limits<std::int64_t>::max() &&
      MemoryRoom() < threads * (kThreadStack + 3 * picture) && VideoDecoder->DecodeOnOneThread())
    VideoDecoder->Seek(0);
  bool shortOfMemory = false;
  bool shown = ShowFirstFrame(shortOfMemory);
  // Short of memory the codec gives up its threads, as a run does, and starts again from the
  // first picture: where the codec found room on its threads and the picture's copy then found
  // none, as much as where the codec itself ran short.
  if (!shown && shortOfMemory && VideoDecoder->DecodeOnOneThread() && VideoDecoder->Seek(0))
    shown = ShowFirstFrame(shortOfMemory);
  // A first picture that finds no memory would leave a video that shows nothing.
  if (!shown && shortOfMemory) return TOpenResult::NoMemory;
  return TOpenResult::Opened;
}

bool TPlayer::ShowFirstFrame(bool& shortOfMemory) {
  DecodePosition = 0;
  shortOfMemory = false;
  try {
    if (ShowNextFrame()) return true;
    shortOfMemory = VideoDecoder->ShortOfMemory();
  } catch (const std::exception& e) {
    if (!IsMemoryShortage(e)) throw;
    shortOfMemory = true;
  }
  return false;
}

void TPlayer::ShowDecodedFrame() {
  VideoDecoder->CopyFrameToBitmap(decodedFrame_);
  DrawScaled(DisplayPicture, decodedFrame_, FrameBitmap);
  FrameShown();
}

void TPlayer::DrawFrame(vcl::TBitmap& canvas, vcl::TBitmap& bitmap) {
  DrawScaled(canvas, bitmap, bitmap);
}

void TPlayer::DrawScaled(vcl::TBitmap& canvas, const vcl::TBitmap& frame, vcl::TBitmap& preview) {
  if (frame.Width() * frame.Height() == 0) return;
  const vcl::TRect fit =
      FitRect({0, 0, frame.Width(), frame.Height()}, {0, 0, canvas.Width(), canvas.Height()});
  canvas.Fill(vcl::RGB(0, 0, 0));
  const vcl::TPixelFormat format = frame.PixelFormat();
  if (format == vcl::TPixelFormat::pf24bit || format == vcl::TPixelFormat::pf32bit) {
    // Scaled from the frame's own rows: a copy of a large frame costs more than its scaling.
    previewScaled_.Resize(fit.Width(), fit.Height(),
                          format == vcl::TPixelFormat::pf24bit ? 24 : 32);
    dib::BilinearScale(frame, previewScaled_);
    if (&preview != &frame && preview.PixelFormat() != format)
      preview.LoadImage(0, 0, format, {}, {});
  } else {
    previewSource_.LoadFromBitmap(frame);
    previewScaled_.Resize(fit.Width(), fit.Height(), previewSource_.BitCount());
    dib::BilinearScale(previewSource_, previewScaled_);
    if (&preview != &frame) preview.Assign(frame);
  }
  preview.SetSize(fit.Width(), fit.Height());
  previewScaled_.DrawTo(preview, 0, 0);
  ApplyPreviewEffect(preview);
  previewSource_.LoadFromBitmap(preview);
  previewSource_.DrawTo(canvas, fit.Left, fit.Top);
}

bool TPlayer::ShowNextFrame() {
  if (!VideoDecoder->Decode()) return false;
  DecodePosition += FrameDuration;
  ShowDecodedFrame();
  return true;
}

bool TPlayer::SeekTo(std::int64_t t) {
  const TMemoryCeiling ceiling;
  if (t <= 0 && VideoDecoder->AtFirstPicture() && FrameReaches(t)) {
    // The picture the open showed is the one this seek gives, and the decoder has read no more
    // than the seek would have it read: it is shown again as it stands.
    DecodePosition = t + FrameDuration;
    ShowDecodedFrame();
    EnableMainWindow();
    return true;
  }
  VideoDecoder->Seek(t);
  DecodePosition = t;
  bool decoded = false;
  for (int i = 0; i < 10 && !decoded; ++i) decoded = VideoDecoder->Decode();
  if (decoded) {
    DecodePosition += FrameDuration;
    if (VideoDecoder->FramePTS() != kNoTimeStamp) {
      // Unlike the run's decoding toward a time, the player tells no failure apart: the screen
      // shows whatever frame the decoding reached, at the video's end its last one; Esc ends the
      // seek with nothing shown.
      while (!FrameReaches(t)) {
        if (!VideoDecoder->Decode()) break;
        DecodePosition += FrameDuration;
        if (AbortSeek) {
          EnableMainWindow();
          return false;
        }
      }
    }
    ShowDecodedFrame();
  }
  EnableMainWindow();
  return true;
}

void TPlayer::Play() {
  BusyScope busy(*this);
  SetPlayTimer(true);
  Stopped = false;
  while (!Stopped) {
    if (FrameReaches(RangeEnd)) break;
    if (!ShowNextFrame()) break;
    ProcessMessages();
  }
  SetPlayTimer(false);
  Stopped = true;
}

void TPlayer::Pause() {
  Stopped = true;
  SetPlayTimer(false);
}

void TPlayer::StopPlayback() {
  Pause();
  PlayState.Position = RangeStart;
  SeekTo(RangeStart);
  PlayState.FrameIndex = TimeToFrameIndex(RangeStart, PlayState.FramesPerSecond);
}

std::int64_t TPlayer::PreviousFrame() {
  const std::int64_t p = CurrentPosition() - 800000;
  if (p < 0 || !SeekTo(p)) return -1;
  PlayState.FrameIndex = TimeToFrameIndex(p, PlayState.FramesPerSecond);
  return p;
}

std::int64_t TPlayer::TimerPosition() {
  const std::int64_t p = CurrentPosition();
  if (p < 0) return -1;
  PlayState.FrameIndex = TimeToFrameIndex(p, PlayState.FramesPerSecond);
  return p;
}

std::int64_t TPlayer::ShowHeldFrame() {
  if (!VideoDecoder->PictureReady()) return -1;
  ShowDecodedFrame();
  return TimerPosition();
}

std::int64_t TPlayer::NextFrame() {
  ShowNextFrame();
  return TimerPosition();
}

void TPlayer::UpdateTotals(double imagesPerSecond) {
  RangeSeconds = RangeEnd / 1000000.0 - RangeStart / 1000000.0;
  ExtractCount = PictureCount(RangeSeconds, imagesPerSecond);
}

int TPlayer::MarkerLeftFor(std::int64_t time) {
  PlayState.FrameIndex = TimeToFrameIndex(time, PlayState.FramesPerSecond);
  return FrameIndexToPixel(PlayState.FrameIndex, PlayState.FrameCount) + kMarkerLeftMin;
}

std::int64_t TPlayer::MarkerTime(int markerLeft) {
  PlayState.FrameIndex = PixelToFrameIndex(markerLeft - kMarkerLeftMin, PlayState.FrameCount);
  std::int64_t t = FrameIndexToTime(PlayState.FrameIndex, PlayState.FramesPerSecond);
  if (t >= MediaDuration) t = MediaDuration - 1;
  if (t <= 0) t = 1;
  return t;
}

int TPlayer::ClampDraggedMarker(bool startMarker, int left, int otherLeft) {
  if (startMarker) {
    if (left < kMarkerLeftMin) left = kMarkerLeftMin;
    if (left >= otherLeft) left = otherLeft - 1;
  } else {
    if (left > kMarkerLeftMax) left = kMarkerLeftMax;
    if (otherLeft >= left) left = otherLeft + 1;
  }
  return left;
}

std::int64_t TPlayer::MarkerReleased(bool startMarker, int markerLeft) {
  const std::int64_t t = MarkerTime(markerLeft);
  PlayState.Position = t;
  (startMarker ? RangeStart : RangeEnd) = t;
  SeekTo(t);
  return t;
}

int TPlayer::SetStart() {
  PlayState.Position = CurrentPosition();
  if (PlayState.Position >= RangeEnd || PlayState.Position < 0) return -1;
  RangeStart = PlayState.Position;
  return MarkerLeftFor(RangeStart);
}

int TPlayer::SetEnd() {
  PlayState.Position = CurrentPosition();
  if (PlayState.Position <= 0 || PlayState.Position <= RangeStart) return -1;
  RangeEnd = PlayState.Position;
  return MarkerLeftFor(RangeEnd);
}

std::int64_t TPlayer::RangeFieldLimit() {
  // Matroska and others give the stream no duration; the file's duration holds then.
  const std::int64_t streamDuration = VideoDecoder->VideoStream().Duration;
  return streamDuration > 0 ? streamDuration : MediaDuration;
}

bool TPlayer::ApplyRangeTime(bool startSide, std::int64_t t) {
  if (startSide ? t >= RangeEnd : t <= RangeStart) return false;
  PlayState.Position = t;
  (startSide ? RangeStart : RangeEnd) = t;
  SeekTo(t);
  PlayState.FrameIndex = TimeToFrameIndex(t, PlayState.FramesPerSecond);
  return true;
}

std::int64_t TPlayer::TimelinePressed(int x) {
  if (x < 0) return -1;
  PlayState.FrameIndex = PixelToFrameIndex(x, PlayState.FrameCount);
  const std::int64_t t = FrameIndexToTime(PlayState.FrameIndex, PlayState.FramesPerSecond);
  return SeekTo(t) ? t : -1;
}

// The extraction run without a window: start checks, file names, the picture loop with its
// overwrite questions, the advance by seeking or by decoding forward, and the end. The output
// dialog drives it through small interfaces, and tests and benchmarks drive it headless.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/VideoDecoder.h"
#include "app/run/OutputSize.h"
#include "platform/os/Threads.h"
#include "platform/picture/PictureProc.h"
#include "platform/vcl/Graphics.h"

class TRunAhead;
class TRunSaveWorkers;

// The decoder and the player state the run moves (owned by the main window).
class TRunPlayer {
 public:
  virtual ~TRunPlayer() = default;
  // Decodes the next frame of the video stream; false at the end or on a failure.
  virtual bool Decode() = 0;
  // The same on the way to the first frame at or after t, which it may reach sooner.
  virtual bool DecodeToward(std::int64_t /*t*/) { return Decode(); }
  // Time of the stored frame in microseconds, or kNoTimeStamp.
  virtual std::int64_t FramePTS() const = 0;
  // The time base the stream stores its frames' times in (FrameReaches).
  virtual TTimeBase FrameTimeBase() const { return kMicroseconds; }
  // The stored frame into the bitmap, at 24 bits per pixel where the decoder can give them
  // (any other depth is converted); false (bitmap unusable) when no frame is stored.
  virtual bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) = 0;
  // Seeks and shows the frame at t (the main window's SeekTo).
  virtual bool SeekTo(std::int64_t t) = 0;
  // Whether the last failed decode found no memory (the frames since may be broken).
  virtual bool ShortOfMemory() { return false; }
  // Why the last failed decode could not read the video on (IVideoDecoder::ReadFailure): no end
  // of the video; empty where none.
  virtual std::string ReadFailure() { return {}; }
  // The decoder gives up its codec's threads for one (IVideoDecoder::DecodeOnOneThread); a
  // SeekTo must follow.
  virtual bool DecodeOnOneThread() { return false; }
  // The decoder behind Decode, for the run to decode ahead with on threads of its own; none
  // where the run decodes on its own thread only.
  virtual IVideoDecoder* Decoder() { return nullptr; }
  virtual std::int64_t& Position() = 0;
  virtual std::int64_t& DecodePosition() = 0;
  virtual std::int64_t FrameDuration() const = 0;
};

// The hidden picture view and its writers.
class TRunSaver {
 public:
  virtual ~TRunSaver() = default;
  // The picture the next save writes.
  virtual vcl::TBitmap& Picture() = 0;
  // Writes Picture() by the format of extension (lower case with the dot); raises on failure.
  virtual void Save(const std::string& fileName, const std::string& extension) = 0;
  // A saver with a picture, options and parameter record of its own, for a worker thread;
  // none when pictures of this format are saved on the run's thread only.
  virtual std::unique_ptr<TRunSaver> Clone(const std::string& /*extension*/) { return nullptr; }
  // This saver's options and parameter record into one made by Clone, or back from it.
  virtual void CopyRecordTo(TRunSaver& /*other*/) const {}
  // For a saver made by Clone: each save calls gate once the picture is written and before the
  // new file takes the old one's place; gate may raise, which withdraws the save and leaves the
  // file as it was.
  virtual void SetReplaceGate(std::function<void()> /*gate*/) {}
};

// The animated GIF of one run: frames are added, the file is written once at the end.
class TRunGifOutput {
 public:
  virtual ~TRunGifOutput() = default;
  // pictures: the run's picture count, at most that many frames follow; fileName: the file the
  // frames are written to at the end.
  virtual void Begin(int pictures, const std::string& fileName) = 0;
  // A frame that raises is not kept: it may be added again.
  virtual void AddFrame(const vcl::TBitmap& picture) = 0;
  virtual void Write(const std::string& fileName) = 0;
  virtual void End() = 0;  // frees the image, whether it was written or not
};

enum class TOverwriteAnswer { Yes, YesToAll, No, Cancel };

// The message box as the run uses it.
class TRunPrompts {
 public:
  virtual ~TRunPrompts() = default;
  virtual void Notice(const std::string& text) = 0;
  // The overwrite question for the full file name; a box closed without an answer is No.
  virtual TOverwriteAnswer AskOverwrite(const std::string& fileName) = 0;
  // The end question; true on OK.
  virtual bool AskQuestion(const std::string& text) = 0;
};

// The output dialog around the run.
class TRunHost {
 public:
  virtual ~TRunHost() = default;
  // Lets pending window messages run (Start and close may set CancelRequested meanwhile).
  virtual void ProcessMessages() = 0;
  virtual void SetProgress(int value, int maximum) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void OpenFolder(const std::string& folder) = 0;
};

// Unit-level flags of the output dialog: Start and close during a run only set the cancel.
struct TRunFlags {
  bool Running = false;
  bool CancelRequested = false;
};

enum class TOutputMode { SerialPictures, AnimatedGif };

struct TRunSettings {
  std::string VideoPath;   // the main window's file edit
  bool ToFolder = false;   // "To Folder " rather than "Original Image Folder"
  std::string FolderText;  // the folder edit
  TOutputMode Mode = TOutputMode::SerialPictures;
  int FormatIndex = 0;  // index in the format list
  double Ips = 1;       // images per second
  std::int64_t RangeStart = 0;
  std::int64_t RangeEnd = 0;
  int VideoWidth = 0;
  int VideoHeight = 0;
  TOutputSize OutputSize;
  pic::TResampleFilter Filter = pic::TResampleFilter::rfLanczos3;
  // The chosen effect on the resized picture; none when empty.
  std::function<void(vcl::TBitmap& picture)> Effect;
};

struct TRunResult {
  bool Started = false;  // false when a start check refused the run
  bool Cancelled = false;
  double RangeSeconds = 0;
  int ExtractCount = 0;
  int Written = 0;
  int Failed = 0;            // pictures that could not be written
  int Skipped = 0;           // pictures not written because of the overwrite question
  std::string FailureCause;  // what the system said of the first picture not written
  bool EndQuestionAsked = false;
  std::string LastFileName;
};

// Extension of a format index, as the save table's row has it; the first row's for an index out
// of range.
std::string SerialExtension(int formatIndex);

// Folder, with "/" at its end, that the pictures go to.
std::string OutputFolder(const TRunSettings& settings);

// folder + the video's name without its last extension + index padded to the digits of
// count + "." + extension.
std::string PictureFileName(const std::string& folder, const std::string& videoPath, int index,
                            int count, const std::string& extension);

// Texts of the run.
extern const char* const kSelectFolderText;
extern const char* const kPathDisabledText;
extern const char* const kFinishText;
// The cause told when the decoder held no picture to save.
extern const char* const kNoPictureText;
// How many pictures could not be written, the folder they were bound for and the cause the
// system gave (none when it gave none).
std::string NotWrittenText(int failed, const std::string& folder, const std::string& cause);
// The cause a failure gives: a system error's own message, else what follows the file its text
// names ("Cannot write file \"...\". No space left on device" gives "No space left on device"),
// else its whole text.
std::string FailureCause(const std::exception& failure);

// Work the run keeps outside the output folder (an animated GIF's frames in the temporary folder,
// or beside the GIF where that folder cannot take them) failed in this folder.
class TFolderFailure : public std::system_error {
 public:
  TFolderFailure(std::error_code code, std::string folder)
      : std::system_error(code), folder_(std::move(folder)) {}
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

// An animated GIF is all its frames or nothing: the notice when it was not written, with the
// frame (counted from 1) of count that could not be kept (0: the file itself failed), the folder
// that failed (none where no folder is to blame) and the cause.
std::string GifNotWrittenText(int frame, int count, const std::string& folder,
                              const std::string& cause);

// The pictures of a run over a range of rangeSeconds at ips a second: rangeSeconds x ips rounded
// to the nearest (ties to even), and at least the range's first frame where the range holds any
// time.
int PictureCount(double rangeSeconds, double ips);

// Time of picture index of the run: the range start plus index steps of 1 s / Ips.
std::int64_t PictureTime(const TRunSettings& settings, int index);

// Worker threads that save serial pictures while the run decodes the next ones; by default
// half the processors, at most four.
int DefaultSaveThreads();

// Starts a thread running work; raises (std::system_error) where the system makes no thread.
// The run's threads give their stacks back when they end, so that a run that gives threads up
// for want of memory has that room again.
using TThreadStarter = std::function<os::TThread(std::function<void()> work)>;
os::TThread StartThread(std::function<void()> work);

class TExtractionRun {
 public:
  TExtractionRun(TRunPlayer& player, TRunSaver& saver, TRunPrompts& prompts, TRunHost& host,
                 TRunFlags& flags, TRunGifOutput* gif = nullptr)
      : player_(player), saver_(saver), prompts_(prompts), host_(host), flags_(flags), gif_(gif) {}

  // 0 saves every picture on the run's own thread; start makes the worker threads.
  void SetSaveThreads(int threads, TThreadStarter start = StartThread) {
    saveThreads_ = threads;
    startThread_ = std::move(start);
  }
  // At most that many threads decode ahead of the run (0: none); by default one a processor.
  void SetDecodeThreads(int threads) { decodeThreads_ = threads; }

  TRunResult Run(const TRunSettings& settings);

 private:
  // What one call of Run keeps between its steps.
  struct TRunState;
  // What becomes of a picture after the overwrite question, where one was asked.
  enum class TFileChoice { Write, Skip, EndRun };

  // The start checks: a folder chosen, and made where it is missing; false, told, where the
  // run cannot start.
  bool DestinationReady(const TRunSettings& settings);
  // The count, the gauge, the animation's file, and what the run works with: save threads, the
  // memory ceiling, decoding ahead.
  void Begin(TRunState& run);
  // Worker threads for the saves in this format; none where it is saved on the run's thread.
  std::unique_ptr<TRunSaveWorkers> StartSaveWorkers(const std::string& dotExtension);
  // The overwrite question for fileName, asked until Yes to all.
  TFileChoice AskBeforeWriting(TRunState& run, const std::string& fileName);
  // Picture index written, or told as a failure; short of memory it is tried again with less.
  void WritePicture(TRunState& run, int index, const std::string& fileName);
  // The picture for time t saved, handed over or added to the animation; false when the
  // player held no picture for it.
  bool SavePicture(TRunState& run, std::int64_t t, const std::string& fileName);
  // Gives up one of decoding ahead, saving on threads (unless savesStay: the workers make their
  // saves again and ask for memory), the codec's threads, and seeks back to t where the frame for
  // t (or the codec) was lost; false with nothing more to give up.
  bool GiveUpMemory(TRunState& run, std::int64_t t, bool savesStay = false);
  // Advance with its memory retry; false when the loop ends: the range end reached, or the
  // pictures left cannot be made (failures, told).
  bool AdvanceOrGiveUp(TRunState& run, int next);
  // Decoding ahead stops and the saves handed over are taken back; the failures are counted.
  void FinishLoop(TRunState& run);
  // The animated GIF written, where no frame was lost or skipped, and freed.
  void EndAnimation(TRunState& run);
  // The notice of what could not be written, and the end question.
  void TellEnd(TRunState& run);

  // The picture for time t, from the frame the run holds.
  bool PreparePicture(const TRunSettings& settings, std::int64_t t, vcl::TBitmap& picture);
  // Whether the player's frame is the one for time t: where a decode found no memory or could
  // not read on, the frame in place may be an earlier one it stopped at.
  bool HoldsFrameFor(std::int64_t t);
  // Whether this run's advances seek to each picture's time rather than decode forward.
  bool SeekCostsLess(const TRunSettings& settings);
  // Decoding ahead of the run for the advances of this run, where the player's decoder can.
  std::unique_ptr<TRunAhead> StartAhead(const TRunSettings& settings, int count);
  // Stops decoding ahead; the player's decoder and clock take over.
  void EndAhead();
  // On to the time of picture next; false when the loop is to end (range end reached). With
  // reseek the player seeks there, as after a decode that found no memory and lost frames.
  // Raises std::bad_alloc when the player's decoder finds no memory, and the cause when it
  // cannot read the video on.
  bool Advance(const TRunSettings& settings, int next, bool reseek);
  std::int64_t CurrentTime() const;

  TRunPlayer& player_;
  TRunSaver& saver_;
  TRunPrompts& prompts_;
  TRunHost& host_;
  TRunFlags& flags_;
  TRunGifOutput* gif_;
  int saveThreads_ = DefaultSaveThreads();
  TThreadStarter startThread_ = StartThread;
  int decodeThreads_ = static_cast<int>(std::thread::hardware_concurrency());
  bool seeking_ = false;
  // While decoding goes ahead: the frame of the last advance, in place of the player's.
  TRunAhead* ahead_ = nullptr;
  std::unique_ptr<IVideoPicture> currentPicture_;
  std::int64_t currentTime_ = kNoTimeStamp;
};

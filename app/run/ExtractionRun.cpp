#include "app/run/ExtractionRun.h"

#include "app/run/ExtractionRunAhead.h"
#include "app/run/ExtractionRunWorkers.h"
#include "app/run/MemoryRoom.h"
#include "app/run/SaveTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

const char* const kSelectFolderText = "          Please select output folder!";
const char* const kPathDisabledText = "          Error! current path is disabled!";
const char* const kNoPictureText = "The video gave no picture.";
const char* const kFinishText =
    "                 Generation process finish!\r         Do you want to open destination "
    "folder?";

namespace {

// A folder longer than the message box shows keeps its end, which names it best.
std::string ShownFolder(const std::string& folder) {
  constexpr std::size_t kMost = 48;
  if (folder.size() <= kMost) return folder;
  std::size_t start = folder.size() - (kMost - 3);
  while (start < folder.size() && (static_cast<unsigned char>(folder[start]) & 0xC0) == 0x80)
    ++start;  // not inside a character
  return "..." + folder.substr(start);
}

// The lines of a notice that say where and why.
std::string WhereAndWhy(const std::string& folder, const std::string& cause) {
  std::string text;
  if (!folder.empty()) text += "\rFolder: " + ShownFolder(folder);
  if (!cause.empty()) text += "\r" + cause;
  return text;
}

}  // namespace

std::string NotWrittenText(int failed, const std::string& folder, const std::string& cause) {
  return "          " + std::to_string(failed) +
         (failed == 1 ? " picture could not be written!" : " pictures could not be written!") +
         WhereAndWhy(folder, cause);
}

std::string GifNotWrittenText(int frame, int count, const std::string& folder,
                              const std::string& cause) {
  std::string text = "          The animated GIF was not written!";
  if (frame > 0)
    text +=
        "\rFrame " + std::to_string(frame) + " of " + std::to_string(count) + " could not be kept.";
  return text + WhereAndWhy(folder, cause);
}

std::string FailureCause(const std::exception& failure) {
  if (IsMemoryShortage(failure)) return MemoryShortageText();
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure))
    return system->code().message();
  // The writers' texts put the file in quotes, then ". " and the cause, which holds no quote.
  const std::string what = failure.what();
  const std::size_t end = what.rfind("\". ");
  if (what.rfind("Cannot ", 0) != 0 || end == std::string::npos) return what;
  return what.substr(end + 3);
}

std::string SerialExtension(int formatIndex) {
  const std::vector<TSerialFormat>& formats = SerialFormats();
  if (formatIndex < 0 || formatIndex >= static_cast<int>(formats.size()))
    return formats.front().Extension;
  return formats[formatIndex].Extension;
}

namespace {

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The video's file name without its last extension.
std::string BaseName(const std::string& videoPath) {
  std::string base = FileNameOf(videoPath);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return base;
}

int DigitsOf(int count) {
  int digits = 1;
  while (count >= 10) {
    count /= 10;
    ++digits;
  }
  return digits;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a failure lies in: the one a folder failure names, else the output folder, except
// for a shortage of memory, which no folder causes.
std::string FolderOf(const std::exception& failure, const std::string& outputFolder) {
  if (const auto* inFolder = dynamic_cast<const TFolderFailure*>(&failure))
    return inFolder->Folder();
  return IsMemoryShortage(failure) ? std::string() : outputFolder;
}

}  // namespace

std::string OutputFolder(const TRunSettings& settings) {
  return WithSlash(settings.ToFolder ? settings.FolderText : FolderOf(settings.VideoPath));
}

std::string PictureFileName(const std::string& folder, const std::string& videoPath, int index,
                            int count, const std::string& extension) {
  std::string number = std::to_string(index);
  const int digits = DigitsOf(count);
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return WithSlash(folder) + BaseName(videoPath) + number + "." + extension;
}

std::int64_t TExtractionRun::CurrentTime() const {
  const std::int64_t t = ahead_ ? currentTime_ : player_.FramePTS();
  return t == kNoTimeStamp ? player_.DecodePosition() : t;
}

bool TExtractionRun::HoldsFrameFor(std::int64_t t) {
  const bool stoppedShort = player_.ShortOfMemory() || !player_.ReadFailure().empty();
  return !stoppedShort || FrameReaches(CurrentTime(), t, player_.FrameTimeBase());
}

bool TExtractionRun::PreparePicture(const TRunSettings& settings, std::int64_t t,
                                    vcl::TBitmap& picture) {
  // Straight into the picture the writers take, whose rows are reused while the size stays.
  // No frame means no picture: the bitmap would hold an earlier frame or nothing.
  const bool copied = ahead_ ? currentPicture_ && currentPicture_->CopyAs24Bits(picture)
                             : HoldsFrameFor(t) && player_.CopyFrameAs24Bits(picture);
  if (!copied || picture.Empty()) return false;
  const TOutputSize size = settings.OutputSize;
  // At the video's own size the frame's pixels stay as decoded, whatever the filter.
  ShapeOutputPicture(picture,
                     settings.VideoWidth != size.Width || settings.VideoHeight != size.Height, size,
                     settings.Filter, settings.Effect);
  return true;
}

int PictureCount(double rangeSeconds, double ips) {
  const int count = static_cast<int>(std::nearbyint(rangeSeconds * ips));
  // A range shorter than a step still holds a frame at its start.
  return rangeSeconds > 0 && ips > 0 ? std::max(count, 1) : count;
}

std::int64_t PictureTime(const TRunSettings& settings, int index) {
  // From the start each time, so a step of 33,366.7 us does not grow by 0.3 us a picture.
  return settings.RangeStart +
         static_cast<std::int64_t>(std::nearbyint(index * 1000000.0 / settings.Ips));
}

bool TExtractionRun::Advance(const TRunSettings& settings, int next, bool reseek) {
  std::int64_t& position = player_.Position();
  position = PictureTime(settings, next);
  if (seeking_) {
    if (settings.RangeEnd < CurrentTime() || settings.RangeEnd < position) return false;
    player_.SeekTo(position);
    // Matroska reads its index at the first seek: the key frames may be known from now on.
    seeking_ = SeekCostsLess(settings);
    return true;
  }
  // Only the next picture's time ends the run: a frame past the range end (after a gap of a
  // variable-rate video) still serves the pictures before it.
  if (settings.RangeEnd < position) return false;
  if (reseek) {
    // The seek's own decoding may stop short for want of memory too: the loop below finds it.
    player_.SeekTo(position);
  } else if (ahead_) {
    if (flags_.CancelRequested) return true;  // no further, as decoding here stops at a cancel
    TRunAhead::TAdvance advance = ahead_->Take(next);
    if (!advance.failed) {
      currentPicture_ = std::move(advance.picture);
      currentTime_ = advance.time;
      return true;
    }
    // Decoding that raised there (a decoder of its own out of memory, say) is done again by the
    // player's decoder here, as without decoding ahead, for the rest of the run.
    EndAhead();
    // Its own decodes lost frames for want of memory: it starts again from a seek.
    if (player_.ShortOfMemory()) return Advance(settings, next, true);
  }
  // The next picture shows the first frame that reaches its time; above the frame rate, or
  // before a frame that comes late, the stored frame already does and is shown again. Frames
  // in between are the decoder's to pass over as it can.
  while (!FrameReaches(CurrentTime(), position, player_.FrameTimeBase()) &&
         !flags_.CancelRequested) {
    if (!player_.DecodeToward(position)) {
      RaiseUnlessVideoEnded(player_);
      break;  // at the end the last frame stays in place
    }
    player_.DecodePosition() += player_.FrameDuration();
  }
  return true;
}

void TExtractionRun::EndAhead() {
  // The player's decoder ends at the last advance taken, as without decoding ahead, and its clock
  // counts the decodes it made.
  ahead_->Finish();
  player_.DecodePosition() = ahead_->PlayerClock();
  ahead_ = nullptr;
  currentPicture_.reset();
}

bool TExtractionRun::SeekCostsLess(const TRunSettings& settings) {
  // Decoding forward jumps to the key frame before a picture's time where the index shows one
  // on the way, which is where a seek lands, and otherwise decodes on from the frame it holds,
  // which lies past that key frame: it never decodes more than seeking, and needs no search and
  // no flush of the codec's threads, whatever the key frames' distance against the step. Only
  // where the index does not show the key frames does it decode every frame, and steps this long
  // cost less to seek.
  if (settings.Ips > 0.3) return false;
  IVideoDecoder* decoder = player_.Decoder();
  return !decoder || decoder->KeyFrameDistance() < 0;
}

std::unique_ptr<TRunAhead> TExtractionRun::StartAhead(const TRunSettings& settings, int count) {
  IVideoDecoder* decoder = player_.Decoder();
  if (!decoder || decodeThreads_ < 1 || seeking_) return nullptr;
  // Decoding ahead takes the player's frame as the first picture. Where the seek to the range's
  // start stopped short of it (a read that failed, no memory), the run's thread judges it and
  // tells the failure.
  if (!HoldsFrameFor(PictureTime(settings, 0))) return nullptr;
  std::vector<std::int64_t> times{PictureTime(settings, 0)};
  for (int next = 1; next <= count; ++next) {
    const std::int64_t t = PictureTime(settings, next);
    if (settings.RangeEnd < t) break;
    times.push_back(t);
  }
  if (times.size() < 3) return nullptr;  // an advance or two are not worth threads
  const TRunAhead::TClock clock{player_.DecodePosition(), player_.FrameDuration()};
  try {
    return std::make_unique<TRunAhead>(*decoder, std::move(times), player_.FrameTimeBase(), clock,
                                       decodeThreads_, startThread_);
  } catch (const std::exception&) {
    return nullptr;  // no memory to decode ahead with: the run decodes here
  }
}

struct TExtractionRun::TRunState {
  TRunState(const TRunSettings& runSettings, TRunGifOutput* gif)
      : settings(runSettings),
        animated(runSettings.Mode == TOutputMode::AnimatedGif),
        animation(animated ? gif : nullptr),
        extension(animated ? "gif" : SerialExtension(runSettings.FormatIndex)),
        dotExtension("." + extension),
        folder(OutputFolder(runSettings)) {}

  // An animated run's frames all go to one file.
  std::string AnimationFileName() const {
    return folder + BaseName(settings.VideoPath) + dotExtension;
  }
  std::string FileName(int index) const {
    return animated
               ? AnimationFileName()
               : PictureFileName(folder, settings.VideoPath, index, result.ExtractCount, extension);
  }

  // Whole pictures only: what was handed over is written before the run ends or is cancelled.
  void FinishSaves() {
    if (!workers) return;
    workers->Finish();
    result.Written += workers->Written();
    if (result.FailureCause.empty() && workers->Failed() > 0)
      result.FailureCause = workers->FirstFailureCause();
    workers.reset();
  }
  // The end tells why the first picture that failed did: saves handed over before this one are
  // taken back first, as they belong to earlier pictures. failureFolder: none where no folder is
  // to blame.
  void NoteFailure(const std::string& cause, const std::string& failureFolder) {
    FinishSaves();
    if (result.FailureCause.empty()) result.FailureCause = cause;
    lastFailureFolder = failureFolder;
    lastFailureCause = cause;
  }
  void NoteFailure(const std::exception& failure) {
    NoteFailure(FailureCause(failure), FolderOf(failure, folder));
  }
  bool AnimationLost() const { return animated && (gifFailed || gifFrameLost > 0); }

  const TRunSettings& settings;
  const bool animated;
  TRunGifOutput* const animation;  // none in a serial run, or where the run was given none
  const std::string extension, dotExtension;
  const std::string folder;
  TRunResult result;

  // Destroyed in the reverse order: decoding ahead stops first, the saves are finished last.
  std::unique_ptr<TRunSaveWorkers> workers;
  // Where a control group limits memory the kernel ends a process that fills it: the run's
  // allocations fail short of that instead, and it goes on from them with less. Set in Begin
  // once the save workers started, before decoding ahead, which sizes itself by the room left.
  std::optional<TMemoryCeiling> ceiling;
  std::unique_ptr<TRunAhead> ahead;

  // The time of the frame the player is to hold when the workers, making saves again, ask for
  // memory: the picture the loop is at, once it ended the frame it ended on.
  std::int64_t heldFrameTime = 0;

  // Pictures the run set out to write: those not written are the failures the end tells of,
  // so no failure can go uncounted wherever it happened.
  int attempted = 0;
  int passes = 0;  // loop passes that reached their end
  bool answerYesToAll = false;
  bool overwriteCancelled = false;
  // An animated GIF lacking a frame is no animation of the run: the first frame lost (counted
  // from 1) ends it.
  int gifFrameLost = 0;
  bool gifFailed = false;  // the GIF's own write failed
  // Where and why the last failure happened: what the notice of a lost animation tells.
  std::string lastFailureFolder, lastFailureCause;
};

bool TExtractionRun::DestinationReady(const TRunSettings& settings) {
  if (!settings.ToFolder) return true;
  if (settings.FolderText.empty()) {
    prompts_.Notice(kSelectFolderText);
    return false;
  }
  if (!IsFolder(settings.FolderText) && ::mkdir(settings.FolderText.c_str(), 0777) != 0) {
    prompts_.Notice(kPathDisabledText);
    return false;
  }
  return true;
}

std::unique_ptr<TRunSaveWorkers> TExtractionRun::StartSaveWorkers(const std::string& dotExtension) {
  try {
    auto workers =
        std::make_unique<TRunSaveWorkers>(saver_, dotExtension, saveThreads_, startThread_);
    if (workers->Empty()) return nullptr;
    return workers;
  } catch (const std::exception&) {
    return nullptr;  // no slots to be had: every picture is saved here
  }
}

void TExtractionRun::Begin(TRunState& run) {
  const TRunSettings& settings = run.settings;
  TRunResult& result = run.result;
  result.Started = true;
  result.RangeSeconds = settings.RangeEnd / 1000000.0 - settings.RangeStart / 1000000.0;
  result.ExtractCount = PictureCount(result.RangeSeconds, settings.Ips);
  player_.Position() = settings.RangeStart;
  flags_.CancelRequested = false;
  host_.SetProgress(0, result.ExtractCount);
  host_.ProcessMessages();
  if (run.animation) run.animation->Begin(result.ExtractCount, run.AnimationFileName());

  run.heldFrameTime = settings.RangeStart;
  if (!run.animated && saveThreads_ > 0) run.workers = StartSaveWorkers(run.dotExtension);
  // A save made again short of memory gets what one made here gets, the workers aside.
  if (run.workers)
    run.workers->SetGiveUpMemory(
        [this, &run] { return GiveUpMemory(run, run.heldFrameTime, true); });
  seeking_ = SeekCostsLess(settings);
  run.ceiling.emplace();
  run.ahead = StartAhead(settings, result.ExtractCount);
  ahead_ = run.ahead.get();
  if (ahead_) {
    TRunAhead::TAdvance first = ahead_->Take(0);  // the player's frame
    currentPicture_ = std::move(first.picture);
    currentTime_ = first.time;
  }
}

TExtractionRun::TFileChoice TExtractionRun::AskBeforeWriting(TRunState& run,
                                                             const std::string& fileName) {
  // The question sees what the saves handed over before it leave, as it would without workers.
  if (run.workers && !run.answerYesToAll) run.workers->FinishIfPending(fileName);
  if (run.answerYesToAll || !Exists(fileName)) return TFileChoice::Write;
  const TOverwriteAnswer answer = prompts_.AskOverwrite(fileName);
  host_.ProcessMessages();
  if (answer == TOverwriteAnswer::Cancel) {
    ++run.result.Skipped;
    run.overwriteCancelled = true;
    return TFileChoice::EndRun;
  }
  if (answer == TOverwriteAnswer::No) {
    ++run.result.Skipped;
    return run.animated ? TFileChoice::EndRun : TFileChoice::Skip;
  }
  // An animated run's frames all share this one name.
  if (answer == TOverwriteAnswer::YesToAll || run.animated) run.answerYesToAll = true;
  return TFileChoice::Write;
}

bool TExtractionRun::GiveUpMemory(TRunState& run, std::int64_t t, bool savesStay) {
  // Short of memory the run goes on with less: first without decoding ahead, then saving one
  // picture at a time, then decoding on one codec thread.
  bool codecClosed = false;
  if (ahead_) {
    EndAhead();
  } else if (run.workers && !savesStay) {
    run.FinishSaves();
  } else if (player_.DecodeOnOneThread()) {
    codecClosed = true;
  } else {
    return false;
  }
  run.ceiling->Renew();  // by the room what was given up left
  if (codecClosed || !HoldsFrameFor(t)) player_.SeekTo(t);
  return true;
}

bool TExtractionRun::SavePicture(TRunState& run, std::int64_t t, const std::string& fileName) {
  // The first save of the run is made here and sets the parameter record up; the others may go
  // to the workers until a save fails (a failure here ends the workers). From then on each is
  // made here, one at a time, so that a disk filling up keeps the same leading pictures.
  TRunSaver* slot = nullptr;
  if (run.workers && run.result.Written > 0) {
    slot = run.workers->FreeSlot();
    if (slot == nullptr) run.FinishSaves();
  }
  TRunSaver& target = slot != nullptr ? *slot : saver_;
  if (!PreparePicture(run.settings, t, target.Picture())) return false;
  host_.ProcessMessages();
  if (slot != nullptr) {
    run.workers->HandOver(*slot, fileName, run.dotExtension);  // counted when taken back
    return true;
  }
  if (run.animated) {
    if (run.animation) run.animation->AddFrame(saver_.Picture());
  } else {
    saver_.Save(fileName, run.dotExtension);
  }
  ++run.result.Written;
  return true;
}

void TExtractionRun::WritePicture(TRunState& run, int index, const std::string& fileName) {
  ++run.attempted;
  const std::int64_t t = PictureTime(run.settings, index);
  for (;;) {
    try {
      if (SavePicture(run, t, fileName)) break;
      // A picture missing while decoding goes ahead, or one whose copy found no memory, is
      // tried again with less.
      if ((ahead_ || player_.ShortOfMemory()) && GiveUpMemory(run, t)) continue;
      std::string cause = player_.ShortOfMemory() ? MemoryShortageText() : player_.ReadFailure();
      if (cause.empty()) cause = kNoPictureText;
      run.NoteFailure(cause, "");
    } catch (const std::exception& e) {
      if (IsMemoryShortage(e) && GiveUpMemory(run, t)) continue;
      // One picture's failure does not end the run; the end tells of it.
      run.NoteFailure(e);
    }
    break;
  }
  if (run.animated && run.attempted > run.result.Written) run.gifFrameLost = index + 1;
}

bool TExtractionRun::AdvanceOrGiveUp(TRunState& run, int next) {
  // A failed advance ends the loop, the end steps still run; one that found no memory lost
  // frames on the way, and the player seeks to the picture's time, with less each time. With
  // nothing more to give up, or where the video could not be read on, the pictures left cannot
  // be made: they are failures, told.
  run.heldFrameTime = PictureTime(run.settings, next);
  for (bool reseek = false;;) {
    run.ceiling->Renew();
    try {
      return Advance(run.settings, next, reseek);
    } catch (const std::exception& e) {
      // Once more without giving anything up: the memory may have come back meanwhile.
      if (IsMemoryShortage(e) && (GiveUpMemory(run, PictureTime(run.settings, next)) || !reseek)) {
        reseek = true;
        continue;
      }
      run.attempted += run.result.ExtractCount - next;
      // No folder is to blame; the next frame cannot be made, and the animation lacks it.
      run.NoteFailure(FailureCause(e), "");
      if (run.animated) run.gifFrameLost = next + 1;
      return false;
    }
  }
}

void TExtractionRun::FinishLoop(TRunState& run) {
  if (ahead_) EndAhead();
  run.ahead.reset();
  run.heldFrameTime = CurrentTime();  // a run leaves the player on its last frame
  run.FinishSaves();
  run.result.Failed = run.attempted - run.result.Written;
}

void TExtractionRun::EndAnimation(TRunState& run) {
  if (run.result.Skipped == 0 && run.gifFrameLost == 0) {
    try {
      run.animation->Write(run.result.LastFileName);
    } catch (const std::exception& e) {
      run.NoteFailure(e);
      ++run.result.Failed;
      run.gifFailed = true;
    }
  }
  run.animation->End();
}

void TExtractionRun::TellEnd(TRunState& run) {
  // An animation whose one question was cancelled ends without a word.
  if (run.animated && run.overwriteCancelled) return;
  TRunResult& result = run.result;
  if (run.AnimationLost())
    prompts_.Notice(GifNotWrittenText(run.gifFrameLost, result.ExtractCount, run.lastFailureFolder,
                                      run.lastFailureCause));
  else if (result.Failed > 0)
    prompts_.Notice(NotWrittenText(result.Failed, run.folder, result.FailureCause));
  // A run that set out to write and wrote nothing has no folder worth opening.
  const bool wroteNothing = result.Written == 0 || run.AnimationLost();
  if (run.passes != result.Skipped && !(run.attempted > 0 && wroteNothing)) {
    host_.ProcessMessages();
    result.EndQuestionAsked = true;
    if (prompts_.AskQuestion(kFinishText)) host_.OpenFolder(FolderOf(result.LastFileName));
  }
}

TRunResult TExtractionRun::Run(const TRunSettings& settings) {
  flags_.Running = true;
  if (!DestinationReady(settings)) {
    flags_.Running = false;
    return {};
  }
  TRunState run(settings, gif_);
  Begin(run);
  for (int i = 0; i < run.result.ExtractCount; ++i) {
    if (flags_.CancelRequested) break;
    run.ceiling->Renew();
    host_.SetProgress(i + 1, run.result.ExtractCount);
    host_.ProcessMessages();
    const std::string fileName = run.FileName(i);
    run.result.LastFileName = fileName;
    const TFileChoice choice = AskBeforeWriting(run, fileName);
    if (choice == TFileChoice::EndRun) break;
    if (choice == TFileChoice::Write) WritePicture(run, i, fileName);
    if (run.gifFrameLost > 0) break;  // the animation lacks that picture
    if (!AdvanceOrGiveUp(run, i + 1) || flags_.CancelRequested) break;
    ++run.passes;
  }
  FinishLoop(run);

  if (flags_.CancelRequested) {
    if (run.animation) run.animation->End();
    run.result.Cancelled = true;
    flags_.Running = false;
    return run.result;
  }
  host_.SetEnabled(false);
  if (run.animation) EndAnimation(run);
  run.ceiling->Lift();  // what follows is the window's
  TellEnd(run);
  host_.ProcessMessages();
  host_.SetEnabled(true);
  flags_.Running = false;
  return run.result;
}

// Scripted stand-ins for the run's interfaces: a player over numbered frames, a saver that
// writes small files, prompts with canned answers and a host that can cancel.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run/ExtractionRun.h"

// Frames 0..count-1 at 25 per second; key frames every 25. Each copied frame carries its
// number in the red and green bytes.
class TFakePlayer : public TRunPlayer {
 public:
  // The default of 40000 per frame makes 25 frames per 1000000 of time, the rate the class comment
  // states.
  explicit TFakePlayer(int count, std::int64_t frameDuration = 40000)
      : count_(count), duration_(frameDuration) {}

  // Every call counts, including those past the end; a failing call leaves stored_ on the last
  // frame decoded.
  bool Decode() override {
    ++decodes;
    if (next_ >= count_) return false;
    stored_ = next_++;
    return true;
  }
  std::int64_t FramePTS() const override {
    // Gives kNoTimeStamp before the first Decode, after Forget or SeekTo's reset, and whenever
    // noTimeStamps is set.
    if (stored_ < 0 || noTimeStamps) return kNoTimeStamp;
    return stored_ * duration_;
  }
  // A 32-bit frame, as a decoder without a 24-bit copy gives it.
  bool CopyFrameAs24Bits(vcl::TBitmap& bitmap) override {
    if (stored_ < 0 || emptyFrames) return false;
    bitmap = vcl::TBitmap(8, 6, vcl::TPixelFormat::pf32bit);
    // The number is split over red and green, so frame 300 fills red 44 and green 1; blue stays 7.
    bitmap.Fill(vcl::RGB(stored_ % 256, stored_ / 256, 7));
    return true;
  }
  // Shows the first frame whose time reaches t.
  bool SeekTo(std::int64_t t) override {
    ++seeks;
    // Rounds down to the key frame at or before t: t = 1030000 gives frame 25, next_ 25; decoding
    // 25 (1000000 < t) then 26 (1040000) stops on 26. A negative t starts at 0.
    const std::int64_t frame = std::max<std::int64_t>(0, t / duration_);
    next_ = static_cast<int>(frame - frame % 25);
    stored_ = -1;
    decodePosition_ = t;
    while (Decode() && stored_ * duration_ < t) decodePosition_ += duration_;
    return true;
  }
  std::int64_t& Position() override { return position_; }
  std::int64_t& DecodePosition() override { return decodePosition_; }
  std::int64_t FrameDuration() const override { return duration_; }

  // Until the next Decode, FramePTS gives kNoTimeStamp and CopyFrameAs24Bits fails.
  void Forget() { stored_ = -1; }

  int seeks = 0;
  int decodes = 0;
  bool noTimeStamps = false;
  bool emptyFrames = false;

 private:
  int count_;
  std::int64_t duration_;
  int next_ = 0;
  int stored_ = -1;
  std::int64_t position_ = 0;
  std::int64_t decodePosition_ = 0;
};

// Reverses the fill in CopyFrameAs24Bits from pixel (0, 0).
inline int FrameNumberOf(const vcl::TBitmap& b) {
  const vcl::TColor c = b.Pixel(0, 0);
  return vcl::GetRValue(c) + 256 * vcl::GetGValue(c);
}

class TFakeSaver : public TRunSaver {
 public:
  vcl::TBitmap& Picture() override { return picture_; }
  void Save(const std::string& fileName, const std::string& extension) override {
    // Raises before anything is recorded, and the reset to -1 lets the retried save at the same
    // count go through.
    if (static_cast<int>(saved.size()) == noMemoryAt) {
      noMemoryAt = -1;
      throw std::bad_alloc();
    }
    // failOn gets the index of this save; a failed save enters saved with frame -1 but adds no
    // extension or size, so saved can outgrow those lists.
    if (failOn && failOn(static_cast<int>(saved.size()))) {
      saved.push_back({fileName, -1});
      throw std::runtime_error("Cannot create file \"" + fileName + "\". Permission denied");
    }
    // A real file is written, so later runs find it on disk.
    std::ofstream(fileName) << "picture " << FrameNumberOf(picture_);
    saved.push_back({fileName, FrameNumberOf(picture_)});
    extensions.push_back(extension);
    sizes.push_back({picture_.Width(), picture_.Height()});
  }
  struct TSaved {
    std::string name;
    int frame;
  };
  std::vector<TSaved> saved;
  std::vector<std::string> extensions;
  std::vector<std::pair<int, int>> sizes;
  std::function<bool(int)> failOn;
  int noMemoryAt = -1;  // the save after that many raises once, as without memory

 private:
  vcl::TBitmap picture_;
};

class TFakePrompts : public TRunPrompts {
 public:
  void Notice(const std::string& text) override { notices.push_back(text); }
  TOverwriteAnswer AskOverwrite(const std::string& fileName) override {
    asked.push_back(fileName);
    // Answers are used in order; once they run out, every question gets No.
    if (answers.empty()) return TOverwriteAnswer::No;
    const TOverwriteAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  bool AskQuestion(const std::string& text) override {
    questions.push_back(text);
    return questionAnswer;
  }
  std::deque<TOverwriteAnswer> answers;
  std::vector<std::string> notices;
  std::vector<std::string> asked;
  std::vector<std::string> questions;
  bool questionAnswer = false;
};

class TFakeHost : public TRunHost {
 public:
  void ProcessMessages() override {
    ++pumps;
    // onPump sees pumps already counting this call, so a test can act at a chosen pump.
    if (onPump) onPump();
  }
  void SetProgress(int value, int maximum) override {
    progress = value;
    progressMax = maximum;
  }
  void SetEnabled(bool enabled) override { enabledChanges.push_back(enabled); }
  void OpenFolder(const std::string& folder) override { opened.push_back(folder); }
  int pumps = 0;
  int progress = -1;
  int progressMax = -1;
  std::vector<bool> enabledChanges;
  std::vector<std::string> opened;
  std::function<void()> onPump;
};

// The animated GIF of a run: one GIF image collects every picture as a frame with the chosen
// colour reduction and delay, loops for ever, and is written once after the last frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/run/ExtractionRun.h"
#include "gifwriter/ColorReduction.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"

class TGIFImage;
class TGIFStreamWriter;
class TPictureIO;
class TFrameSpill;

// The reduction of an index of the quality list; index 0 ("Best Quality (slowest)") and any
// index outside the list give rdOctree.
TReductionMethod ReductionOfQuality(int index);

// The delay edit's text read as seconds (0.1 when it is no number) in hundredths, rounded
// half to even and kept inside the 16 bits of the file; Text is the seconds in their shortest
// form, which the edit shows afterwards.
struct TFrameDelay {
  std::uint16_t Hundredths = 10;
  std::string Text;
};
TFrameDelay FrameDelayOf(const std::string& text);

struct TGifChoices {
  int Quality = 0;     // index in the quality list
  bool Dither = true;  // "Dither Color"
  int Width = 0;       // the output size every frame has
  int Height = 0;
};

class TAnimatedGifOutput : public TRunGifOutput {
 public:
  // io is the picture view's IO object, whose BMP writer gives Best Quality its one palette.
  TAnimatedGifOutput(TPictureIO& io, TRunHost& host, const TGifChoices& choices);
  ~TAnimatedGifOutput() override;

  // Best Quality keeps its frames in the system's temporary folder, or beside fileName where that
  // folder cannot take them. What a killed write of fileName left beside it goes first.
  void Begin(int pictures, const std::string& fileName) override;
  // Raises TFolderFailure when no folder takes a Best Quality frame; a frame that raises is not
  // kept.
  void AddFrame(const vcl::TBitmap& picture) override;
  // Builds and writes the file; nothing is written when no frame was added. Best Quality maps
  // its frames to the palette one at a time and writes each as soon as it is final.
  void Write(const std::string& fileName) override;
  void End() override;

  // The delay edit: read for every frame, then rewritten in its shortest form.
  std::function<std::string()> DelayText = [] { return std::string("0.1"); };
  std::function<void(const std::string&)> SetDelayText = [](const std::string&) {};
  // The hourglass cursor while Best Quality assembles and writes.
  std::function<void(bool)> SetBusy = [](bool) {};

  int FrameCount() const { return frameCount_; }

 private:
  // Bytes of one frame in the strip.
  std::size_t BandBytes() const;
  bool BestQuality() const { return ReductionOfQuality(choices_.Quality) == rdOctree; }
  // Puts the loop extension on the first frame and the delay on frame k.
  void AddExtensions(int k, bool first);
  void BuildFromStrip(TGIFStreamWriter& writer);
  // The writer's progress on the gauge.
  void ShowWriterProgress();
  void Save(const std::string& fileName);

  TPictureIO& io_;
  TRunHost& host_;
  TGifChoices choices_;
  std::unique_ptr<TGIFImage> gif_;
  // Best Quality's frames stacked top to bottom, 24-bit rows of the output width, kept in a
  // temporary file: the palette is computed over all of them before the first can be mapped.
  std::unique_ptr<TFrameSpill> strip_;
  std::string fileName_;
  int frameCount_ = 0;
  bool busy_ = false;
};

#include "app/AnimatedGifRun.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include "gifwriter/GifAnimation.h"
#include "platform/picture/PicBitmap.h"
#include "writers/PicQuantizer.h"
#include "writers/PictureIO.h"

TReductionMethod ReductionOfQuality(int index) {
  static const TReductionMethod kReductions[] = {rdOctree,   rdHalftone256, rdWeb216,    rdGray256,
                                                 rdSystem20, rdGray4,       rdBlackWhite};
  if (index < 0 || index >= 7) return rdOctree;
  return kReductions[index];
}

TFrameDelay FrameDelayOf(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  const std::string number =
      first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(seconds))
    seconds = 0.1;
  TFrameDelay delay;
  // The file's delay field has 16 bits; longer delays keep its largest value.
  delay.Hundredths =
      static_cast<std::uint16_t>(std::clamp(std::nearbyint(seconds * 100), 0.0, 65535.0));
  char shortest[32];
  std::snprintf(shortest, sizeof shortest, "%.15g", seconds);
  delay.Text = shortest;
  return delay;
}

TAnimatedGifOutput::TAnimatedGifOutput(TPictureIO& io, TRunHost& host, const TGifChoices& choices)
    : io_(io), host_(host), choices_(choices) {}

TAnimatedGifOutput::~TAnimatedGifOutput() {
  End();
}

void TAnimatedGifOutput::Begin(int pictures) {
  gif_ = std::make_unique<TGIFImage>();
  gif_->ReductionMethod = ReductionOfQuality(choices_.Quality);
  gif_->DitherMethod = choices_.Dither ? dtFloydSteinberg : dtNearest;
  frameCount_ = 0;
  strip_.clear();
  if (!BestQuality()) return;
  try {
    strip_.reserve(BandBytes() * static_cast<std::size_t>(std::max(pictures, 0)));
  } catch (const std::bad_alloc&) {
    // More than the system will promise: the strip grows as frames come, and a frame that
    // finds no room fails like any picture of the run.
  } catch (const std::length_error&) {
  }
}

std::size_t TAnimatedGifOutput::BandBytes() const {
  return vcl::TBitmap::RowBytesFor(choices_.Width, vcl::TPixelFormat::pf24bit) *
         static_cast<std::size_t>(std::max(choices_.Height, 0));
}

void TAnimatedGifOutput::AddExtensions(int k) {
  TGIFSubImage* frame = gif_->Frames().GetFrame(k);
  // Nothing here draws the frames, and hundreds of them would otherwise be held twice.
  frame->ReleaseBitmap();
  if (k == 0) {
    auto loop = std::make_unique<TGIFAppExtNSLoop>(frame);
    loop->LoopCount = 0;
    frame->Extensions().AddItem(std::move(loop));
  }
  const TFrameDelay delay = FrameDelayOf(DelayText());
  auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
  control->SetFrameDelay(delay.Hundredths);
  SetDelayText(delay.Text);
  frame->Extensions().AddItem(std::move(control));
}

void TAnimatedGifOutput::AddFrame(const vcl::TBitmap& picture) {
  if (!gif_) return;
  if (!BestQuality()) {
    AddExtensions(gif_->AddFrame(picture));
    ++frameCount_;
    return;
  }
  // The frame is copied into its band of the strip; the band is the output size, so a picture
  // of another size (none should come) is cut or padded rather than shifting later bands.
  const int w = choices_.Width, h = choices_.Height;
  vcl::TBitmap converted;
  const vcl::TBitmap* source = &picture;
  if (picture.PixelFormat() != vcl::TPixelFormat::pf24bit) {
    converted.Assign(picture);
    converted.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    source = &converted;
  }
  // More frames than the run announced still fit: the vector then grows geometrically.
  const std::size_t rowBytes = vcl::TBitmap::RowBytesFor(w, vcl::TPixelFormat::pf24bit);
  const std::size_t start = strip_.size();
  if (source->Width() == w && source->Height() == h) {
    strip_.insert(strip_.end(), source->Bits(), source->Bits() + BandBytes());
    ++frameCount_;
    return;
  }
  strip_.resize(start + BandBytes());
  const std::size_t bytes = std::min<std::size_t>(rowBytes, source->RowBytes());
  for (int y = 0; y < std::min(h, source->Height()); ++y)
    std::memcpy(strip_.data() + start + y * rowBytes, source->ScanLine(y), bytes);
  ++frameCount_;
}

namespace {

// The quantizer's index of each colour, remembered: video repeats its colours, and a network
// search per pixel would cost more than the rest of the frame's work.
class TIndexCache {
 public:
  explicit TIndexCache(const TPicQuantizer& quantizer) : quantizer_(quantizer), slots_(1 << 16) {}
  std::uint8_t IndexOf(const std::uint8_t* bgr) {
    const std::uint32_t key = bgr[0] | bgr[1] << 8 | bgr[2] << 16;
    Slot& slot = slots_[(key * 2654435761u) >> 16];
    if (slot.key != key + 1) {
      slot.key = key + 1;
      slot.index = static_cast<std::uint8_t>(quantizer_.ColorToIndex({bgr[0], bgr[1], bgr[2]}));
    }
    return slot.index;
  }

 private:
  struct Slot {
    std::uint32_t key = 0;  // colour + 1, 0 for an empty slot
    std::uint8_t index = 0;
  };
  const TPicQuantizer& quantizer_;
  std::vector<Slot> slots_;
};

// Hands the pages of strip[from, to) back to the system: those rows are never read again, and
// the frames made from them would otherwise sit on top of the whole strip.
void ReleaseRows(const std::uint8_t* strip, std::size_t& from, std::size_t to) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(strip) + from + page - 1) & ~(page - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(strip) + to) & ~(page - 1);
  if (last <= first) return;
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
  from = last - reinterpret_cast<std::uintptr_t>(strip);
}

}  // namespace

// One palette for all frames: the BMP writer's 8-bit palette, computed over the whole strip as
// it stands, then each frame mapped to it; the file is the one the BMP round trip gives.
void TAnimatedGifOutput::BuildFromStrip() {
  host_.SetProgress(0, frameCount_ - 1);
  host_.ProcessMessages();
  if (io_.Bitmap() == nullptr) throw std::logic_error("The picture view has no bitmap");
  vcl::TBitmap& picture = *io_.Bitmap();
  const int w = choices_.Width, h = choices_.Height;
  vcl::TBitmap strip;
  strip.LoadImage(w, h * frameCount_, vcl::TPixelFormat::pf24bit, {}, std::move(strip_));
  strip_ = {};
  pic::TPicBitmap view;
  view.Wrap(strip);

  // The record keeps what the BMP save would have left in it.
  io_.Params.BitsPerSample = 8;
  io_.Params.SamplesPerPixel = 1;
  io_.Params.ColorMapCount = 256;
  io_.Params.ColorMap.assign(256, pic::TPicRGB{});
  TPicQuantizer quantizer(view, io_.Params.ColorMap.data(), 256);
  std::vector<vcl::TRGBQuad> table;
  for (const pic::TPicRGB& c : io_.Params.ColorMap) table.push_back({c.b, c.g, c.r, 0});
  TIndexCache cache(quantizer);

  const std::size_t rowBytes = strip.RowBytes();
  const std::size_t indexRowBytes = vcl::TBitmap::RowBytesFor(w, vcl::TPixelFormat::pf8bit);
  std::size_t released = 0;
  for (int j = 0; j < frameCount_; ++j) {
    std::vector<std::uint8_t> rows(indexRowBytes * h, 0);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* in = strip.ScanLine(j * h + y);
      std::uint8_t* out = rows.data() + y * indexRowBytes;
      for (int x = 0; x < w; ++x) out[x] = cache.IndexOf(in + 3 * x);
    }
    ReleaseRows(strip.Bits(), released, rowBytes * h * (j + 1));
    picture.LoadImage(w, h, vcl::TPixelFormat::pf8bit, table, std::move(rows));
    // The dialog stays responsive by running what is pending, not by pausing.
    host_.SetProgress(j, frameCount_ - 1);
    host_.ProcessMessages();
    const int k = gif_->AddFrame(picture);
    host_.ProcessMessages();
    AddExtensions(k);
  }
}

void TAnimatedGifOutput::Save(const std::string& fileName) {
  gif_->OnProgress = [this](const void*, TProgressStage stage, int percent, bool,
                            const std::string&) {
    if (stage == TProgressStage::psStarting)
      host_.SetProgress(0, 100);
    else if (stage == TProgressStage::psEnding)
      host_.SetProgress(100, 100);
    else
      host_.SetProgress(percent, 100);
  };
  gif_->SaveToFile(fileName);
}

void TAnimatedGifOutput::Write(const std::string& fileName) {
  if (!gif_ || frameCount_ == 0) return;  // an empty GIF would be no animation of the run
  if (!BestQuality()) {
    gif_->OptimizeFrames(
        foCropTransparent | foMergeUnchanged | foDropRedundant | foSortColorMaps | foCheckReduction,
        rdNone, dtNearest, 8);
    gif_->MergeColorMaps();
    Save(fileName);
    return;
  }
  busy_ = true;
  SetBusy(true);
  BuildFromStrip();
  gif_->OptimizeFrames(foCropTransparent | foMergeUnchanged | foDropRedundant | foCheckReduction,
                       rdNone, dtNearest, 8);
  Save(fileName);
}

void TAnimatedGifOutput::End() {
  gif_.reset();
  strip_ = {};
  if (busy_) SetBusy(false);
  busy_ = false;
}

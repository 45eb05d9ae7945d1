#include "app/AnimatedGifRun.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "gifwriter/GifAnimation.h"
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

namespace {

std::uint32_t Le(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

}  // namespace

void LoadBmp8(vcl::TStream& stream, vcl::TBitmap& bitmap) {
  const std::int64_t start = stream.Position();
  std::uint8_t file[14];
  stream.ReadBuffer(file, sizeof file);
  if (file[0] != 'B' || file[1] != 'M') throw std::runtime_error("Not a BMP picture");
  std::uint8_t info[64] = {};
  stream.ReadBuffer(info, 4);
  const std::uint32_t infoSize = Le(info, 4);
  if (infoSize != 12 && infoSize != 40 && infoSize != 64)
    throw std::runtime_error("Unsupported BMP header");
  stream.ReadBuffer(info + 4, infoSize - 4);
  const bool core = infoSize == 12;
  const int width = static_cast<int>(core ? Le(info + 4, 2) : Le(info + 4, 4));
  std::int32_t height = static_cast<std::int32_t>(core ? Le(info + 6, 2) : Le(info + 8, 4));
  const int bitCount = static_cast<int>(core ? Le(info + 10, 2) : Le(info + 14, 2));
  const std::uint32_t compression = core ? 0 : Le(info + 16, 4);
  if (bitCount != 8 || compression != 0 || width <= 0 || height == 0)
    throw std::runtime_error("Unsupported BMP picture");
  const bool topDown = height < 0;
  height = topDown ? -height : height;

  std::uint32_t colours = core ? 0 : Le(info + 32, 4);
  if (colours == 0 || colours > 256) colours = 256;
  const int entryBytes = core ? 3 : 4;
  std::vector<std::uint8_t> entries(colours * entryBytes);
  stream.ReadBuffer(entries.data(), entries.size());
  std::vector<vcl::TRGBQuad> table(colours);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t* e = &entries[i * entryBytes];
    table[i].rgbBlue = e[0];
    table[i].rgbGreen = e[1];
    table[i].rgbRed = e[2];
  }

  stream.SetPosition(start + Le(file + 10, 4));
  const std::size_t rowBytes = vcl::TBitmap::RowBytesFor(width, vcl::TPixelFormat::pf8bit);
  std::vector<std::uint8_t> bits(rowBytes * height);
  for (int k = 0; k < height; ++k) {
    const int y = topDown ? k : height - 1 - k;
    stream.ReadBuffer(bits.data() + y * rowBytes, rowBytes);
  }
  bitmap.LoadImage(width, height, vcl::TPixelFormat::pf8bit, std::move(table), std::move(bits));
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
  if (BestQuality()) strip_.reserve(BandBytes() * static_cast<std::size_t>(std::max(pictures, 0)));
}

std::size_t TAnimatedGifOutput::BandBytes() const {
  return vcl::TBitmap::RowBytesFor(choices_.Width, vcl::TPixelFormat::pf24bit) *
         static_cast<std::size_t>(std::max(choices_.Height, 0));
}

void TAnimatedGifOutput::AddExtensions(int k) {
  TGIFSubImage* frame = gif_->Frames().GetFrame(k);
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
  strip_.resize(start + BandBytes());
  const std::size_t bytes = std::min<std::size_t>(rowBytes, source->RowBytes());
  for (int y = 0; y < std::min(h, source->Height()); ++y)
    std::memcpy(strip_.data() + start + y * rowBytes, source->ScanLine(y), bytes);
  ++frameCount_;
}

// One palette for all frames: the BMP writer reduces the whole strip to 8 bits at once, and
// each frame is then cut from that picture with the shared colour table.
void TAnimatedGifOutput::BuildFromStrip() {
  host_.SetProgress(0, frameCount_ - 1);
  host_.ProcessMessages();
  if (io_.Bitmap() == nullptr) throw std::logic_error("The picture view has no bitmap");
  vcl::TBitmap& picture = *io_.Bitmap();
  const int w = choices_.Width, h = choices_.Height;
  picture.LoadImage(w, h * frameCount_, vcl::TPixelFormat::pf24bit, {}, std::move(strip_));
  strip_ = {};
  io_.Params.BitsPerSample = 8;
  io_.Params.SamplesPerPixel = 1;
  vcl::TBitmap strip;
  {
    vcl::TMemoryStream stream;
    io_.SaveBmpStream(stream);
    stream.SetPosition(0);
    LoadBmp8(stream, strip);
  }
  const std::size_t band = strip.RowBytes() * h;
  for (int j = 0; j < frameCount_; ++j) {
    std::vector<std::uint8_t> rows(strip.Bits() + band * j, strip.Bits() + band * (j + 1));
    picture.LoadImage(w, h, vcl::TPixelFormat::pf8bit, strip.ColorTable(), std::move(rows));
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

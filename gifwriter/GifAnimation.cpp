/*
 * Holds the shared parts of the in-memory GIF model: rounded percentage arithmetic, a scope that
 * pairs the start and end progress reports, a frame's pixel buffer with its rectangle checks and
 * drawing caches, and the image's frame list, screen size and composite picture. The caches
 * (bitmap, mask, palette, composite) are dropped whenever the data they were built from changes,
 * and rebuilt on demand. Frames push rectangle growth and warnings up to their owning image, which
 * hands progress and warnings to optional handlers and does nothing when none are set.
 */
#include "gifwriter/GifAnimation.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "gifwriter/GIFException.h"

int DefaultQuantizerBits = 8;
bool DisplayNeedsDither = false;

// Returns a*b/c rounded half away from zero, computed in 64 bits so the product cannot overflow; a
// zero divisor yields -1 rather than a fault. Examples: MulDiv(2, 100, 3) is (200 + 1) / 3 = 67,
// and MulDiv(-1, 1, 2) is (-1 - 1) / 2 = -1.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long product = static_cast<long long>(a) * b;
  long long half = std::llabs(c) / 2;
  // Half of |c| is pushed in the direction of the quotient's sign before the truncating division,
  // so the sign test uses both the product and the divisor.
  long long q = ((product < 0) != (c < 0)) ? (product - (product < 0 ? half : -half)) / c
                                           : (product + (product < 0 ? -half : half)) / c;
  return static_cast<int>(q);
}

// ---- TProgressScope ----

TProgressScope::TProgressScope(TGIFImage* image, const void* sender, std::string text,
                               bool redrawAtEnd)
    : image_(image),
      sender_(sender),
      text_(std::move(text)),
      redrawAtEnd_(redrawAtEnd),
      uncaught_(std::uncaught_exceptions()) {
  // Every scope reports psStarting at construction and psEnding in its destructor, so the handler
  // always sees a matched pair.
  image_->Progress(sender_, TProgressStage::psStarting, 0, false, text_);
}

TProgressScope::~TProgressScope() noexcept(false) {
  // The scope is failing only when more exceptions are in flight than when it was built; it then
  // reports 0% instead of 100%.
  bool failing = std::uncaught_exceptions() > uncaught_;
  try {
    // A throwing handler is rethrown on a normal exit but swallowed during unwinding, where a
    // second exception would call std::terminate.
    image_->Progress(sender_, TProgressStage::psEnding, failing ? 0 : 100, redrawAtEnd_, text_);
  } catch (...) {
    // A handler that raises while another exception passes must not end the program.
    if (!failing) throw;
  }
}

void TProgressScope::Running(const void* sender, int percent) {
  image_->Progress(sender, TProgressStage::psRunning, percent, false, text_);
}

// ---- lists ----

TGIFSubImage* TGIFImageList::GetFrame(int index) const {
  return static_cast<TGIFSubImage*>(ItemAt(index));
}

TGIFExtension* TGIFExtensionList::ExtensionAt(int index) const {
  return static_cast<TGIFExtension*>(ItemAt(index));
}

// ---- TGIFSubImage ----

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), extensions_(image) {}

TGIFSubImage::~TGIFSubImage() {
  // The extensions look at the frame while they go.
  extensions_.RemoveAll();
}

void TGIFSubImage::ReleaseCaches() {
  bitmap_.reset();
  mask_.reset();
  maskNeeded_ = true;
}

// Leaves a frame with no extensions, colours, pixels or transparency; firstControl_ is cleared
// because the extension it pointed into has just been removed.
void TGIFSubImage::ResetFrame() {
  extensions_.RemoveAll();
  colorMap_.ResetTable();
  ReleasePixels();
  // Each call changes the size, so each one releases the caches and reallocates the buffer; a zero
  // height leaves the buffer empty.
  SetFrameRect(left_, top_, width_, 0);
  SetFrameRect(left_, top_, 0, 0);
  hasTransparency_ = false;
  firstControl_ = nullptr;
  ReleaseCaches();
}

bool TGIFSubImage::IsEmpty() const {
  // A frame counts as empty when it has no pixel buffer, even if its rectangle is non-zero.
  return pixels_.empty() || width_ == 0 || height_ == 0;
}

void TGIFSubImage::SetFrameRect(int left, int top, int width, int height) {
  // The file holds every bound and the screen in 16 bits.
  if (left < 0 || top < 0 || width < 0 || height < 0 || left + width > 0xFFFF ||
      top + height > 0xFFFF)
    RaiseGIFException("Invalid image dimensions");
  // Any change of width or height reallocates a zero-filled buffer, losing the old pixels even
  // when the area stays the same.
  bool resized = width != width_ || height != height_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // The fields are stored before the image grows its screen, so SetScreenSize's check over all
  // frames already sees this frame's new edges.
  if (resized) {
    ReleaseCaches();
    AllocatePixels();
  }
  TGIFImage* image = Image();
  if (!image) return;
  bool tooLarge = false;
  // A screen of 0 is unset and grows silently; a set screen that is too small warns and grows. For
  // example, a screen 100 wide and a frame at left 80 with width 40 warn and widen the screen to
  // 120.
  if (image->Width() < left + width) {
    if (image->Width() > 0) {
      ReportWarning(1, "Image width too small for contained frames");
      tooLarge = true;
    }
    image->ScreenWidthLimit(left + width);
  }
  if (image->Height() < top + height) {
    if (image->Height() > 0) {
      ReportWarning(1, "Image height too small for contained frames");
      tooLarge = true;
    }
    image->ScreenHeightLimit(top + height);
  }
  if (tooLarge) ReportWarning(1, "Image exceeds Logical Screen size");
}

void TGIFSubImage::AllocatePixels() {
  // Clearing and shrinking first frees the old storage before the new buffer is allocated.
  pixels_.clear();
  pixels_.shrink_to_fit();
  // The product is taken in size_t, because 65535 by 65535 does not fit in an int.
  pixels_.resize(static_cast<std::size_t>(width_) * height_, 0);
}

void TGIFSubImage::ReleasePixels() {
  pixels_.clear();
  pixels_.shrink_to_fit();
}

void TGIFSubImage::RequirePixels() {
  if (pixels_.empty()) AllocatePixels();
  // The buffer stays empty after allocation only when a dimension is 0.
  if (pixels_.empty()) RaiseGIFException("Image is empty");
}

std::uint8_t TGIFSubImage::PixelAt(int x, int y) {
  // Only x is checked here; RowData checks y and allocates the buffer on demand.
  if (x < 0 || x >= width_) RaiseGIFException("Invalid pixel coordinates");
  return RowData(y)[x];
}

std::uint8_t* TGIFSubImage::RowData(int y) {
  RequirePixels();
  if (y < 0 || y >= height_) RaiseGIFException("Invalid pixel coordinates");
  return pixels_.data() + static_cast<std::size_t>(y) * width_;
}

// Uses the frame's own map, then a non-empty global map, and otherwise returns the frame's empty
// map, so callers must check Count().
TGIFColorMap& TGIFSubImage::EffectiveColorMap() {
  if (colorMap_.Count() > 0) return colorMap_;
  if (Image() && Image()->GlobalColorMap().Count() > 0) return Image()->GlobalColorMap();
  return colorMap_;
}

void TGIFSubImage::PixelsChanged() {
  ReleaseCaches();
}

// Compares only red, green and blue; a missing palette matches only an empty table.
bool SameColors(const TGIFPalette& palette, const std::vector<vcl::TRGBQuad>& table) {
  if (!palette) return table.empty();
  if (palette->size() != table.size()) return false;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const vcl::TPaletteEntry& e = (*palette)[i];
    if (e.peRed != table[i].rgbRed || e.peGreen != table[i].rgbGreen ||
        e.peBlue != table[i].rgbBlue)
      return false;
  }
  return true;
}

void TGIFSubImage::ColorMapChanged() {
  // The palette is always rebuilt later, while the bitmap and mask are kept when the new map
  // yields the same colours.
  palette_.reset();
  // A bitmap without a colour table shows its colours itself; it has no palette to disagree.
  if (bitmap_ && !bitmap_->ColorTable().empty() &&
      !SameColors(colorMap_.MakePalette(), bitmap_->ColorTable())) {
    bitmap_.reset();
    mask_.reset();
    maskNeeded_ = true;
  }
}

void TGIFSubImage::AssignTo(vcl::TBitmap& destination) {
  vcl::TBitmap* bitmap = ToBitmap();
  if (bitmap)
    destination.Assign(*bitmap);
  else
    destination.Assign(vcl::TBitmap());
}

// ---- TGIFImage ----

TGIFImage::TGIFImage() {
  ResetImage();
}

TGIFImage::~TGIFImage() {
  // Frames first: their maps and extensions report to the image while they go.
  frames_.RemoveAll();
}

void TGIFImage::ResetImage() {
  composite_.reset();
  // The composite is dropped first and the frames next, then the counters of frames already
  // written, the header and the palette.
  frames_.RemoveAll();
  written_ = {};
  header_.ResetHeader();
  header_.PreparePackedFields();
  SetPalette(std::nullopt);
}

int TGIFImage::AddFrame(const vcl::TGraphic& source) {
  auto frame = std::make_unique<TGIFSubImage>(this);
  // On failure the new frame goes with the exception; the other frames stay.
  frame->Assign(&source);
  return AddFrame(std::move(frame));
}

int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
  // Only a frame built for this image passes, so its warnings and screen growth reach this image.
  if (!frame || frame->Image() != this)
    RaiseGIFException("Object type not supported for operation");
  int index = frames_.AddItem(std::move(frame));
  composite_.reset();
  NotifyChanged(this);
  return index;
}

void TGIFImage::Assign(const vcl::TGraphic* source) {
  if (source == this) return;
  if (!source) {
    ResetImage();
    return;
  }
  if (auto* gif = dynamic_cast<const TGIFImage*>(source)) {
    ResetImage();
    // The source's handlers are borrowed for the copy so that its progress and warnings reach
    // them; they are cleared again on both success and failure, so the copy keeps no handlers
    // afterwards.
    OnProgress = gif->OnProgress;
    OnGIFWarning = gif->OnGIFWarning;
    try {
      TProgressScope scope(this, this, "Copying...", false);
      header_.Assign(gif->header_);
      ThreadPriority = gif->ThreadPriority;
      ForcedFrame = gif->ForcedFrame;
      PaintOptions = gif->PaintOptions;
      ReductionMethod = gif->ReductionMethod;
      DitherMethod = gif->DitherMethod;
      int count = gif->frames_.ItemCount();
      for (int i = 0; i < count; ++i) {
        // Each frame is rebuilt against this image so that AddFrame accepts it.
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->Assign(*gif->frames_.GetFrame(i));
        AddFrame(std::move(frame));
        scope.Running(this, MulDiv(i + 1, 100, count));
      }
    } catch (...) {
      OnProgress = nullptr;
      OnGIFWarning = nullptr;
      throw;
    }
    OnProgress = nullptr;
    OnGIFWarning = nullptr;
    return;
  }
  ResetImage();
  // A source the frame cannot import raises the conversion error; no graphic of this platform
  // converts itself into a GIF image instead.
  AddFrame(*source);
}

void TGIFImage::AssignTo(vcl::TBitmap& destination) {
  vcl::TBitmap* composite = CompositeBitmap();
  if (composite)
    destination.Assign(*composite);
  else
    destination.Assign(vcl::TBitmap());
}

vcl::TBitmap* TGIFImage::CompositeBitmap() {
  // The picture is built once and kept until a frame is added, the screen is resized or the image
  // is reset. Edits to the bitmap notify the image through OnChange.
  if (frames_.ItemCount() == 0) return nullptr;
  if (composite_) return composite_.get();
  composite_ = std::make_unique<vcl::TBitmap>();
  composite_->OnChange = [this] { NotifyChanged(this); };
  TGIFSubImage* first = frames_.GetFrame(0);
  // A first frame as large as the screen is copied as is; when it has no bitmap, the composite
  // stays empty.
  if (first->Width() == Width() && first->Height() == Height()) {
    if (vcl::TBitmap* bitmap = first->ToBitmap()) composite_->Assign(*bitmap);
    return composite_.get();
  }
  // Frame 0 drawn at its place on the screen, its transparent pixels left black.
  composite_->SetPixelFormat(vcl::TPixelFormat::pf24bit);
  composite_->SetSize(Width(), Height());
  if (!first->IsEmpty()) {
    TGIFColorMap& map = first->EffectiveColorMap();
    TGIFGraphicControlExtension* gce = first->FirstControlExtension();
    bool transparent = first->HasTransparency() && gce;
    for (int y = 0; y < first->Height(); ++y) {
      const std::uint8_t* row = first->RowData(y);
      for (int x = 0; x < first->Width(); ++x) {
        // Transparency applies only when the frame has it and carries a control extension.
        if (transparent && row[x] == gce->TransparentIndex()) continue;
        // Indexes beyond the map are skipped and stay black like the transparent pixels.
        if (row[x] < map.Count())
          composite_->SetPixel(first->Left() + x, first->Top() + y, map.ColorAt(row[x]));
      }
    }
  }
  return composite_.get();
}

void TGIFImage::ScreenWidthLimit(int value) {
  SetScreenSize(value, true);
}

void TGIFImage::ScreenHeightLimit(int value) {
  SetScreenSize(value, false);
}

void TGIFImage::SetScreenSize(int value, bool width) {
  // Rejects a screen smaller than any frame's right or bottom edge, so shrinking cannot cut a
  // frame off.
  if (value < 0 || value > 0xFFFF) RaiseGIFException("Invalid image dimensions");
  for (int i = 0; i < frames_.ItemCount(); ++i) {
    TGIFSubImage* frame = frames_.GetFrame(i);
    if (width && value < frame->Left() + frame->Width())
      RaiseGIFException("Image width too small for contained frames");
    if (!width && value < frame->Top() + frame->Height())
      RaiseGIFException("Image height too small for contained frames");
  }
  std::uint16_t& size = width ? header_.ScreenWidth : header_.ScreenHeight;
  // Only a real change resets the composite and notifies listeners.
  if (value != size) {
    size = static_cast<std::uint16_t>(value);
    composite_.reset();
    NotifyChanged(this);
  }
}

void TGIFImage::ReportWarning(const void* sender, int severity, const std::string& message) {
  if (OnGIFWarning) OnGIFWarning(sender, severity, message);
}

void TGIFImage::Progress(const void* sender, TProgressStage stage, int percent, bool redrawNow,
                         const std::string& message) {
  if (OnProgress) OnProgress(sender, stage, percent, redrawNow, message);
}

void TGIFImage::NotifyChanged(const void*) {
  Changed();
}

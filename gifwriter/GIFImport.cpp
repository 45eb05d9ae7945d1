// Frames from bitmaps and back: the import, transparency masks, rendering and palettes.
#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "gifwriter/Ditherers.h"
#include "gifwriter/GIFException.h"
#include "gifwriter/GifAnimation.h"

namespace {

// The 216-colour cube that frames are dithered to on displays of 8 bits or fewer.
TGIFPalette PaletteOf(const vcl::TBitmap& bitmap) {
  // A bitmap without a colour table yields no palette, so callers fall through to their next
  // source.
  if (bitmap.ColorTable().empty()) return std::nullopt;
  return vcl::PaletteOfColorTable(bitmap.ColorTable());
}

// Only these formats are imported as they stand; every other format goes through colour reduction.
bool IsIndexedFormat(vcl::TPixelFormat f) {
  return f == vcl::TPixelFormat::pf1bit || f == vcl::TPixelFormat::pf4bit ||
         f == vcl::TPixelFormat::pf8bit;
}

// A mask pixel that is not 0 (an index for the indexed formats, else a colour).
bool MaskPixelSet(const vcl::TBitmap& mask, int x, int y) {
  // For 1 bit, pixel 0 is bit 7: x = 10 reads byte 1 shifted right by 5. For 4 bits, even x is the
  // high nibble. Other formats test the low 24 bits of the colour.
  const std::uint8_t* row = mask.ScanLine(y);
  switch (mask.PixelFormat()) {
    case vcl::TPixelFormat::pf1bit:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case vcl::TPixelFormat::pf4bit:
      return ((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4) != 0;
    case vcl::TPixelFormat::pf8bit:
      return row[x] != 0;
    default:
      return (mask.Pixel(x, y) & 0xFFFFFF) != 0;
  }
}

}  // namespace

// ---- import ----

void TGIFSubImage::Assign(const TGIFSubImage& source) {
  // Without this guard, ResetFrame would clear the source before it is read.
  if (&source == this) return;
  ResetFrame();
  // An empty source leaves this frame reset.
  if (source.IsEmpty()) return;
  // Taken as they are: the image copying frames has the source's screen already.
  left_ = source.left_;
  top_ = source.top_;
  width_ = source.width_;
  height_ = source.height_;
  packedFields_ = source.packedFields_;
  hasTransparency_ = source.hasTransparency_;
  pixels_ = source.pixels_;
  colorMap_.Assign(source.colorMap_);
  // Each extension is cloned for this frame, so a cloned graphic control registers itself as this
  // frame's first control.
  for (int i = 0; i < source.extensions_.ItemCount(); ++i)
    extensions_.AddItem(source.extensions_.ExtensionAt(i)->CloneFor(this));
  // The cached bitmap is copied rather than shared.
  if (source.bitmap_) bitmap_ = std::make_unique<vcl::TBitmap>(*source.bitmap_);
}

void TGIFSubImage::Assign(const vcl::TGraphic* source) {
  if (!source) {
    ResetFrame();
    return;
  }
  // Bitmaps skip the reset here because ImportBitmap resets the frame itself.
  if (auto* bitmap = dynamic_cast<const vcl::TBitmap*>(source)) {
    ImportBitmap(*bitmap);
    return;
  }
  ResetFrame();
  if (source->Empty()) return;
  // Another GIF image turns into a bitmap by itself; icons and metafiles do not exist here.
  if (auto* gif = dynamic_cast<const TGIFImage*>(source)) {
    vcl::TBitmap temporary;
    // AssignTo is not const, hence the cast; the GIF renders into a temporary bitmap, which is
    // then imported.
    const_cast<TGIFImage*>(gif)->AssignTo(temporary);
    ImportBitmap(temporary);
    return;
  }
  // Any other graphic type throws EConvertError naming its dynamic type.
  throw EConvertError(std::string("Cannot assign a ") + typeid(*source).name() +
                      " to a TGIFSubImage");
}

void TGIFSubImage::ReportRowProgress(int row, const char* text) {
  // Progress is reported every 32 rows and only when the frame has an image: row 64 of 200 reports
  // 32 percent.
  if (row % 32 == 0 && Image())
    Image()->Progress(this, TProgressStage::psRunning, MulDiv(row, 100, height_), false, text);
}

void TGIFSubImage::ImportBitmap(const vcl::TBitmap& source) {
  ResetFrame();
  if (source.Empty()) return;
  SetWidth(source.Width());
  SetHeight(source.Height());
  // The image must exist here, because its reduction, dither and quantizer settings are read
  // below.
  TGIFImage* image = Image();
  std::unique_ptr<vcl::TBitmap> bitmap;
  if (IsIndexedFormat(source.PixelFormat())) {
    bitmap = std::make_unique<vcl::TBitmap>(source);
  } else {
    // The reduction converts its source to 24 bits in place, so only other formats are copied
    // first; a 24-bit source is read and left as it is.
    vcl::TBitmap copy;
    // A 24-bit source is passed to the reduction directly; the const is cast away for that call.
    vcl::TBitmap* reduced = const_cast<vcl::TBitmap*>(&source);
    if (source.PixelFormat() != vcl::TPixelFormat::pf24bit) {
      copy = source;
      reduced = &copy;
    }
    bitmap = ReduceBitmapColors(*reduced, image->ReductionMethod, image->DitherMethod, nullptr,
                                image->QuantizerBits);
    // A missing result or a size that differs from the source's raises a GIF exception.
    if (!bitmap || bitmap->Width() != width_ || bitmap->Height() != height_)
      RaiseGIFException("Invalid reduction method");
  }
  // Pixel storage is allocated only after the width and height are set.
  AllocatePixels();
  TProgressScope scope(image, this, "Converting...", false);
  // The switch looks at the reduced bitmap's format, so the default case covers every format
  // beyond 8 bits.
  switch (bitmap->PixelFormat()) {
    case vcl::TPixelFormat::pf8bit:
      Import8BitRows(*bitmap);
      break;
    case vcl::TPixelFormat::pf4bit:
      ImportPackedRows(*bitmap, 4);
      break;
    case vcl::TPixelFormat::pf1bit:
      ImportPackedRows(*bitmap, 1);
      break;
    default:
      Import24BitRows(*bitmap);
      break;
  }
  // Kept as the frame's bitmap once the colour map that describes it is complete.
  bitmap_ = std::move(bitmap);
  // The end-of-scope redraw is only requested when the image's palette was modified.
  scope.SetRedrawAtEnd(image->PaletteModified());
}

void TGIFSubImage::Import8BitRows(const vcl::TBitmap& bitmap) {
  // The colour map is taken from the bitmap's table and rows are copied byte for byte, so each
  // index keeps its colour.
  colorMap_.LoadFromRGBQuads(bitmap.ColorTable().data(),
                             static_cast<int>(bitmap.ColorTable().size()));
  for (int y = 0; y < height_; ++y) {
    ReportRowProgress(y, "Converting...");
    std::memcpy(RowData(y), bitmap.ScanLine(y), width_);
  }
}

// 4 bits: two pixels a byte, high nibble first; 1 bit: eight a byte, most significant first.
void TGIFSubImage::ImportPackedRows(const vcl::TBitmap& bitmap, int bits) {
  colorMap_.LoadFromRGBQuads(bitmap.ColorTable().data(),
                             static_cast<int>(bitmap.ColorTable().size()));
  // For 4 bits: 2 pixels per byte, mask 0x0F. For 1 bit: 8 pixels per byte, mask 1.
  const int perByte = 8 / bits, mask = (1 << bits) - 1;
  for (int y = 0; y < height_; ++y) {
    ReportRowProgress(y, "Converting...");
    const std::uint8_t* in = bitmap.ScanLine(y);
    std::uint8_t* out = RowData(y);
    for (int x = 0; x < width_; ++x)
      out[x] = (in[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & mask;
  }
}

void TGIFSubImage::Import24BitRows(const vcl::TBitmap& source) {
  // Any format beyond 8 bits is read as 24 bits.
  const vcl::TBitmap* bitmap = &source;
  vcl::TBitmap converted;
  // Conversion to 24 bits happens on a copy, so the source keeps its format.
  if (source.PixelFormat() != vcl::TPixelFormat::pf24bit) {
    converted = source;
    converted.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    bitmap = &converted;
  }
  // The last 8 (colour, index) pairs, so runs of one colour cost one comparison.
  struct Slot {
    std::uint32_t color = 0;
    int index = -1;
  } ring[8];
  // The slot most recently filled or hit, where each search starts.
  int last = 0;
  for (int y = 0; y < height_; ++y) {
    ReportRowProgress(y, "Converting...");
    const std::uint8_t* in = bitmap->ScanLine(y);
    std::uint8_t* out = RowData(y);
    for (int x = 0; x < width_; ++x, in += 3) {
      // Bytes are packed in storage order, blue lowest, so a pixel needs only one comparison per
      // slot.
      std::uint32_t bgr = in[0] | in[1] << 8 | in[2] << 16;
      int found = -1;
      int slot = last;
      // The search walks backwards from last through at most 8 slots. It stops at an empty slot
      // because slots are filled in order.
      do {
        if (ring[slot].index < 0) break;
        if (ring[slot].color == bgr) {
          found = ring[slot].index;
          last = slot;
          break;
        }
        slot = slot == 0 ? 7 : slot - 1;
      } while (slot != last);
      // On a miss the colour map is searched or extended, and the pair goes into the next slot,
      // overwriting the oldest one once all 8 are full.
      if (found < 0) {
        found = colorMap_.FindOrAppendColor(vcl::RGB(in[2], in[1], in[0]));
        last = (last + 1) % 8;
        ring[last] = Slot{bgr, found};
      }
      out[x] = static_cast<std::uint8_t>(found);
    }
  }
}

void TGIFSubImage::ApplyTransparencyMask(const vcl::TBitmap& mask) {
  colorMap_.SortByUse();
  int count = colorMap_.Count();
  // An empty map, or a full one with no room for an extra entry, leaves the pixels untouched.
  if (count < 1 || count >= 256) return;
  // Black is appended as the transparent entry, so t equals the previous count.
  int t = colorMap_.AppendColor(vcl::RGB(0, 0, 0));
  bool used = false;
  // Only the area where the mask and the frame overlap is examined.
  int h = std::min(height_, mask.Height()), w = std::min(width_, mask.Width());
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = RowData(y);
    for (int x = 0; x < w; ++x)
      if (MaskPixelSet(mask, x, y)) {
        row[x] = static_cast<std::uint8_t>(t);
        used = true;
      }
  }
  // When no mask pixel is set, the appended entry is removed again and no control is added.
  if (!used) {
    colorMap_.RemoveColor(t);
    return;
  }
  // If the frame has no first control yet, this one becomes it, and SetTransparentFlag sets the
  // frame's transparency flag.
  auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
  gce->SetTransparentFlag(true);
  gce->SetTransparentIndex(static_cast<std::uint8_t>(t));
  extensions_.AddItem(std::move(gce));
  PixelsChanged();
}

// ---- rendering ----

vcl::TBitmap* TGIFSubImage::ToBitmap() {
  // A rendered bitmap is cached and returned until something resets it.
  if (bitmap_) return bitmap_.get();
  if (IsEmpty()) return nullptr;
  TGIFImage* image = Image();
  TProgressScope scope(image, this, "Rendering...", false);
  bitmap_ = image && image->UsesDisplayDither() ? RenderDitheredBitmap() : RenderBitmap();
  scope.SetRedrawAtEnd(image && image->PaletteModified());
  if (image && image->PaletteModified()) image->NotifyChanged(this);
  return bitmap_.get();
}

std::unique_ptr<vcl::TBitmap> TGIFSubImage::RenderBitmap() {
  // The palette may be absent; the bitmap then gets no colour table.
  TGIFPalette palette = FramePalette();
  auto bitmap = std::make_unique<vcl::TBitmap>(width_, height_, vcl::TPixelFormat::pf8bit);
  if (palette) bitmap->SetColorTable(vcl::ColorTableOfPalette(*palette));
  if (IsEmpty()) return bitmap;
  // The mask is built at most once: it must be requested, the frame must be transparent and have a
  // control, and no mask may exist yet.
  bool buildMask = maskNeeded_ && hasTransparency_ && firstControl_ && !mask_;
  auto mask = std::make_unique<TGIFMask>();
  bool anyMasked = false;
  std::uint8_t t = firstControl_ ? firstControl_->TransparentIndex() : 0;
  if (buildMask) {
    mask->Width = width_;
    mask->Height = height_;
    // Rows are padded to a multiple of 16 bits: width 20 gives (20 + 15) / 16 * 2 = 4 bytes.
    mask->RowBytes = (width_ + 15) / 16 * 2;
    mask->Bits.assign(static_cast<std::size_t>(mask->RowBytes) * height_, 0);
  }
  for (int y = 0; y < height_; ++y) {
    ReportRowProgress(y, "Rendering...");
    const std::uint8_t* row = RowData(y);
    std::memcpy(bitmap->ScanLine(y), row, width_);
    if (!buildMask) continue;
    for (int x = 0; x < width_; ++x)
      if (row[x] == t) {
        // The leftmost pixel is bit 7: x = 9 sets 0x40 in byte 1.
        mask->Bits[y * mask->RowBytes + x / 8] |= 0x80 >> (x % 8);
        anyMasked = true;
      }
  }
  // The mask is kept only when some pixel matched, but maskNeeded_ is cleared either way, so later
  // renders do not retry.
  if (buildMask && anyMasked) mask_ = std::move(mask);
  maskNeeded_ = false;
  return bitmap;
}

std::unique_ptr<vcl::TBitmap> TGIFSubImage::RenderDitheredBitmap() {
  // Every dithered render uses the web cube palette, whatever the frame's own colours are.
  vcl::TLogPalette cube = MakeWebPalette();
  auto bitmap = std::make_unique<vcl::TBitmap>(width_, height_, vcl::TPixelFormat::pf8bit);
  bitmap->SetColorTable(vcl::ColorTableOfPalette(cube));
  if (IsEmpty()) return bitmap;
  TGIFColorMap& map = EffectiveColorMap();
  TNetscapeColorLookup lookup(&cube);
  TFloydSteinbergDitherer ditherer(width_, lookup);
  bool buildMask = maskNeeded_ && hasTransparency_ && firstControl_ && !mask_;
  // With no transparency t is -1, which no byte value can equal.
  int t = hasTransparency_ && firstControl_ ? firstControl_->TransparentIndex() : -1;
  auto mask = std::make_unique<TGIFMask>();
  mask->Width = width_;
  mask->Height = height_;
  mask->RowBytes = (width_ + 15) / 16 * 2;
  mask->Bits.assign(static_cast<std::size_t>(mask->RowBytes) * height_, 0);
  bool anyMasked = false;
  for (int y = 0; y < height_; ++y) {
    ReportRowProgress(y, "Rendering...");
    const std::uint8_t* row = RowData(y);
    std::uint8_t* out = bitmap->ScanLine(y);
    // The ditherer decides the column order, and the row ends when it returns a column outside 0
    // to width - 1.
    for (int x = ditherer.Column(); x >= 0 && x < width_; x = ditherer.Column()) {
      std::uint8_t c[3] = {0, 0, 0};
      // Indices beyond the map's count render as black.
      if (row[x] < map.Count()) std::memcpy(c, map.Triples() + row[x] * 3, 3);
      std::uint8_t r, g, b;
      std::uint8_t index = ditherer.DitherPixel(c[0], c[1], c[2], r, g, b);
      // Transparent pixels keep their own colour's cube entry; the mask hides them.
      if (row[x] == t) {
        index = lookup.MapColor(c[0], c[1], c[2], r, g, b);
        mask->Bits[y * mask->RowBytes + x / 8] |= 0x80 >> (x % 8);
        anyMasked = true;
      }
      out[x] = index;
    }
    // EndRow is called once per row, after all its columns.
    ditherer.EndRow();
  }
  // Mask bits are collected regardless, but stored only under the same conditions as the plain
  // render.
  if (buildMask && anyMasked) mask_ = std::move(mask);
  maskNeeded_ = false;
  return bitmap;
}

// ---- palettes ----

TGIFPalette TGIFSubImage::FramePalette() {
  // Palette sources in order: the bitmap's table, the cached palette, the web cube when display
  // dithering is on, the colour map, and finally the image's palette.
  if (bitmap_) {
    if (TGIFPalette p = PaletteOf(*bitmap_)) return p;
  }
  if (palette_) return palette_;
  TGIFImage* image = Image();
  if (image && image->UsesDisplayDither()) {
    palette_ = MakeWebPalette();
    return palette_;
  }
  // With an empty map the image's palette is used, and that may come back to frame 0.
  if (colorMap_.Count() == 0) return image ? image->Palette() : std::nullopt;
  palette_ = colorMap_.MakePalette();
  return palette_;
}

void TGIFSubImage::SetFramePalette(TGIFPalette palette) {
  if (palette == palette_) return;
  palette_ = std::move(palette);
  // The bitmap is discarded only when its colours differ; the mask is then dropped and flagged for
  // rebuild, and the image is marked modified and notified.
  if (bitmap_ && !SameColors(palette_, bitmap_->ColorTable())) {
    bitmap_.reset();
    mask_.reset();
    maskNeeded_ = true;
    if (Image()) {
      Image()->SetPaletteModified(true);
      Image()->NotifyChanged(this);
    }
  }
}

TGIFPalette TGIFImage::Palette() {
  // Guards against recursion: if Palette reaches frame 0, whose map is empty, and that calls
  // Palette again, this exception is raised.
  if (inPalette_) RaiseGIFException("No global or local color table defined");
  inPalette_ = true;
  // Leave resets the flag on every return or throw.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{inPalette_};
  if (composite_) {
    if (TGIFPalette p = PaletteOf(*composite_)) return p;
  }
  if (palette_) return palette_;
  if (UsesDisplayDither()) {
    palette_ = MakeWebPalette();
    return palette_;
  }
  if (GlobalColorMap().Count() > 0) {
    palette_ = GlobalColorMap().MakePalette();
    return palette_;
  }
  if (frames_.ItemCount() == 0) return std::nullopt;
  return frames_.GetFrame(0)->FramePalette();
}

void TGIFImage::SetPalette(TGIFPalette palette) {
  if (palette == palette_) return;
  palette_ = std::move(palette);
  // The composite is discarded only when its colours differ from the new palette.
  if (composite_ && !SameColors(palette_, composite_->ColorTable())) {
    composite_.reset();
    paletteModified_ = true;
    NotifyChanged(this);
  }
}

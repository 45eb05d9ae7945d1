// Making an animation smaller before it is written: the frame optimiser and the merge of all
// colour maps into one global map.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "gifwriter/GIFException.h"
#include "gifwriter/GIFOptimizerSteps.h"
#include "gifwriter/GifAnimation.h"

namespace {

// False for a null buffer, so a frame without pixel data counts as not using the index.
bool IndexOccursIn(const std::uint8_t* buffer, std::uint8_t value, std::size_t length) {
  return buffer && std::memchr(buffer, value, length) != nullptr;
}

// The transparent index of a frame that shows transparency, else -1.
int TransparentIndexOf(const TGIFSubImage* frame) {
  // A frame without a graphic control extension has no transparent index.
  if (!frame->HasTransparency() || !frame->FirstControlExtension()) return -1;
  return frame->FirstControlExtension()->TransparentIndex();
}

bool CanAddTransparentColor(TGIFSubImage& frame) {
  // A frame with its own map needs room there; otherwise the global map needs room. With no map at
  // all, no colour can be added.
  if (frame.ColorMap().Count() > 0) return frame.ColorMap().Count() < 256;
  TGIFColorMap& global = frame.Image()->GlobalColorMap();
  if (global.Count() > 0) return global.Count() < 256;
  return false;
}

int ChooseTransparentIndex(TGIFSubImage& frame) {
  // The index returned by AppendColor becomes the transparent index.
  if (frame.ColorMap().Count() > 0) return frame.ColorMap().AppendColor(vcl::RGB(0, 0, 0));
  // Another frame on the global map may already have made a colour transparent.
  TGIFImageList& frames = frame.Image()->Frames();
  for (int i = 0; i < frames.ItemCount(); ++i) {
    TGIFSubImage* other = frames.GetFrame(i);
    int index = TransparentIndexOf(other);
    // Only frames that also read the global map give their index the same meaning, so only their
    // transparent index is reused.
    if (other != &frame && index >= 0 && other->ColorMap().Count() == 0) return index;
  }
  return frame.Image()->GlobalColorMap().AppendColor(vcl::RGB(0, 0, 0));
}

bool SameColor(const TGIFColorMap& a, int i, const TGIFColorMap& b, int j) {
  // An index past either map's count never matches.
  if (i >= a.Count() || j >= b.Count()) return false;
  // Each map entry is 3 bytes, so entry i starts at i * 3.
  return std::memcmp(a.Triples() + i * 3, b.Triples() + j * 3, 3) == 0;
}

}  // namespace

bool DropUnusedTransparency(TGIFSubImage& frame) {
  // Kept when any pixel still holds the transparent index.
  int t = TransparentIndexOf(&frame);
  if (t < 0 ||
      IndexOccursIn(frame.PixelData(), static_cast<std::uint8_t>(t), frame.PixelDataSize()))
    return false;
  frame.FirstControlExtension()->SetTransparentFlag(false);
  return true;
}

int NeedlessDisposal(int disposal, const vcl::TRect& rect, const TGIFSubImage& next) {
  // Only disposals 2 and 3 restore anything. When the next frame is transparent, what lies beneath
  // it shows through, so 0 is returned.
  if (disposal < 2 || disposal > 3 || next.HasTransparency()) return 0;
  vcl::TRect x = vcl::IntersectRect(rect, next.FrameRect());
  if (x.IsEmpty()) return 0;
  // The next frame covers all of this one's area it shares: nothing needs restoring.
  return x == next.FrameRect() ? 2 : 1;
}

// Pixels of the current frame that show what the earlier frame shows become transparent.
void MergeWithEarlierFrame(TGIFSubImage& current, TGIFSubImage* earlier) {
  // Nothing to do when either frame has no pixels.
  if (current.IsEmpty() || !earlier || earlier->IsEmpty()) return;
  // An earlier frame disposed with 2 or 3 is gone from the screen, so its pixels do not show what
  // the current frame covers.
  if (auto* gce = earlier->FirstControlExtension();
      gce && (gce->DisposalMethod() == 2 || gce->DisposalMethod() == 3))
    return;
  vcl::TRect x = vcl::IntersectRect(current.FrameRect(), earlier->FrameRect());
  if (x.IsEmpty()) return;

  int t = TransparentIndexOf(&current);
  bool hadTransparency = t >= 0;
  // With no transparent index and no room to add one, no pixel can become transparent.
  if (!hadTransparency && !CanAddTransparentColor(current)) return;
  int tp = TransparentIndexOf(earlier);

  TGIFColorMap& cmap = current.EffectiveColorMap();
  TGIFColorMap& pmap = earlier->EffectiveColorMap();
  // When both frames read the same map, equal indices already mean equal colours and the triple
  // compare is skipped.
  bool shared = &cmap == &pmap;
  for (int y = x.Top; y < x.Bottom; ++y) {
    // The row pointers are shifted left by the frame's position so they can be indexed with screen
    // columns from x.
    std::uint8_t* crow = current.RowData(y - current.Top()) - current.Left();
    const std::uint8_t* prow = earlier->RowData(y - earlier->Top()) - earlier->Left();
    for (int col = x.Left; col < x.Right; ++col) {
      int c = crow[col], p = prow[col];
      if (t >= 0 && c == t) continue;
      if (tp >= 0 && p == tp) continue;  // nothing is known of what the earlier frame shows
      if (!((shared && c == p) || SameColor(cmap, c, pmap, p))) continue;
      // The transparent colour is chosen only at the first matching pixel, so no colour is added
      // when nothing matches.
      if (t < 0) t = ChooseTransparentIndex(current);
      crow[col] = static_cast<std::uint8_t>(t);
    }
  }
  // A frame that gained transparency needs a control extension with the flag and index set; one is
  // made when missing.
  if (!hadTransparency && t >= 0) {
    TGIFGraphicControlExtension* gce = current.FirstControlExtension();
    if (!gce) {
      auto made = std::make_unique<TGIFGraphicControlExtension>(&current);
      gce = made.get();
      current.Extensions().AddItem(std::move(made));
    }
    gce->SetTransparentFlag(true);
    gce->SetTransparentIndex(static_cast<std::uint8_t>(t));
  }
  // The pixels were rewritten in place, so the frame is told they changed.
  current.PixelsChanged();
}

void AddDelay(TGIFSubImage& before, int delay) {
  TGIFGraphicControlExtension* target = before.FirstControlExtension();
  if (!target) {
    auto made = std::make_unique<TGIFGraphicControlExtension>(&before);
    target = made.get();
    before.Extensions().AddItem(std::move(made));
  }
  // The delay is 16-bit, so the sum is capped at 0xFFFF.
  target->SetFrameDelay(static_cast<std::uint16_t>(std::min(target->FrameDelay() + delay, 0xFFFF)));
}

bool DropRedundantExtensions(TGIFSubImage& frame, int index, bool single) {
  TGIFExtensionList& extensions = frame.Extensions();
  // Walked from the end so that freeing an item does not shift the ones still to visit.
  for (int e = extensions.ItemCount() - 1; e >= 0; --e) {
    TGIFExtension* ext = extensions.ExtensionAt(e);
    if (dynamic_cast<TGIFCommentExtension*>(ext))
      extensions.FreeItemAt(e);
    else if (dynamic_cast<TGIFAppExtNSLoop*>(ext) && (index > 0 || single))
      extensions.FreeItemAt(e);
  }
  // The control extension goes when it carries nothing needed: no delay (or only one frame), no
  // transparency, no user input, and a disposal below 2 (or only one frame).
  if (TGIFGraphicControlExtension* gce = frame.FirstControlExtension()) {
    if ((gce->FrameDelay() == 0 || single) && !gce->TransparentFlag() && !gce->UserInputFlag() &&
        (gce->DisposalMethod() < 2 || single))
      extensions.FreeItem(gce);
  }
  return frame.IsEmpty() && extensions.ItemCount() == 0;
}

// Shrinks the frame to the smallest rectangle holding a non-transparent pixel. Columns are trimmed
// first over the full height, then rows within the columns left; an all-transparent frame is
// reset.
void TGIFSubImage::CropTransparentBorders() {
  int t = TransparentIndexOf(this);
  if (IsEmpty() || t < 0) return;
  auto columnClear = [&](int col, int top, int bottom) {
    for (int y = top; y <= bottom; ++y)
      if (pixels_[static_cast<std::size_t>(y) * width_ + col] != t) return false;
    return true;
  };
  auto rowClear = [&](int row, int left, int right) {
    const std::uint8_t* p = pixels_.data() + static_cast<std::size_t>(row) * width_;
    for (int x = left; x <= right; ++x)
      if (p[x] != t) return false;
    return true;
  };
  int left = 0, right = width_ - 1, top = 0, bottom = height_ - 1;
  while (left <= right && columnClear(left, top, bottom)) ++left;
  while (left <= right && columnClear(right, top, bottom)) --right;
  if (left <= right) {
    while (top <= bottom && rowClear(top, left, right)) ++top;
    while (top <= bottom && rowClear(bottom, left, right)) --bottom;
  }
  if (left > right || top > bottom) {
    ResetFrame();
    return;
  }
  int w = right - left + 1, h = bottom - top + 1;
  // Copies the kept rows into a tight w-by-h buffer. For example, width 10 with left 2 and right 5
  // keeps 4 bytes of each row, starting at offset 2.
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::memcpy(&kept[static_cast<std::size_t>(y) * w],
                &pixels_[static_cast<std::size_t>(top + y) * width_ + left], w);
  pixels_ = std::move(kept);
  // Inside the old bounds, so the logical screen needs no check.
  left_ += left;
  top_ += top;
  width_ = w;
  height_ = h;
  // Caches built from the old pixels and size are released.
  ReleaseCaches();
}

// The steps run in a fixed order: sort maps, drop unused transparency and needless disposals,
// merge unchanged pixels, crop transparent borders, then drop redundant extensions and frames.
void TGIFImage::OptimizeFrames(TFrameOptimizeOptions options, TReductionMethod reduction,
                               TDitherMethod, int) {
  int n = frames_.ItemCount();
  if (n == 0) return;
  TProgressScope scope(this, this, "Optimizing...", false);
  int step = 0;
  // step moves about one unit per frame in each step, and a skipped step adds its share at once,
  // so the progress keeps the same scale either way.
  const int total = 6 * n;
  auto report = [&] { scope.Running(this, MulDiv(step, 100, total)); };

  if (options & foSortColorMaps) {
    if (GlobalColorMap().Count() > 0) GlobalColorMap().SortByUse();
    for (int i = 0; i < frames_.ItemCount(); ++i) {
      ++step;
      TGIFSubImage* frame = frames_.GetFrame(i);
      if (frame->ColorMap().Count() > 0) {
        frame->ColorMap().SortByUse();
        report();
      }
    }
  }

  if (options & foDropRedundant) {
    for (int i = 0; i < frames_.ItemCount(); ++i) {
      ++step;
      if (DropUnusedTransparency(*frames_.GetFrame(i))) report();
    }
    for (int i = 0; i + 1 < frames_.ItemCount(); ++i) {
      ++step;
      TGIFSubImage* frame = frames_.GetFrame(i);
      TGIFGraphicControlExtension* gce = frame->FirstControlExtension();
      // -1 stands for a frame without a control extension; NeedlessDisposal returns 0 for it.
      int needless = NeedlessDisposal(gce ? gce->DisposalMethod() : -1, frame->FrameRect(),
                                      *frames_.GetFrame(i + 1));
      if (needless > 0) report();
      // gce is set here, because a result of 2 needs disposal 2 or 3, which only an extension
      // supplies.
      if (needless == 2) gce->SetDisposalMethod(0);
    }
  } else {
    step += 2 * n;
  }

  if (options & foMergeUnchanged) {
    // From the last frame back, so each is compared with an earlier frame not changed yet.
    for (int k = frames_.ItemCount() - 1; k >= 1; --k) {
      ++step;
      // Earlier frames with disposal 3 restore what lay below them, so the search goes back past
      // them to a frame that stays; frame 0 is the last stop.
      int p = k - 1;
      while (p > 0) {
        TGIFGraphicControlExtension* gce = frames_.GetFrame(p)->FirstControlExtension();
        if (!gce || gce->DisposalMethod() != 3) break;
        --p;
      }
      MergeWithEarlierFrame(*frames_.GetFrame(k), frames_.GetFrame(p));
      report();
    }
  } else {
    step += n;
  }

  if (options & foCropTransparent) {
    for (int i = frames_.ItemCount() - 1; i >= 0; --i) {
      ++step;
      TGIFSubImage* frame = frames_.GetFrame(i);
      if (!frame->IsEmpty() && frame->HasTransparency()) {
        TGIFGraphicControlExtension* gce = frame->FirstControlExtension();
        // The delay is read before cropping, since a frame left empty is freed.
        int delay = gce ? gce->FrameDelay() : 0;
        frame->CropTransparentBorders();
        if (frame->IsEmpty()) {
          // A frame that shows nothing new still takes its time: the frame before it keeps
          // showing for that long.
          if (i > 0 && delay > 0) AddDelay(*frames_.GetFrame(i - 1), delay);
          frames_.FreeItemAt(i);
        }
      }
      report();
    }
  } else {
    step += n;
  }

  step += n;

  if (options & foDropRedundant) {
    // From the end, so freeing a frame leaves lower indices in place; the single flag is read
    // again as frames go.
    for (int i = frames_.ItemCount() - 1; i >= 0; --i) {
      if (DropRedundantExtensions(*frames_.GetFrame(i), i, frames_.ItemCount() == 1))
        frames_.FreeItemAt(i);
    }
    report();
  } else if ((options & foCheckReduction) && reduction == rdGivenPalette) {
    RaiseGIFException("Invalid reduction method");
  }
  // The cached composite no longer matches the frames, so it is dropped.
  composite_.reset();
}

// ---- the colour-map merge ----

namespace {

// One colour of one map: its pixel count (-1 once pruned as unused), its index in that map, its
// index in the merged map (256 until set), and the entry it was merged into when another map has
// the same colour.
struct THistogramEntry {
  std::int32_t Count = 0;
  int MapIndex = 0;
  int NewIndex = 256;
  std::uint32_t Color = 0;  // red + green x 256 + blue x 65536
  THistogramEntry* Survivor = nullptr;
};

// Counts how often each entry of one colour map is used over the frames that read it, then
// rewrites those frames' pixels to the merged indices. map_ is a reference, so the map must
// outlive the histogram.
class THistogram {
 public:
  explicit THistogram(TGIFColorMap& map) : map_(map), entries_(map.Count()) {
    for (int i = 0; i < map.Count(); ++i) {
      const std::uint8_t* c = map.Triples() + i * 3;
      entries_[i].MapIndex = i;
      // Packs red into the low byte, matching the layout noted on Color.
      entries_[i].Color = c[0] | c[1] << 8 | c[2] << 16;
    }
  }

  bool CountFrame(TGIFSubImage& frame) {
    frames_.push_back(&frame);
    int t = TransparentIndexOf(&frame);
    bool sawTransparent = false;
    std::uint8_t* pixels = frame.PixelData();
    std::size_t size = frame.PixelDataSize();
    for (std::size_t p = 0; p < size; ++p) {
      // Transparent pixels are noted but counted under no colour.
      if (t >= 0 && pixels[p] == t) {
        sawTransparent = true;
        continue;
      }
      // An index beyond the map is set to 0 in the frame itself, with a warning.
      if (pixels[p] >= map_.Count()) {
        pixels[p] = 0;
        frame.ReportWarning(1, "Color not in color table");
      }
      if (pixels[p] >= static_cast<int>(entries_.size())) continue;
      THistogramEntry& entry = entries_[pixels[p]];
      if (entry.Count == 2147483647) break;
      ++entry.Count;
    }
    // A transparent index that no pixel uses is switched off here.
    if (t >= 0 && !sawTransparent) {
      frame.FirstControlExtension()->SetTransparentIndex(0);
      frame.FirstControlExtension()->SetTransparentFlag(false);
    }
    return sawTransparent;
  }

  // The used entries, most used first.
  std::vector<THistogramEntry*> Prune() {
    std::vector<THistogramEntry*> list;
    for (auto& e : entries_) list.push_back(&e);
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->Count > b->Count; });
    auto firstUnused =
        std::find_if(list.begin(), list.end(), [](auto* e) { return e->Count == 0; });
    // Unused entries get -1, so RemapFrames leaves their indices out of the table.
    for (auto it = firstUnused; it != list.end(); ++it) (*it)->Count = -1;
    list.erase(firstUnused, list.end());
    return list;
  }

  void RemapFrames(bool usesTransparency, int newTransparent) {
    TRemapTable table;
    // The table starts as identity, so an index with no counted entry keeps its value.
    std::iota(std::begin(table), std::end(table), 0);
    for (auto& e : entries_)
      if (e.Count >= 0) table[e.MapIndex] = static_cast<std::uint8_t>(e.NewIndex);
    for (TGIFSubImage* frame : frames_) {
      // Transparent pixels go to newTransparent rather than through the table.
      int old = usesTransparency ? TransparentIndexOf(frame) : -1;
      if (old >= 0)
        frame->FirstControlExtension()->SetTransparentIndex(
            static_cast<std::uint8_t>(newTransparent));
      std::uint8_t* pixels = frame->PixelData();
      std::size_t size = frame->PixelDataSize();
      for (std::size_t p = 0; p < size; ++p)
        pixels[p] = old >= 0 && pixels[p] == old ? static_cast<std::uint8_t>(newTransparent)
                                                 : table[pixels[p]];
    }
  }

  bool Empty() const { return frames_.empty(); }

 private:
  TGIFColorMap& map_;
  std::vector<THistogramEntry> entries_;
  std::vector<TGIFSubImage*> frames_;
};

// Sums the three 8-bit channels, from 0 to 765, as a rough brightness for matching the colours
// that did not fit.
int ChannelSum(std::uint32_t color) {
  return (color & 0xFF) + ((color >> 8) & 0xFF) + ((color >> 16) & 0xFF);
}

}  // namespace

// Builds one global map from the most used colours of every map, and keeps one slot for
// transparency when any frame shows it. Then it empties the local maps and rewrites every pixel.
void TGIFImage::MergeColorMaps() {
  // Histograms: the global map's for the frames without colours of their own, then one per
  // frame with a local map.
  std::vector<std::unique_ptr<THistogram>> histograms;
  bool usesTransparency = false;
  if (GlobalColorMap().Count() > 0) {
    auto global = std::make_unique<THistogram>(GlobalColorMap());
    for (int i = 0; i < frames_.ItemCount(); ++i) {
      TGIFSubImage* frame = frames_.GetFrame(i);
      if (!frame->IsEmpty() && frame->ColorMap().Count() == 0)
        usesTransparency |= global->CountFrame(*frame);
    }
    if (!global->Empty()) histograms.push_back(std::move(global));
  }
  for (int i = 0; i < frames_.ItemCount(); ++i) {
    TGIFSubImage* frame = frames_.GetFrame(i);
    if (frame->IsEmpty() || frame->ColorMap().Count() == 0) continue;
    auto local = std::make_unique<THistogram>(frame->ColorMap());
    usesTransparency |= local->CountFrame(*frame);
    histograms.push_back(std::move(local));
  }

  std::vector<THistogramEntry*> pool;
  for (auto& h : histograms) {
    std::vector<THistogramEntry*> kept = h->Prune();
    pool.insert(pool.end(), kept.begin(), kept.end());
  }

  // Equal colours of different maps count as one.
  std::sort(pool.begin(), pool.end(), [](auto* a, auto* b) { return a->Color > b->Color; });
  if (!pool.empty()) {
    // After sorting by colour, equal colours sit together; the first entry of each group takes the
    // others' counts, and they point to it.
    THistogramEntry* survivor = pool[0];
    for (std::size_t i = 1; i < pool.size(); ++i) {
      if (pool[i]->Color == survivor->Color) {
        survivor->Count += pool[i]->Count;
        pool[i]->Count = 0;
        pool[i]->Survivor = survivor;
      } else {
        survivor = pool[i];
      }
    }
  }

  std::sort(pool.begin(), pool.end(), [](auto* a, auto* b) { return a->Count > b->Count; });
  // One slot is held back for the transparent colour.
  int limit = usesTransparency ? 255 : 256;
  // Takes colours until the limit or the first zero count; merged entries have count 0, so they
  // stop the scan.
  int k = 0;
  while (k < static_cast<int>(pool.size()) && k < limit && pool[k]->Count > 0) ++k;
  std::uint8_t table[256 * 3] = {};
  for (int i = 0; i < k; ++i) {
    pool[i]->NewIndex = i;
    table[i * 3] = pool[i]->Color & 0xFF;
    table[i * 3 + 1] = (pool[i]->Color >> 8) & 0xFF;
    table[i * 3 + 2] = (pool[i]->Color >> 16) & 0xFF;
  }
  // Survivors have counts above 0, so they come before every merged entry and are mapped first.
  for (std::size_t i = k; i < pool.size(); ++i) {
    THistogramEntry* entry = pool[i];
    if (entry->Count == 0 && entry->Survivor) {
      entry->NewIndex = entry->Survivor->NewIndex;
      continue;
    }
    // A colour that did not fit goes to the kept colour with the nearest channel sum. For example,
    // sum 300 against kept sums 290 and 320 picks 290, at distance 10.
    int best = 765, chosen = 0, sum = ChannelSum(entry->Color);
    for (int j = 0; j < k; ++j) {
      int distance = std::abs(ChannelSum(pool[j]->Color) - sum);
      if (distance < best) {
        best = distance;
        chosen = j;
      }
    }
    entry->NewIndex = chosen;
  }
  int newTransparent = 0;
  if (usesTransparency) {
    // The transparent index comes right after the last kept colour and is black in the map.
    newTransparent = k;
    table[k * 3] = table[k * 3 + 1] = table[k * 3 + 2] = 0;
    ++k;
  }

  for (int i = 0; i < frames_.ItemCount(); ++i) {
    TGIFSubImage* frame = frames_.GetFrame(i);
    // The local maps are emptied, so every frame reads the global map.
    frame->ColorMap().ResetTable();
    frame->ColorMapChanged();
  }
  GlobalColorMap().LoadFromTriples(table, k);
  GlobalColorMap().MarkSorted();
  // The pixels are remapped after the global map is loaded, using the NewIndex set above.
  for (auto& h : histograms) h->RemapFrames(usesTransparency, newTransparent);
  for (int i = 0; i < frames_.ItemCount(); ++i) {
    TGIFSubImage* frame = frames_.GetFrame(i);
    frame->PixelsChanged();
    frame->SetFramePalette(std::nullopt);
  }
  composite_.reset();
}

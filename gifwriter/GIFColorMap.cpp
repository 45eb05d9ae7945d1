/*
 * Provides file output and warning forwarding for GIF items, an owning list of items, and the
 * colour maps. A TGIFColorMap keeps up to 256 RGB triples in a byte array grown in steps, tells
 * its owner of each change through NotifyChanged, and writes its table padded to a power of two.
 * SortByUse counts how often the frames using the map use each index, puts the most used colours
 * first, renumbers those frames' pixels to match and drops unused colours. The global and local
 * maps differ in whom they notify and warn.
 */
#include "gifwriter/GIFColorMap.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>

#include "gifwriter/GIFException.h"
#include "gifwriter/GIFStream.h"
#include "gifwriter/GifAnimation.h"

// ---- TGIFItem ----

void TGIFItem::ReportWarning(int severity, const std::string& message) {
  // Without an owning image the warning is dropped.
  if (image_) image_->ReportWarning(this, severity, message);
}

void TGIFItem::WriteToFile(const std::string& fileName) {
  // An existing file is truncated; a file that cannot be created raises runtime_error.
  std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("Cannot create file \"" + fileName + "\"");
  SaveToStream(file);
}

// ---- TGIFList ----

TGIFList::~TGIFList() {
  RemoveAll();
}

TGIFItem* TGIFList::ItemAt(int index) const {
  if (index < 0 || index >= ItemCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return items_[index].get();
}

int TGIFList::IndexOf(const TGIFItem* item) const {
  for (int i = 0; i < ItemCount(); ++i)
    if (items_[i].get() == item) return i;
  return -1;
}

// Takes ownership; the return value is the new item's index, the last one.
int TGIFList::AddItem(std::unique_ptr<TGIFItem> item) {
  items_.push_back(std::move(item));
  return ItemCount() - 1;
}

void TGIFList::FreeItemAt(int index) {
  ItemAt(index);  // range check
  // Out of the list first: an item's destructor may look at the list.
  std::unique_ptr<TGIFItem> item = std::move(items_[index]);
  items_.erase(items_.begin() + index);
  item.reset();
}

void TGIFList::FreeItem(TGIFItem* item) {
  int index = IndexOf(item);
  if (index >= 0) FreeItemAt(index);
}

// Frees from the front, each item through FreeItemAt, so every item is already out of the list
// while it is destroyed.
void TGIFList::RemoveAll() {
  while (!items_.empty()) FreeItemAt(0);
}

// Hands ownership back to the caller without destroying the item; an item not in the list gives
// nullptr.
std::unique_ptr<TGIFItem> TGIFList::DetachItem(TGIFItem* item) {
  int index = IndexOf(item);
  if (index < 0) return nullptr;
  std::unique_ptr<TGIFItem> result = std::move(items_[index]);
  items_.erase(items_.begin() + index);
  return result;
}

void TGIFList::WriteAllItems(std::ostream& stream) {
  for (auto& item : items_) item->SaveToStream(stream);
}

void TGIFList::ReportWarning(int severity, const std::string& message) {
  if (image_) image_->ReportWarning(this, severity, message);
}

// ---- TGIFColorMap ----

void TGIFColorMap::ResetTable() {
  // shrink_to_fit releases the storage as well, so capacity starts over at 0.
  data_.clear();
  data_.shrink_to_fit();
  count_ = 0;
  capacity_ = 0;
  sorted_ = false;
}

void TGIFColorMap::Reserve(int size) {
  if (size < capacity_) return;
  // Examples: 10 gives 16, 17 gives 32 and 100 gives 128; anything above 256 is capped at 256.
  int capacity = size <= 16 ? 16 : (size + 31) / 32 * 32;
  capacity_ = std::min(capacity, 256);
  data_.resize(static_cast<std::size_t>(capacity_) * 3);
}

int TGIFColorMap::AppendColor(vcl::TColor color) {
  if (count_ >= 256) RaiseGIFException("Color table overflow");
  if (count_ >= capacity_) Reserve(count_ + 1);
  // Triples are stored red, green, blue, three bytes per index.
  std::uint8_t* entry = &data_[count_ * 3];
  entry[0] = vcl::GetRValue(color);
  entry[1] = vcl::GetGValue(color);
  entry[2] = vcl::GetBValue(color);
  ++count_;
  sorted_ = false;
  NotifyChanged();
  return count_ - 1;
}

int TGIFColorMap::FindColor(vcl::TColor color) const {
  std::uint8_t r = vcl::GetRValue(color), g = vcl::GetGValue(color), b = vcl::GetBValue(color);
  auto matches = [&](int i) {
    const std::uint8_t* e = &data_[i * 3];
    return e[0] == r && e[1] == g && e[2] == b;
  };
  // A sorted map has its most used colours first; an unsorted one was filled by first
  // appearance, so its newest entries are the likeliest hits.
  if (sorted_) {
    // The forward search returns the lowest index of duplicate colours, the backward one the
    // highest.
    for (int i = 0; i < count_; ++i)
      if (matches(i)) return i;
  } else {
    for (int i = count_ - 1; i >= 0; --i)
      if (matches(i)) return i;
  }
  return -1;
}

int TGIFColorMap::FindOrAppendColor(vcl::TColor color) {
  int index = FindColor(color);
  return index >= 0 ? index : AppendColor(color);
}

void TGIFColorMap::RemoveColor(int index) {
  if (index < 0 || index >= count_) RaiseGIFException("Invalid color index");
  // Later triples move down one slot: removing 1 of 4 moves entries 2 and 3, six bytes, to slots 1
  // and 2.
  std::memmove(&data_[index * 3], &data_[(index + 1) * 3], (count_ - index - 1) * 3);
  --count_;
  sorted_ = false;
  NotifyChanged();
}

vcl::TColor TGIFColorMap::ColorAt(int index) {
  // An out-of-range index is warned about and answered with entry 0; only an empty table raises.
  if (index < 0 || index >= count_) {
    ReportWarning(1, "Invalid color index");
    if (count_ == 0) RaiseGIFException("Color table is empty");
    index = 0;
  }
  const std::uint8_t* e = &data_[index * 3];
  return vcl::RGB(e[0], e[1], e[2]);
}

void TGIFColorMap::LoadFromRGBQuads(const vcl::TRGBQuad* entries, int n) {
  ResetTable();
  // Counts beyond 256 are cut to 256 and negative ones to 0, which leaves the map empty.
  n = std::clamp(n, 0, 256);
  if (n == 0) return;
  Reserve(n);
  for (int i = 0; i < n; ++i) {
    data_[i * 3] = entries[i].rgbRed;
    data_[i * 3 + 1] = entries[i].rgbGreen;
    data_[i * 3 + 2] = entries[i].rgbBlue;
  }
  count_ = n;
  NotifyChanged();
}

void TGIFColorMap::LoadFromTriples(const std::uint8_t* triples, int n) {
  n = std::clamp(n, 0, 256);
  // Copied first: the triples may be this map's own storage.
  std::vector<std::uint8_t> copy(triples, triples + n * 3);
  ResetTable();
  if (n == 0) return;
  Reserve(n);
  std::copy(copy.begin(), copy.end(), data_.begin());
  count_ = n;
  NotifyChanged();
}

void TGIFColorMap::LoadFromPalette(const vcl::TLogPalette& palette) {
  std::vector<vcl::TRGBQuad> entries = vcl::ColorTableOfPalette(palette);
  LoadFromRGBQuads(entries.data(), static_cast<int>(entries.size()));
}

vcl::TLogPalette TGIFColorMap::MakePalette() const {
  vcl::TLogPalette palette(count_);
  for (int i = 0; i < count_; ++i)
    palette[i] =
        vcl::TPaletteEntry{data_[i * 3], data_[i * 3 + 1], data_[i * 3 + 2], vcl::PC_NOCOLLAPSE};
  return palette;
}

int TGIFColorMap::TableBits() const {
  return BitsForColors(count_);
}

void TGIFColorMap::WriteTable(std::ostream& stream) const {
  if (count_ == 0) return;
  // GIF tables hold 2^bits entries; e.g. 5 colours give 3 bits and 8 entries, 24 bytes of which
  // the last 9 are zero.
  std::vector<std::uint8_t> table(static_cast<std::size_t>(3) << TableBits(), 0);
  std::copy_n(data_.begin(), count_ * 3, table.begin());
  WriteStreamBytes(stream, table.data(), table.size());
}

void TGIFColorMap::Assign(const TGIFColorMap& source) {
  if (&source == this) return;
  ResetTable();
  // Capacity, count and sort flag are copied; bytes past the count come out zero.
  capacity_ = source.capacity_;
  count_ = source.count_;
  sorted_ = source.sorted_;
  data_.assign(static_cast<std::size_t>(capacity_) * 3, 0);
  std::copy_n(source.data_.begin(), count_ * 3, data_.begin());
  NotifyChanged();
}

namespace {

// Largest use count first; equal counts end in whatever order the partitioning leaves.
void QuickSortPairs(TUsePair* pairs, int l, int r) {
  // Hoare partitioning in descending order; the left part recurses and the right part is handled
  // by the outer loop.
  int i;
  do {
    i = l;
    int j = r;
    std::int32_t pivot = pairs[(l + r) >> 1].Count;
    do {
      while (pairs[i].Count > pivot) ++i;
      while (pairs[j].Count < pivot) --j;
      if (i <= j) {
        std::swap(pairs[i], pairs[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSortPairs(pairs, l, j);
    l = i;
  } while (i < r);
}

}  // namespace

bool TGIFColorMap::SortByUse() {
  // No reordering is possible with fewer than two colours.
  if (count_ <= 1) return false;
  sorted_ = true;
  TUsePairs pairs{};
  CountUse(pairs);
  QuickSortPairs(pairs, 0, count_ - 1);
  bool inOrder = true;
  // Already in order means no index changes and nothing to renumber.
  for (int k = 0; k < count_ && inOrder; ++k) inOrder = pairs[k].Index == k;
  if (inOrder) return true;

  // Indices at or above the count never occur in sound frames; they keep their value.
  TRemapTable table;
  std::iota(std::begin(table), std::end(table), 0);
  // Maps old index to new: counts 3, 9, 0 for colours 0, 1, 2 sort to 1, 0, 2, so table[1] = 0 and
  // table[0] = 1.
  for (int k = 0; k < count_; ++k) table[pairs[k].Index] = static_cast<std::uint8_t>(k);
  RemapPixels(table);

  // The old triples are copied out first because their new slots overlap the old ones.
  std::vector<std::uint8_t> old(data_.begin(), data_.begin() + count_ * 3);
  for (int i = 0; i < count_; ++i) std::copy_n(&old[i * 3], 3, &data_[table[i] * 3]);
  // The pairs are sorted descending, so the first zero count starts the unused tail, which is
  // dropped; in the example count_ becomes 2.
  for (int k = 0; k < count_; ++k)
    if (pairs[k].Count == 0) {
      count_ = k;
      break;
    }
  NotifyChanged();
  return true;
}

void TGIFColorMap::CountUseOfFrames(TUsePairs& pairs) const {
  // Each of the 256 pairs starts at count 0 with its own index, so the pairs still name their
  // colour after sorting.
  for (int i = 0; i < 256; ++i) pairs[i] = TUsePair{0, i};
  for (TGIFSubImage* frame : FramesUsingMap()) {
    const std::uint8_t* pixels = frame->PixelData();
    std::size_t size = frame->PixelDataSize();
    for (std::size_t p = 0; p < size; ++p) ++pairs[pixels[p]].Count;
  }
}

void TGIFColorMap::RemapPixelsOfFrames(const TRemapTable& table) const {
  for (TGIFSubImage* frame : FramesUsingMap()) {
    std::uint8_t* pixels = frame->PixelData();
    std::size_t size = frame->PixelDataSize();
    for (std::size_t p = 0; p < size; ++p) pixels[p] = table[pixels[p]];
    // The transparent index is renumbered too, so transparency stays on the same colour.
    if (frame->HasTransparency() && frame->FirstControlExtension()) {
      auto* gce = frame->FirstControlExtension();
      gce->SetTransparentIndex(table[gce->TransparentIndex()]);
    }
    frame->PixelsChanged();
  }
}

// ---- TGIFGlobalColorMap ----

void TGIFGlobalColorMap::ReportWarning(int severity, const std::string& message) {
  if (header_->Image()) header_->Image()->ReportWarning(this, severity, message);
}

bool TGIFGlobalColorMap::SortByUse() {
  // Without an image or any frames no sort is done.
  if (!header_->Image() || header_->Image()->Frames().ItemCount() == 0) return false;
  return TGIFColorMap::SortByUse();
}

void TGIFGlobalColorMap::NotifyChanged() {
  // Any change passes an empty optional to the image's SetPalette.
  if (header_->Image()) header_->Image()->SetPalette(std::nullopt);
}

std::vector<TGIFSubImage*> TGIFGlobalColorMap::FramesUsingMap() const {
  std::vector<TGIFSubImage*> frames;
  TGIFImage* image = header_->Image();
  if (!image) return frames;
  for (int i = 0; i < image->Frames().ItemCount(); ++i) {
    TGIFSubImage* frame = image->Frames().GetFrame(i);
    // Only frames whose effective colour map is this one are counted or renumbered.
    if (&frame->EffectiveColorMap() == this) frames.push_back(frame);
  }
  return frames;
}

// ---- TGIFLocalColorMap ----

void TGIFLocalColorMap::ReportWarning(int severity, const std::string& message) {
  if (frame_->Image()) frame_->Image()->ReportWarning(this, severity, message);
}

void TGIFLocalColorMap::NotifyChanged() {
  // A local map reports changes to its own frame.
  frame_->ColorMapChanged();
}

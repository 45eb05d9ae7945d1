/*
 * Keeps JPEG marker payloads with their codes and orders them for writing: codes ascending,
 * ICC_PROFILE chunks by their sequence byte, and an EXIF APP1 block ahead of the other APP1
 * markers.
 */
#include "writers/PicMarkers.h"

#include <cstring>
#include <utility>

int TPicMarkerList::FindMarker(std::uint8_t code) const {
  for (int i = 0; i < Count(); ++i)
    if (markers_[i].code == code) return i;
  return -1;
}

void TPicMarkerList::AddMarker(int code, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The code is cut to one byte, so 481 is stored as 225.
  markers_.push_back({static_cast<std::uint8_t>(code), {bytes, bytes + length}});
}

void TPicMarkerList::SetMarker(int index, int code, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  Marker& marker = markers_.at(index);
  marker.code = static_cast<std::uint8_t>(code);
  marker.data.assign(bytes, bytes + length);
}

void TPicMarkerList::DeleteMarker(int index) {
  // at() raises std::out_of_range for a bad index before erase, which would not check.
  markers_.at(index);
  markers_.erase(markers_.begin() + index);
}

void TPicMarkerList::Assign(const TPicMarkerList* source) {
  // Assigning from null or from itself leaves the list as it is.
  if (source == nullptr || source == this) return;
  markers_ = source->markers_;
}

int TPicMarkerList::CompareMarkers(int a, int b) const {
  const Marker& ma = markers_.at(a);
  const Marker& mb = markers_.at(b);
  // Chunks of a split colour profile go by their sequence numbers.
  auto isIcc = [](const Marker& m) {
    // The name and its terminating zero take 12 bytes, so byte 12 is the chunk's sequence number.
    return m.data.size() > 13 &&
           std::strcmp(reinterpret_cast<const char*>(m.data.data()), "ICC_PROFILE") == 0;
  };
  if (ma.code == 226 && mb.code == 226 && isIcc(ma) && isIcc(mb))
    return int(ma.data[12]) - int(mb.data[12]);
  return int(ma.code) - int(mb.code);
}

void TPicMarkerList::ExchangeMarkers(int a, int b) {
  std::swap(markers_.at(a), markers_.at(b));
}

// The classic pivot-tracking quicksort: equal codes may change their order.
void TPicMarkerList::QuickSort(int left, int right) {
  int i;
  do {
    i = left;
    int j = right;
    // p tracks the pivot's index; when an exchange moves the pivot element, p follows it, so
    // comparisons keep using the same element.
    int p = (left + right) / 2;
    do {
      while (CompareMarkers(i, p) < 0) ++i;
      while (CompareMarkers(j, p) > 0) --j;
      if (i <= j) {
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ExchangeMarkers(i, j);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSort(left, j);
    // The right part is sorted by looping instead of recursing.
    left = i;
  } while (i < right);
}

void TPicMarkerList::SortMarkers() {
  if (Count() > 1) QuickSort(0, Count() - 1);
  int first = FindMarker(225);
  if (first < 0) return;
  // Each later APP1 whose payload is an EXIF block is exchanged into the first APP1's slot, in
  // turn.
  for (int i = first + 1; i < Count(); ++i)
    if (markers_[i].code == 225 && IsExifBlock(markers_[i].data.data(), markers_[i].data.size()))
      ExchangeMarkers(first, i);
}

bool IsExifBlock(const std::uint8_t* block, std::size_t length) {
  return length >= 5 && std::memcmp(block, "Exif\0", 5) == 0;
}

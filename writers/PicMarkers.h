// The JPEG marker list of the parameter record: APPn and COM payloads written after the frame
// header, in the order SortMarkers gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TPicMarkerList {
 public:
  int Count() const { return static_cast<int>(markers_.size()); }
  // Payload without the 0xFF, code and length bytes of the file segment. Indexes out of range
  // raise std::out_of_range.
  const std::uint8_t* MarkerData(int index) const { return markers_.at(index).data.data(); }
  std::uint8_t* MarkerData(int index) { return markers_.at(index).data.data(); }
  // The whole payload length: a payload too long for a segment keeps its length, so the JPEG
  // library refuses it instead of writing a cut one.
  std::size_t MarkerLength(int index) const { return markers_.at(index).data.size(); }
  std::uint8_t MarkerCode(int index) const { return markers_.at(index).code; }

  // Index of the first marker with that code, or -1.
  int FindMarker(std::uint8_t code) const;
  void AddMarker(int code, const void* data, std::size_t length);
  void SetMarker(int index, int code, const void* data, std::size_t length);
  void DeleteMarker(int index);
  void Clear() { markers_.clear(); }
  void Assign(const TPicMarkerList* source);

  // Codes ascending (ICC_PROFILE chunks by their sequence number), then the first EXIF block
  // ahead of the other APP1 markers.
  void SortMarkers();
  int CompareMarkers(int a, int b) const;
  void ExchangeMarkers(int a, int b);

 private:
  struct Marker {
    std::uint8_t code;
    std::vector<std::uint8_t> data;
  };
  void QuickSort(int left, int right);
  std::vector<Marker> markers_;
};

// At least five bytes, starting "Exif" and a zero byte.
bool IsExifBlock(const std::uint8_t* block, std::size_t length);

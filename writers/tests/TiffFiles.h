// Test helpers for TIFF structures: reading IFDs back by hand, writing files for the readers.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "writers/tests/TestFiles.h"

namespace tifffiles {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t U16(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}
inline std::uint32_t U32(const Bytes& b, std::size_t at) {
  return U16(b, at) | U16(b, at + 2) << 16;
}

struct Tag {
  int type = 0;
  std::uint32_t count = 0;
  std::uint32_t raw = 0;              // the value field as it stands
  std::size_t valueAt = 0;            // where the values are: the entry or the offset
  std::vector<std::uint32_t> values;  // BYTE, SHORT, LONG; RATIONAL as numerator, denominator
  std::string text;                   // ASCII and BYTE as characters
};

struct Ifd {
  std::uint32_t offset = 0;
  std::vector<int> order;  // tags as they stand
  std::map<int, Tag> tags;
  std::uint32_t next = 0;
  bool Has(int tag) const { return tags.count(tag) != 0; }
  const Tag& operator[](int tag) const { return tags.at(tag); }
};

// The IFD at `offset` of the TIFF starting at `base` in `b`.
inline Ifd ReadIfd(const Bytes& b, std::uint32_t offset, std::size_t base = 0) {
  static const int kSize[] = {0, 1, 1, 2, 4, 8, 1, 1};
  Ifd ifd;
  ifd.offset = offset;
  std::size_t at = base + offset;
  int n = static_cast<int>(U16(b, at));
  for (int i = 0; i < n; ++i) {
    std::size_t e = at + 2 + 12 * i;
    int tag = static_cast<int>(U16(b, e));
    Tag t;
    t.type = static_cast<int>(U16(b, e + 2));
    t.count = U32(b, e + 4);
    t.raw = U32(b, e + 8);
    std::size_t bytes = t.count * (t.type < 8 ? kSize[t.type] : 1);
    t.valueAt = bytes <= 4 ? e + 8 : base + t.raw;
    for (std::uint32_t k = 0; k < t.count; ++k) {
      switch (t.type) {
        case 1:
        case 2:
        case 7:
          t.values.push_back(b.at(t.valueAt + k));
          t.text.push_back(static_cast<char>(b.at(t.valueAt + k)));
          break;
        case 3:
          t.values.push_back(U16(b, t.valueAt + 2 * k));
          break;
        case 4:
          t.values.push_back(U32(b, t.valueAt + 4 * k));
          break;
        case 5:
          t.values.push_back(U32(b, t.valueAt + 8 * k));
          t.values.push_back(U32(b, t.valueAt + 8 * k + 4));
          break;
      }
    }
    ifd.order.push_back(tag);
    ifd.tags[tag] = t;
  }
  ifd.next = U32(b, at + 2 + 12 * n);
  return ifd;
}

// The IFDs of the page chain.
inline std::vector<Ifd> Pages(const Bytes& b, std::size_t base = 0) {
  std::vector<Ifd> pages;
  for (std::uint32_t at = U32(b, base + 4); at != 0 && pages.size() < 100;) {
    pages.push_back(ReadIfd(b, at, base));
    at = pages.back().next;
  }
  return pages;
}

inline std::vector<int> TagNumbers(const Ifd& ifd) {
  std::vector<int> tags;
  for (const auto& [tag, t] : ifd.tags) tags.push_back(tag);
  return tags;
}

inline void WriteFile(const std::string& name, const Bytes& bytes) {
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tifffiles

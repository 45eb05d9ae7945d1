// Octree colour quantizer: every pixel goes into a tree of colours (one bit of red, green and
// blue per level), the deepest newest inner node is folded whenever there are more leaves than
// wanted, and the mean colour of each leaf becomes a palette entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "gifwriter/ColorReduction.h"

struct TOctreeNode {
  bool leaf = false;
  // 64 bits: one leaf may collect every pixel of a large picture.
  std::int64_t pixelCount = 0;
  std::int64_t redSum = 0;
  std::int64_t greenSum = 0;
  std::int64_t blueSum = 0;
  TOctreeNode* nextReducible = nullptr;  // next inner node of the same level
  // Destroyed from child 7 down to child 0, as the array's elements are.
  std::array<std::unique_ptr<TOctreeNode>, 8> children;
};

class TColorQuantizer {
 public:
  // maxColors at least 1; colorBits (the depth of the leaves) from 1 to 8.
  TColorQuantizer(int maxColors, int colorBits);
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;

  // Inserts every pixel of a 24-bit picture, top row first, folding after each pixel while
  // there are too many leaves. Always true.
  bool FeedBitmap(TDIBReader& reader);
  // Writes the leaves' mean colours as blue, green, red, 0 from index 0 in leaf order.
  void FillColorTable(vcl::TRGBQuad* table) const;

  int LeafCount() const { return leafCount_; }

 private:
  void InsertColor(std::unique_ptr<TOctreeNode>& slot, std::uint8_t r, std::uint8_t g,
                   std::uint8_t b, int level);
  void FoldDeepest();
  void WriteLeaves(const TOctreeNode& node, vcl::TRGBQuad* table, int& index) const;

  std::unique_ptr<TOctreeNode> root_;
  int leafCount_ = 0;
  std::array<TOctreeNode*, 8> reducible_{};  // newest inner node of each level
  int maxColors_;
  int colorBits_;
};

// A palette of Colors entries (leaf colours, then black), or with system colours 256 entries:
// the first ten system colours, 236 leaf colours, the last ten system colours. Colors is taken
// into 1 .. 256 and ColorBits into 1 .. 8.
vcl::TLogPalette MakeOctreePalette(TDIBReader& reader, int colors, int colorBits,
                                   bool withSystemColors);
// The same for a bitmap, which is converted to 24 bits per pixel in place.
vcl::TLogPalette MakeOctreePaletteFromBitmap(vcl::TBitmap& bitmap, int colors, int colorBits,
                                             bool withSystemColors);

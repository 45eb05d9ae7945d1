/*
 * Builds palettes by octree quantization. MakeOctreePalette clamps its arguments and lays out the
 * palette. It then feeds every 24-bit pixel of a reader to a TColorQuantizer and copies the
 * leaves' mean colours in. The quantizer holds the tree, the leaf count and, per level, a list of
 * unfolded inner nodes chained through nextReducible. FeedBitmap must run before FillColorTable,
 * which writes one entry per leaf.
 */
#include "gifwriter/Octree.h"

#include <algorithm>

using vcl::TLogPalette;
using vcl::TRGBQuad;

TColorQuantizer::TColorQuantizer(int maxColors, int colorBits)
    : maxColors_(maxColors), colorBits_(colorBits) {}

void TColorQuantizer::InsertColor(std::unique_ptr<TOctreeNode>& slot, std::uint8_t r,
                                  std::uint8_t g, std::uint8_t b, int level) {
  TOctreeNode* node = slot.get();
  // Walks down the colour's path, making the missing nodes on the way.
  for (std::unique_ptr<TOctreeNode>* s = &slot;; ++level) {
    if (!*s) {
      *s = std::make_unique<TOctreeNode>();
      // Leaves sit at depth colorBits_; every other new node is pushed on the front of its level's
      // list, so the list's head is that level's newest node.
      if (level == colorBits_) {
        (*s)->leaf = true;
        ++leafCount_;
      } else {
        (*s)->nextReducible = reducible_[level];
        reducible_[level] = s->get();
      }
    }
    node = s->get();
    // A folded node is a leaf above colorBits_, so the walk stops there and its sums take in the
    // later colours of its whole branch.
    if (node->leaf) break;
    const int mask = 0x80 >> level;
    const int child = ((r & mask) ? 4 : 0) | ((g & mask) ? 2 : 0) | ((b & mask) ? 1 : 0);
    s = &node->children[child];
  }
  ++node->pixelCount;
  node->redSum += r;
  node->greenSum += g;
  node->blueSum += b;
}

bool TColorQuantizer::FeedBitmap(TDIBReader& reader) {
  for (int y = 0; y < reader.Height(); ++y) {
    const std::uint8_t* pixel = reader.RowAddress(y);
    for (int x = 0; x < reader.Width(); ++x, pixel += 3) {
      // Rows hold blue, green, red bytes, three a pixel, so red is pixel[2].
      InsertColor(root_, pixel[2], pixel[1], pixel[0], 0);
      while (leafCount_ > maxColors_) FoldDeepest();
    }
  }
  return true;
}

// Folds the newest inner node of the deepest level that has one; its children are all leaves.
void TColorQuantizer::FoldDeepest() {
  int level = colorBits_ - 1;
  while (level > 0 && !reducible_[level]) --level;
  TOctreeNode* node = reducible_[level];
  reducible_[level] = node->nextReducible;
  node->nextReducible = nullptr;

  int children = 0;
  for (std::unique_ptr<TOctreeNode>& child : node->children) {
    if (!child) continue;
    node->pixelCount += child->pixelCount;
    node->redSum += child->redSum;
    node->greenSum += child->greenSum;
    node->blueSum += child->blueSum;
    child.reset();
    ++children;
  }
  node->leaf = true;
  // A single child leaves the count as it was, so the caller folds again.
  leafCount_ -= children - 1;
}

void TColorQuantizer::WriteLeaves(const TOctreeNode& node, TRGBQuad* table, int& index) const {
  if (node.leaf) {
    TRGBQuad& entry = table[index++];
    if (node.pixelCount > 0) {
      // Means truncate: a leaf of red 255, 255 and 0 gives 510 / 3 = 170.
      entry.rgbRed = static_cast<std::uint8_t>(node.redSum / node.pixelCount);
      entry.rgbGreen = static_cast<std::uint8_t>(node.greenSum / node.pixelCount);
      entry.rgbBlue = static_cast<std::uint8_t>(node.blueSum / node.pixelCount);
    } else {
      entry.rgbRed = entry.rgbGreen = entry.rgbBlue = 0;
    }
    entry.rgbReserved = 0;
    return;
  }
  for (const std::unique_ptr<TOctreeNode>& child : node.children)
    if (child) WriteLeaves(*child, table, index);
}

// The table needs LeafCount() entries; leaves come depth first in child order, which sets each
// colour's index.
void TColorQuantizer::FillColorTable(TRGBQuad* table) const {
  int index = 0;
  if (root_) WriteLeaves(*root_, table, index);
}

TLogPalette MakeOctreePalette(TDIBReader& reader, int colors, int colorBits,
                              bool withSystemColors) {
  colors = std::clamp(colors, 1, 256);
  colorBits = std::clamp(colorBits, 1, 8);
  TLogPalette palette;
  int start = 0;
  if (withSystemColors) {
    const TLogPalette system = vcl::StockDefaultPalette();
    palette.assign(256, {});
    std::copy_n(system.begin(), 10, palette.begin());
    std::copy_n(system.begin() + 10, 10, palette.begin() + 246);
    colors = 236;
    start = 10;
  } else {
    palette.assign(colors, {});
  }

  // Zeroed so entries past the leaf count come out black; the quantizer keeps the leaves within
  // colors, at most 256, so the table always has room.
  TRGBQuad table[256] = {};
  {
    TColorQuantizer quantizer(colors, colorBits);
    quantizer.FeedBitmap(reader);
    quantizer.FillColorTable(table);
  }
  for (int i = 0; i < colors; ++i)
    palette[start + i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue,
                          table[i].rgbReserved};
  return palette;
}

TLogPalette MakeOctreePaletteFromBitmap(vcl::TBitmap& bitmap, int colors, int colorBits,
                                        bool withSystemColors) {
  TDIBReader reader(bitmap, vcl::TPixelFormat::pf24bit);
  return MakeOctreePalette(reader, colors, colorBits, withSystemColors);
}

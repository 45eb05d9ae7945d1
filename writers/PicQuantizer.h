// The palette of at most N colours for one picture and the lookup of each pixel colour in it:
// the picture's own palette, a gray ramp, its exact colours when few enough, or a computed
// palette (NeuQuant for 128 colours and more, box split below).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/picture/PicBitmap.h"

// -1 automatic, 0 always NeuQuant, 1 always box split (other values act as 0).
extern int QuantizerMethod;
// -1 the automatic sample factor, else a quality 0..100.
extern int NeuQuantQuality;

struct TNeuQuant;
struct TBoxSplit;
struct TNeuQuantDeleter {
  void operator()(TNeuQuant* network) const;
};
struct TBoxSplitDeleter {
  void operator()(TBoxSplit* map) const;
};
using TNeuQuantPtr = std::unique_ptr<TNeuQuant, TNeuQuantDeleter>;
using TBoxSplitPtr = std::unique_ptr<TBoxSplit, TBoxSplitDeleter>;

// A 24-bit picture (blue, green, red) read a few rows at a time: one too large to hold at once.
class TPicRowSource {
 public:
  virtual ~TPicRowSource() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Row y; valid until the next call.
  virtual const std::uint8_t* ScanLine(int y) = 0;
};

class TPicQuantizer {
 public:
  // Writes the palette into palette[0..n-1] (entries no method produces stay as they were).
  // The picture must outlive the quantizer.
  TPicQuantizer(const pic::TPicBitmap& picture, pic::TPicRGB* palette, int n);
  // The same palette as for the picture of those rows; the rows are read only here.
  TPicQuantizer(TPicRowSource& rows, pic::TPicRGB* palette, int n);

  // Remembers the answers of a computed palette, so one quantizer is not for use by two threads
  // at once.
  int ColorToIndex(pic::TPicRGB colour) const;
  bool AllGray() const { return allGray_; }
  int ColorCount() const { return colorCount_; }
  // 0 NeuQuant, 1 box split; meaningful only with a computed palette.
  int Method() const { return method_; }

 private:
  int method_ = 0;
  TNeuQuantPtr neuQuant_;
  // NeuQuant's answers by colour, in a table indexed by a hash of the colour with one slot a
  // hash (a colour taking a slot replaces the one before): the same colour always gets the same
  // index, and frames repeat colours far more often than the search is cheap.
  mutable std::vector<std::uint32_t> memoColour_;
  mutable std::vector<std::uint8_t> memoIndex_;
  int RememberedNeuQuantIndex(int key) const;
  TBoxSplitPtr boxSplit_;
  bool allGray_ = false;
  std::vector<pic::TPicRGB> exact_;
  std::unordered_map<int, int> exactIndex_;
  bool hasExact_ = false;
  int colorCount_ = 0;
  // The picture of an 8-bit palette; none for rows.
  const pic::TPicBitmap* picture_ = nullptr;

  template <class P>
  void Compute24(P& picture, pic::TPicRGB* palette, int n);
};

// NeuQuant's sample factor for a picture of `pixels` pixels and a quality (-1 automatic).
int NeuQuantSampleFactor(long long pixels, int quality);

TNeuQuantPtr BuildNeuQuantPalette(const pic::TPicBitmap& picture, pic::TPicRGB* palette,
                                  int quality, int n);
int NeuQuantIndex(const TNeuQuant& network, int key);

TBoxSplitPtr BuildBoxSplitPalette(const pic::TPicBitmap& picture, pic::TPicRGB* palette, int n);
int BoxSplitIndex(const TBoxSplit& map, int key);

// The distinct colours of a 24-bit picture in order of first appearance, also copied into the
// palette, or false when there are more than n.
bool FindExactPalette(const pic::TPicBitmap& picture, int n, pic::TPicRGB* palette,
                      std::vector<pic::TPicRGB>& colours);

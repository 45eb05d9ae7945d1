/*
 * Builds palettes of up to n colours for 24-bit pictures and maps colours to palette indices.
 * TPicQuantizer decides at construction. A picture with at most n distinct colours gets them as
 * its palette, a grey one gets a grey ramp, and an 8-bit one its own palette. Other 24-bit
 * pictures get either NeuQuant, a self-organising map trained on sampled pixels, or a box split of
 * a 5-bit colour histogram, chosen by QuantizerMethod as read at that point. ColorToIndex then
 * answers through whichever structure was built, and NeuQuant lookups go through a memo.
 */
#include "writers/PicQuantizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

// -1 picks the box split for n below 128 and NeuQuant otherwise; 1 always picks the box split; any
// other value picks NeuQuant.
int QuantizerMethod = -1;
// -1 derives the sample factor from the pixel count; 0 to 100 map directly to a factor in
// NeuQuantSampleFactor.
int NeuQuantQuality = -1;

namespace {

int RoundHalfEven(double v) {
  // nearbyint rounds in the current rounding mode, by default to nearest with ties to even, so 2.5
  // gives 2 and 3.5 gives 4.
  return static_cast<int>(std::nearbyint(v));
}

}  // namespace

// ---- NeuQuant: a Kohonen map of N neurons trained on a sample of the pixels ----

struct TNeuQuant {
  int n = 0;
  // Channels are held scaled by 16 during learning and shifted back at the end. Once the network
  // is sorted by green, the fourth slot keeps each neuron's palette index.
  std::vector<std::array<int, 4>> network;  // blue, green, red, palette index
  // Together with freq, these fixed-point terms let neurons that seldom come closest still win in
  // Contest.
  std::vector<int> bias;
  std::vector<int> freq;
  // Neighbour weights by distance from the winner, rebuilt as alpha and the radius shrink.
  std::vector<int> radPower;
  // For each green value, the network position where NeuQuantIndex starts its search.
  std::array<int, 256> greenIndex{};
};

void TNeuQuantDeleter::operator()(TNeuQuant* network) const {
  delete network;
}

int NeuQuantSampleFactor(long long pixels, int quality) {
  // Examples: quality 100 gives 1 (every pixel), 50 gives 15, and 0 gives 30.
  if (quality >= 0) return static_cast<int>((100 - quality) / 100.0 * 29) + 1;
  if (pixels < 2000) return 1;
  // Example: 150000 pixels give 13 + 2 = 15, while about a million pixels give 90, which is held
  // at 30.
  int f = RoundHalfEven(static_cast<double>(pixels - 2000) * 13 / 148000.0f + 2);
  return std::clamp(f, 1, 30);
}

namespace {

// The winner by biased distance; frequencies and biases move toward the closest neuron.
int Contest(TNeuQuant& nq, int b, int g, int r) {
  int bestD = INT_MAX, bestBiasD = INT_MAX, bestPos = -1, bestBiasPos = -1;
  for (int i = 0; i < nq.n; ++i) {
    const auto& p = nq.network[i];
    int dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
    if (dist < bestD) {
      bestD = dist;
      bestPos = i;
    }
    // bias >> 12 lowers the distance of neurons whose bias has built up, so they can win too.
    int biasDist = dist - (nq.bias[i] >> 12);
    if (biasDist < bestBiasD) {
      bestBiasD = biasDist;
      bestBiasPos = i;
    }
    int betaFreq = nq.freq[i] >> 10;
    nq.freq[i] -= betaFreq;
    nq.bias[i] += betaFreq << 10;
  }
  // Only the unbiased closest neuron's frequency and bias are charged, while the biased winner is
  // the one returned and moved.
  nq.freq[bestPos] += 64;
  nq.bias[bestPos] -= 65536;
  return bestBiasPos;
}

void Move(std::array<int, 4>& p, int weight, int divisor, int b, int g, int r) {
  // Moves each channel weight/divisor of the way toward the sample; for example, alpha 1024 over
  // 1024 puts the winner on the sample.
  p[0] -= (weight * (p[0] - b)) / divisor;
  p[1] -= (weight * (p[1] - g)) / divisor;
  p[2] -= (weight * (p[2] - r)) / divisor;
}

void AlterNeighbours(TNeuQuant& nq, int rad, int i, int b, int g, int r) {
  // lo and hi are exclusive, so neighbours up to rad − 1 places away move, weighted by
  // radPower[1], radPower[2] and so on.
  int lo = std::max(i - rad, -1), hi = std::min(i + rad, nq.n);
  int j = i + 1, k = i - 1, m = 0;
  while (j < hi || k > lo) {
    int weight = nq.radPower[++m];
    if (j < hi) Move(nq.network[j++], weight, 262144, b, g, r);
    if (k > lo) Move(nq.network[k--], weight, 262144, b, g, r);
  }
}

void SetRadPower(TNeuQuant& nq, int rad, int alpha) {
  // The weight falls as 1 − k²/rad², scaled by 256 and alpha. With rad 32 and alpha 1024, k = 16
  // gives 1024 × 192, which AlterNeighbours divides by 262144 to move 0.75 of the way.
  for (int k = 0; k < rad; ++k)
    nq.radPower[k] = alpha * (((rad * rad - k * k) * 256) / (rad * rad));
}

template <class P>
void Learn(TNeuQuant& nq, P& picture, int sampleFactor) {
  long long pixels = static_cast<long long>(picture.Width()) * picture.Height();
  long long length = 3 * pixels;
  // A larger sample factor decays alpha more slowly; factor 10 gives alphaDec 33.
  int alphaDec = 30 + (sampleFactor - 1) / 3;
  // One sample is taken per sampleFactor pixels, and every delta samples (1% of them) alpha and
  // the radius shrink.
  long long samples = length / (3LL * sampleFactor);
  long long delta = std::max<long long>(samples / 100, 1);
  int alpha = 1024;
  // The radius starts at n/8 neurons, in units of 1/64; a rad of 1 or less turns neighbour updates
  // off.
  int radius = (nq.n / 8) * 64;
  int rad = radius >> 6;
  if (rad <= 1) rad = 0;
  SetRadPower(nq, rad, alpha);
  // The step is the first of these primes that does not divide length (three times the pixel
  // count), else 503.
  long long step = length % 499 != 0   ? 499
                   : length % 491 != 0 ? 491
                   : length % 487 != 0 ? 487
                                       : 503;
  long long pos = 0;
  for (long long i = 0; i < samples;) {
    // pos is a pixel number; its row and column come from the width.
    const std::uint8_t* px =
        picture.ScanLine(static_cast<int>(pos / picture.Width())) + 3 * (pos % picture.Width());
    // Samples are scaled by 16 to match the network's fixed point.
    int b = px[0] << 4, g = px[1] << 4, r = px[2] << 4;
    int winner = Contest(nq, b, g, r);
    Move(nq.network[winner], alpha, 1024, b, g, r);
    if (rad != 0) AlterNeighbours(nq, rad, winner, b, g, r);
    // Wrapping by the remainder keeps small pictures (fewer pixels than the step) in range.
    pos = (pos + step) % pixels;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphaDec;
      radius -= radius / 30;
      rad = radius >> 6;
      if (rad <= 1) rad = 0;
      SetRadPower(nq, rad, alpha);
    }
  }
}

void BuildGreenIndex(TNeuQuant& nq) {
  // Selection-sorts the network by green, carrying each palette index in slot 3. Each green value
  // then gets the middle of its run, and unused values get the start of the next run.
  int previous = 0, start = 0;
  for (int i = 0; i < nq.n; ++i) {
    int smallPos = i, smallVal = nq.network[i][1];
    for (int j = i + 1; j < nq.n; ++j) {
      if (nq.network[j][1] < smallVal) {
        smallPos = j;
        smallVal = nq.network[j][1];
      }
    }
    std::swap(nq.network[i], nq.network[smallPos]);
    // Clamped so that greenIndex is indexed within 0 to 255.
    smallVal = std::clamp(smallVal, 0, 255);
    if (smallVal != previous) {
      nq.greenIndex[previous] = (start + i) / 2;
      for (int j = previous + 1; j < smallVal; ++j) nq.greenIndex[j] = i;
      previous = smallVal;
      start = i;
    }
  }
  nq.greenIndex[previous] = (start + nq.n - 1) / 2;
  for (int j = previous + 1; j < 256; ++j) nq.greenIndex[j] = nq.n - 1;
}

template <class P>
TNeuQuantPtr BuildNeuQuant(P& picture, TPicRGB* palette, int quality, int n) {
  TNeuQuantPtr nq(new TNeuQuant);
  nq->n = n;
  nq->network.resize(n);
  nq->bias.assign(n, 0);
  // Each neuron starts with an equal share of the frequency; n = 256 gives 256 each.
  nq->freq.assign(n, 65536 / n);
  nq->radPower.assign(std::max(n / 8, 1), 0);
  for (int i = 0; i < n; ++i) {
    // The start colours run evenly along the grey diagonal in 16× units; n = 256 gives 0, 16, up
    // to 4080.
    int v = (i * 4096) / n;
    nq->network[i] = {v, v, v, 0};
  }
  // An empty picture skips learning and keeps the grey start colours.
  if (picture.Width() > 0 && picture.Height() > 0)
    Learn(
        *nq, picture,
        NeuQuantSampleFactor(static_cast<long long>(picture.Width()) * picture.Height(), quality));
  for (int i = 0; i < n; ++i) {
    auto& p = nq->network[i];
    p[0] >>= 4;
    p[1] >>= 4;
    p[2] >>= 4;
    // The palette index is fixed here, before BuildGreenIndex reorders the network.
    p[3] = i;
    palette[i] = {static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]),
                  static_cast<std::uint8_t>(p[2])};
  }
  BuildGreenIndex(*nq);
  return nq;
}

}  // namespace

// Non-template entry points for bitmaps; TPicQuantizer also instantiates the templates for
// TPicRowSource.
TNeuQuantPtr BuildNeuQuantPalette(const TPicBitmap& picture, TPicRGB* palette, int quality, int n) {
  return BuildNeuQuant(picture, palette, quality, n);
}

int NeuQuantIndex(const TNeuQuant& nq, int key) {
  // Keys hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, while network slots are
  // blue, green, red.
  int r = (key >> 16) & 0xFF, g = (key >> 8) & 0xFF, b = key & 0xFF;
  // 1000 exceeds the largest possible distance, 3 × 255 = 765, so the first neuron looked at
  // always becomes best.
  int bestD = 1000, best = -1;
  int i = nq.greenIndex[g], j = i - 1;
  // Adds blue, then red, and gives up as soon as the sum reaches bestD.
  auto consider = [&](const std::array<int, 4>& p, int dist) {
    dist += std::abs(p[0] - b);
    if (dist < bestD) {
      dist += std::abs(p[2] - r);
      if (dist < bestD) {
        bestD = dist;
        best = p[3];
      }
    }
  };
  // Searches up and down from greenIndex[g]. Since the network is sorted by green, a direction
  // stops once the green difference alone reaches bestD.
  while (i < nq.n || j >= 0) {
    if (i < nq.n) {
      const auto& p = nq.network[i];
      int dist = p[1] - g;
      if (dist >= bestD) {
        i = nq.n;
      } else {
        ++i;
        consider(p, std::abs(dist));
      }
    }
    if (j >= 0) {
      const auto& p = nq.network[j];
      int dist = g - p[1];
      if (dist >= bestD) {
        j = -1;
      } else {
        --j;
        consider(p, std::abs(dist));
      }
    }
  }
  return best;
}

// ---- Box split: boxes of the 5-bit colour cube, split where the variance is largest ----

namespace {

struct ColorBox {
  double variance = 0;
  std::array<double, 3> mean{};  // red, green, blue, in 5-bit units
  int count = 0;
  // A 33rd zero slot: a cut may look one value past the box's top.
  std::array<std::array<int, 33>, 3> proj{};
  // Each channel's lower bound is inclusive and its upper bound exclusive, in 5-bit units.
  std::array<int, 3> lo{};
  std::array<int, 3> hi{};
};

int Cell(int r5, int g5, int b5) {
  // Indexes the 32 × 32 × 32 histogram and map with red highest; Cell(1, 2, 3) is 1091.
  return r5 * 1024 + g5 * 32 + b5;
}

}  // namespace

struct TBoxSplit {
  // Pixel counts per 5-bit cell, with room for 256 boxes and one palette index per cell in map.
  std::vector<int> histogram = std::vector<int>(32768, 0);
  std::vector<ColorBox> boxes = std::vector<ColorBox>(256);
  std::vector<std::uint8_t> map = std::vector<std::uint8_t>(32768, 0);
  long long total = 0;
  int target = 0;
  int made = 0;

  // Sums over channels the squared deviations from the mean, divided by the whole picture's pixel
  // count so that boxes compare by their share; an empty box gets 0.
  void Statistics(ColorBox& box) const {
    box.variance = 0;
    if (box.count == 0) return;
    for (int c = 0; c < 3; ++c) {
      double s1 = 0, s2 = 0;
      for (int j = box.lo[c]; j < box.hi[c]; ++j) {
        s1 += static_cast<double>(j) * box.proj[c][j];
        s2 += static_cast<double>(j) * j * box.proj[c][j];
      }
      box.mean[c] = s1 / box.count;
      box.variance += s2 - box.mean[c] * box.mean[c] * box.count;
    }
    box.variance /= static_cast<double>(total);
  }

  // Tightens each channel's bounds to its first and last non-empty value.
  static void Shrink(ColorBox& box) {
    for (int c = 0; c < 3; ++c) {
      int first = box.lo[c], last = box.hi[c] - 1;
      while (first < box.hi[c] && box.proj[c][first] == 0) ++first;
      while (last > first && box.proj[c][last] == 0) --last;
      box.lo[c] = first;
      box.hi[c] = last + 1;
    }
  }

  // Cuts along channel c into a and b; false when no cut leaves pixels on both sides.
  bool Cut(const ColorBox& box, int c, ColorBox& a, ColorBox& b) const {
    int lo = box.lo[c], hi = box.hi[c], n = box.count;
    double m = box.mean[c];
    const auto& h = box.proj[c];
    if (hi == lo + 1) return false;
    // Cut positions are searched between the midpoints of the mean with each end; lo 0, hi 32 and
    // mean 10 give positions 5 to 21.
    int start = RoundHalfEven((lo + m) * 0.5), stop = RoundHalfEven((hi + m) * 0.5);
    long long left = 0;
    for (int j = lo; j < start; ++j) left += h[j];
    double moment = 0, best = -1;
    int cut = start;
    long long leftCount = n;
    for (int e = start; e <= stop; ++e) {
      left += h[e];
      // Stops before a cut that would leave the upper side empty.
      if (left == n) break;
      moment += static_cast<double>(h[e]) * e / n;
      double score =
          static_cast<double>(left) / static_cast<double>(n - left) * (m - moment) * (m - moment);
      if (score > best) {
        best = score;
        cut = e;
        leftCount = left;
      }
    }
    // a keeps values up to cut and b those above it. a's projections are recounted from the
    // histogram over its sub-box, and b's are the box's minus a's.
    a = box;
    b = box;
    a.hi[c] = cut + 1;
    a.count = static_cast<int>(leftCount);
    b.lo[c] = cut + 1;
    b.count = n - static_cast<int>(leftCount);
    if (a.count == 0 || b.count == 0) return false;
    for (auto& p : a.proj) p.fill(0);
    for (int r = a.lo[0]; r < a.hi[0]; ++r)
      for (int g = a.lo[1]; g < a.hi[1]; ++g)
        for (int bl = a.lo[2]; bl < a.hi[2]; ++bl) {
          int count = histogram[Cell(r, g, bl)];
          a.proj[0][r] += count;
          a.proj[1][g] += count;
          a.proj[2][bl] += count;
        }
    // Subtracting works because a and b together cover exactly the box's cells.
    for (int ch = 0; ch < 3; ++ch)
      for (int j = 0; j < 33; ++j) b.proj[ch][j] -= a.proj[ch][j];
    Shrink(a);
    Shrink(b);
    Statistics(a);
    Statistics(b);
    return true;
  }

  bool Split(int index) {
    ColorBox& box = boxes[index];
    if (box.variance == 0 || box.count == 0) {
      box.variance = 0;
      return false;
    }
    // Score given to a channel whose cut failed; a channel can only win with a lower score.
    constexpr double kFailed = 17523.6;
    ColorBox parts[3][2];
    double score[3];
    for (int c = 0; c < 3; ++c)
      score[c] = Cut(box, c, parts[c][0], parts[c][1]) ? parts[c][0].variance + parts[c][1].variance
                                                       : kFailed;
    for (int c = 0; c < 3; ++c) {
      // The channel whose halves have the smallest summed variance wins; on a tie the lower
      // channel wins, red first.
      if (score[c] < kFailed && score[c] <= score[(c + 1) % 3] && score[c] <= score[(c + 2) % 3]) {
        boxes[index] = parts[c][0];
        // The second half goes to the next free slot, and BuildBoxSplit counts it by raising made.
        boxes[made] = parts[c][1];
        return true;
      }
    }
    // A box that cannot be split gets variance 0, so it is never picked again.
    box.variance = 0;
    return false;
  }
};

void TBoxSplitDeleter::operator()(TBoxSplit* map) const {
  delete map;
}

namespace {

template <class P>
TBoxSplitPtr BuildBoxSplit(P& picture, TPicRGB* palette, int n) {
  TBoxSplitPtr bs(new TBoxSplit);
  // Capped at 256, the size of boxes.
  bs->target = std::min(n, 256);
  ColorBox& first = bs->boxes[0];
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      int r5 = row[3 * x + 2] >> 3, g5 = row[3 * x + 1] >> 3, b5 = row[3 * x] >> 3;
      ++bs->histogram[Cell(r5, g5, b5)];
      ++first.proj[0][r5];
      ++first.proj[1][g5];
      ++first.proj[2][b5];
    }
  }
  bs->total = static_cast<long long>(picture.Width()) * picture.Height();
  first.lo = {0, 0, 0};
  first.hi = {32, 32, 32};
  first.count = static_cast<int>(bs->total);
  bs->Statistics(first);
  bs->made = 1;
  // Splits the box of largest variance until target boxes exist or none has variance above 0.
  while (bs->made < bs->target) {
    double largest = 0;
    int pick = -1;
    for (int i = 0; i < bs->made; ++i) {
      if (bs->boxes[i].variance > largest) {
        largest = bs->boxes[i].variance;
        pick = i;
      }
    }
    if (pick < 0) break;
    if (bs->Split(pick)) ++bs->made;
  }
  for (int i = 0; i < bs->made; ++i) {
    const ColorBox& box = bs->boxes[i];
    // Means are in 5-bit units, so a mean of 12.4 becomes 12 × 8 = 96; entries are stored blue,
    // green, red.
    palette[i] = {static_cast<std::uint8_t>(RoundHalfEven(box.mean[2]) * 8),
                  static_cast<std::uint8_t>(RoundHalfEven(box.mean[1]) * 8),
                  static_cast<std::uint8_t>(RoundHalfEven(box.mean[0]) * 8)};
    // Boxes stay disjoint through the cuts, so each cell gets the index of the box around it;
    // cells outside every box stay 0.
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
      for (int g = box.lo[1]; g < box.hi[1]; ++g)
        for (int b = box.lo[2]; b < box.hi[2]; ++b)
          bs->map[Cell(r, g, b)] = static_cast<std::uint8_t>(i);
  }
  return bs;
}

}  // namespace

TBoxSplitPtr BuildBoxSplitPalette(const TPicBitmap& picture, TPicRGB* palette, int n) {
  return BuildBoxSplit(picture, palette, n);
}

int BoxSplitIndex(const TBoxSplit& map, int key) {
  // Takes the top five bits of each channel; for example, red 200 gives 25.
  int r5 = (key >> 19) & 31, g5 = (key >> 11) & 31, b5 = (key >> 3) & 31;
  return map.map[Cell(r5, g5, b5)];
}

// ---- Exact colours and the quantizer ----

namespace {

template <class P>
bool FindExact(P& picture, int n, TPicRGB* palette, std::vector<TPicRGB>& colours) {
  colours.clear();
  // Maps each colour key to its first index, while colours keeps the order of first appearance.
  std::unordered_map<int, int> seen;
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      TPicRGB c{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      if (seen.emplace(ColorKey(c), static_cast<int>(colours.size())).second) {
        // The (n+1)th distinct colour ends the search with an empty list and the palette
        // untouched.
        if (static_cast<int>(colours.size()) == n) {
          colours.clear();
          return false;
        }
        colours.push_back(c);
      }
    }
  }
  std::copy(colours.begin(), colours.end(), palette);
  return true;
}

void GrayRamp(TPicRGB* palette, int n) {
  for (int i = 0; i < n; ++i) {
    // For example, n = 16 gives 0, 16, up to 240, and ColorToIndex's r × n / 256 maps 240 back to
    // 15.
    auto v = static_cast<std::uint8_t>((256 * i) / n);
    palette[i] = {v, v, v};
  }
}

}  // namespace

bool FindExactPalette(const TPicBitmap& picture, int n, TPicRGB* palette,
                      std::vector<TPicRGB>& colours) {
  return FindExact(picture, n, palette, colours);
}

template <class P>
void TPicQuantizer::Compute24(P& picture, TPicRGB* palette, int n) {
  // Exact colours take precedence, and exactIndex_ then answers ColorToIndex.
  if (FindExact(picture, n, palette, exact_)) {
    hasExact_ = true;
    for (int i = 0; i < static_cast<int>(exact_.size()); ++i)
      exactIndex_.emplace(ColorKey(exact_[i]), i);
    return;
  }
  bool boxSplit = QuantizerMethod == 1 || (QuantizerMethod == -1 && n < 128);
  if (boxSplit) {
    method_ = 1;
    boxSplit_ = BuildBoxSplit(picture, palette, n);
  } else {
    method_ = 0;
    neuQuant_ = BuildNeuQuant(picture, palette, NeuQuantQuality, n);
  }
}

// Row-source form: the grey check comes from AllRowsGray24, and otherwise Compute24 reads rows
// through the same templates.
TPicQuantizer::TPicQuantizer(TPicRowSource& rows, TPicRGB* palette, int n)
    : allGray_(AllRowsGray24(rows)), colorCount_(n) {
  if (allGray_)
    GrayRamp(palette, n);
  else
    Compute24(rows, palette, n);
}

TPicQuantizer::TPicQuantizer(const TPicBitmap& picture, TPicRGB* palette, int n)
    : allGray_(IsAllGray(picture)), colorCount_(n), picture_(&picture) {
  // A grey 24-bit picture falls through to the grey ramp; an 8-bit picture copies up to n entries
  // of its own palette.
  if (!allGray_ && picture.PixelFormat() == TPicPixelFormat::pf24Bgr) {
    Compute24(picture, palette, n);
  } else if (picture.PixelFormat() == TPicPixelFormat::pf8Palette) {
    int count = std::min<int>(n, static_cast<int>(picture.Palette().size()));
    std::copy_n(picture.Palette().begin(), count, palette);
  } else if (allGray_) {
    GrayRamp(palette, n);
  }
}

int TPicQuantizer::RememberedNeuQuantIndex(int key) const {
  constexpr int kMemoBits = 16;
  constexpr std::uint32_t kNone = 0xFFFFFFFF;  // no colour key has the high byte set
  if (memoColour_.empty()) {
    // Allocated on first use: 65536 slots, each holding the last colour hashed there and its
    // index.
    memoColour_.assign(std::size_t{1} << kMemoBits, kNone);
    memoIndex_.resize(memoColour_.size());
  }
  const auto colour = static_cast<std::uint32_t>(key);
  // Multiplicative hash: the top 16 bits of the 32-bit product pick the slot.
  const std::size_t slot = (colour * 2654435761u) >> (32 - kMemoBits);
  // A different colour in the slot is replaced, so a miss costs one full search.
  if (memoColour_[slot] != colour) {
    memoColour_[slot] = colour;
    // Indices are stored in a byte, which holds palettes of up to 256 entries.
    memoIndex_[slot] = static_cast<std::uint8_t>(NeuQuantIndex(*neuQuant_, key));
  }
  return memoIndex_[slot];
}

int TPicQuantizer::ColorToIndex(TPicRGB colour) const {
  if (hasExact_) {
    auto it = exactIndex_.find(ColorKey(colour));
    // A colour outside the picture's exact set gives -1.
    return it == exactIndex_.end() ? -1 : it->second;
  }
  if (allGray_) return (colour.r * colorCount_) / 256;
  if (neuQuant_) return RememberedNeuQuantIndex(ColorKey(colour));
  if (boxSplit_) return BoxSplitIndex(*boxSplit_, ColorKey(colour));
  if (picture_ && picture_->PixelFormat() == TPicPixelFormat::pf8Palette) {
    const auto& pal = picture_->Palette();
    // Linear search; a colour missing from the palette gives the palette's size.
    return static_cast<int>(std::find(pal.begin(), pal.end(), colour) - pal.begin());
  }
  return 0;
}

/*
 * Implements the pixel walkers. Each override corrects the pixel by the errors gathered for it,
 * then calls the base DitherPixel, which maps the colour and steps the column, and moves its own
 * slot position in step. At a row's end the subclass settles its error lines before the base flips
 * the direction, and StartRow then reads the new direction.
 */
#include "gifwriter/Ditherers.h"

#include <algorithm>

namespace {

// The corrected values are clamped to 0 .. 255 already.
std::uint8_t Byte(int value) {
  return static_cast<std::uint8_t>(value);
}

// clang-format off
const TDitherKernel kStucki{42, 3, 2, {{0, 1, 8}, {0, 2, 4},
                                       {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},
                                       {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1}}};
// In each kernel the weights add up to the divisor, so the whole error is passed on (Sierra: 5 + 3
// + 2 + 4 + 5 + 4 + 2 + 2 + 3 + 2 = 32), and pad equals the largest distance k.
const TDitherKernel kSierra{32, 3, 2, {{0, 1, 5}, {0, 2, 3},
                                       {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},
                                                   {2, -1, 2}, {2, 0, 3}, {2, 1, 2}}};
const TDitherKernel kJaJuNi{48, 3, 2, {{0, 1, 7}, {0, 2, 5},
                                       {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                                       {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1}}};
const TDitherKernel kBurkes{32, 2, 2, {{0, 1, 8}, {0, 2, 4},
                                       {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2}}};
// Shares lie at even distances on rows 0 and 2 and at odd ones on rows 1 and 3; four rows and a
// pad of 3 cover them.
const TDitherKernel kSteveArche{200, 4, 3, {{0, 2, 32},
                                            {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},
                                            {2, -2, 12}, {2, 0, 26}, {2, 2, 12},
                                            {3, -3, 5}, {3, -1, 12}, {3, 1, 12}, {3, 3, 5}}};
// clang-format on

}  // namespace

// ---- The plain walk ----

TDitherEngine::TDitherEngine(int width, TColorLookup& lookup) : lookup_(lookup), width_(width) {}

std::uint8_t TDitherEngine::DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                        std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  std::uint8_t index = lookup_.MapColor(red, green, blue, r, g, b);
  column_ += direction_;
  return index;
}

// Example: width 5 after a left-to-right row gives direction -1 and column 4.
void TDitherEngine::EndRow() {
  direction_ = -direction_;
  column_ = direction_ > 0 ? 0 : width_ - 1;
}

// ---- Floyd-Steinberg ----

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
  // There are width + 2 slots: the ones for columns -1 and width take shares that fall off the
  // picture.
  for (Channel& c : channels_) c.errors.assign(static_cast<std::size_t>(width) + 2, 0);
  StartRow();
}

void TFloydSteinbergDitherer::StartRow() {
  // The walk starts at the slot of the column before the first: column -1 going right, column
  // width going left.
  position_ = direction_ > 0 ? 0 : width_ + 1;
}

int TFloydSteinbergDitherer::Correct(const Channel& c, std::uint8_t value) const {
  // Reads the current column's slot, which holds the sum the previous row left for it, plus the
  // 7/16 carried along. Adding 8 rounds the sixteenths, e.g. 24 + 8 gives 2.
  return std::clamp(value + (c.errors[position_ + direction_] + c.carry + 8) / 16, 0, 255);
}

// The row's single error line holds this row's sums ahead of the walk and the next row's
// behind it: the slot left behind gets 5/16 of its own pixel's error, 1/16 of the one before
// and 3/16 of this one.
void TFloydSteinbergDitherer::Spread(Channel& c, int err) const {
  c.errors[position_] = c.pending + 3 * err;
  c.pending = c.below + 5 * err;
  c.below = err;
  // below feeds the 1/16 in the next Spread, and carry holds the 7/16 for the next pixel's
  // correction.
  c.carry = 7 * err;
}

std::uint8_t TFloydSteinbergDitherer::DitherPixel(std::uint8_t red, std::uint8_t green,
                                                  std::uint8_t blue, std::uint8_t& r,
                                                  std::uint8_t& g, std::uint8_t& b) {
  const int t[3] = {Correct(channels_[0], red), Correct(channels_[1], green),
                    Correct(channels_[2], blue)};
  std::uint8_t index = TDitherEngine::DitherPixel(Byte(t[0]), Byte(t[1]), Byte(t[2]), r, g, b);
  const int chosen[3] = {r, g, b};
  // The error is the corrected value minus the chosen palette colour, per channel.
  for (int i = 0; i < 3; ++i) Spread(channels_[i], t[i] - chosen[i]);
  position_ += direction_;
  return index;
}

void TFloydSteinbergDitherer::EndRow() {
  for (Channel& c : channels_) {
    // After the last pixel, position_ is the last column's slot, whose pending sum is written now.
    // The registers are cleared so nothing crosses into the next row.
    c.errors[position_] = c.pending;
    c.carry = c.below = c.pending = 0;
  }
  TDitherEngine::EndRow();
  StartRow();
}

// ---- Kernels over several rows ----

TKernelDitherer::TKernelDitherer(int width, TColorLookup& lookup, const TDitherKernel& kernel)
    : TDitherEngine(width, lookup), kernel_(kernel) {
  for (auto& channel : rows_)
    channel.assign(kernel.rows, std::vector<int>(static_cast<std::size_t>(width) + 2 * kernel.pad));
  StartRow();
}

void TKernelDitherer::StartRow() {
  // The first column's slot: pad going right, width + pad - 1 going left.
  position_ = direction_ > 0 ? kernel_.pad : width_ + kernel_.pad - 1;
}

std::uint8_t TKernelDitherer::DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                          std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  const int half = kernel_.divisor / 2;
  const std::uint8_t v[3] = {red, green, blue};
  int t[3];
  for (int i = 0; i < 3; ++i)
    t[i] = std::clamp(v[i] + (rows_[i][0][position_] + half) / kernel_.divisor, 0, 255);
  std::uint8_t index = TDitherEngine::DitherPixel(Byte(t[0]), Byte(t[1]), Byte(t[2]), r, g, b);
  const int chosen[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    const int err = t[i] - chosen[i];
    if (err == 0) continue;
    // k is mirrored by the direction so shares always land ahead of the walk, and |k| <= pad keeps
    // the slot in range.
    for (const TDitherKernel::Share& s : kernel_.shares)
      rows_[i][s.row][position_ + s.k * direction_] += s.weight * err;
  }
  position_ += direction_;
  return index;
}

void TKernelDitherer::EndRow() {
  // The cleared current row comes round as the last one.
  for (auto& channel : rows_) {
    std::fill(channel[0].begin(), channel[0].end(), 0);
    std::rotate(channel.begin(), channel.begin() + 1, channel.end());
  }
  TDitherEngine::EndRow();
  StartRow();
}

// kernel_ is a reference, so the kernels are namespace-scope constants that live as long as the
// program.
TStuckiDitherer::TStuckiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kStucki) {}

TSierraDitherer::TSierraDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kSierra) {}

TJaJuNiDitherer::TJaJuNiDitherer(int width, TColorLookup& lookup)
    : T5by3Ditherer(width, lookup, kJaJuNi) {}

TSteveArcheDitherer::TSteveArcheDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, kSteveArche) {}

TBurkesDitherer::TBurkesDitherer(int width, TColorLookup& lookup)
    : TKernelDitherer(width, lookup, kBurkes) {}

// The walker keeps a reference to the lookup, so the lookup must outlive it.
std::unique_ptr<TDitherEngine> MakeDitherer(TDitherMethod method, int width, TColorLookup& lookup) {
  switch (method) {
    case dtNearest:
      return std::make_unique<TDitherEngine>(width, lookup);
    case dtFloydSteinberg:
      return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case dtStucki:
      return std::make_unique<TStuckiDitherer>(width, lookup);
    case dtSierra:
      return std::make_unique<TSierraDitherer>(width, lookup);
    case dtJaJuNi:
      return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case dtSteveArche:
      return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case dtBurkes:
      return std::make_unique<TBurkesDitherer>(width, lookup);
    default:
      return nullptr;
  }
}

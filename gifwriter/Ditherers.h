// Pixel walkers of the colour reduction: a serpentine walk (rows top to bottom, the first row
// left to right, each next row the other way) that picks palette indices through a colour
// lookup and, in the error-diffusion kinds, spreads each pixel's error onto pixels not yet
// visited.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gifwriter/ColorReduction.h"

// The plain walk: the lookup's index for each pixel, no diffusion (dtNearest).
class TDitherEngine {
 public:
  TDitherEngine(int width, TColorLookup& lookup);
  virtual ~TDitherEngine() = default;
  TDitherEngine(const TDitherEngine&) = delete;
  TDitherEngine& operator=(const TDitherEngine&) = delete;

  // Index of the pixel at the current column; the palette colour goes into r, g, b; the column
  // advances by the walk direction.
  virtual std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                   std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);
  // Ends a row: the direction flips and the column goes to the new row's first pixel.
  virtual void EndRow();

  int Direction() const { return direction_; }
  int Column() const { return column_; }
  int Width() const { return width_; }

 protected:
  int direction_ = 1;
  int column_ = 0;
  TColorLookup& lookup_;  // not owned
  int width_;
};

// Error diffusion over two rows, kept in sixteenths in one row per channel.
class TFloydSteinbergDitherer : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int width, TColorLookup& lookup);
  std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                           std::uint8_t& g, std::uint8_t& b) override;
  void EndRow() override;

 private:
  struct Channel {
    std::vector<int> errors;  // slot s belongs to column s - 1
    int carry = 0;            // share for the next pixel of the row
    int below = 0;            // error of the previous pixel
    int pending = 0;          // next row's sum for the slot being finished
  };
  void StartRow();
  int Correct(const Channel& c, std::uint8_t value) const;
  void Spread(Channel& c, int err) const;

  Channel channels_[3];  // red, green, blue
  int position_ = 0;     // slot of the column the walk came from
};

// An error-diffusion kernel: weight x error goes to row `row` (0 the current one) at k pixels
// ahead in the walk; the corrected value is v + trunc((sum + divisor div 2) / divisor). Each
// error row has pad extra slots at both ends (slot s belongs to column s - pad) to take the
// shares that fall outside the picture.
struct TDitherKernel {
  struct Share {
    int row;
    int k;
    int weight;
  };
  int divisor;
  int rows;
  int pad;
  std::vector<Share> shares;
};

// Error diffusion by a kernel over rows of per-channel error sums.
class TKernelDitherer : public TDitherEngine {
 public:
  std::uint8_t DitherPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t& r,
                           std::uint8_t& g, std::uint8_t& b) override;
  void EndRow() override;

 protected:
  TKernelDitherer(int width, TColorLookup& lookup, const TDitherKernel& kernel);

 private:
  void StartRow();

  const TDitherKernel& kernel_;
  std::vector<std::vector<int>> rows_[3];  // per channel, the current row first
  int position_ = 0;                       // slot of the current column
};

// The 5 by 3 kernels: 5 wide, over the current row and the next two.
class T5by3Ditherer : public TKernelDitherer {
 protected:
  using TKernelDitherer::TKernelDitherer;
};

class TStuckiDitherer : public T5by3Ditherer {
 public:
  TStuckiDitherer(int width, TColorLookup& lookup);
};

class TSierraDitherer : public T5by3Ditherer {
 public:
  TSierraDitherer(int width, TColorLookup& lookup);
};

class TJaJuNiDitherer : public T5by3Ditherer {
 public:
  TJaJuNiDitherer(int width, TColorLookup& lookup);
};

// Stevenson-Arce: four rows, shares in two-hundredths.
class TSteveArcheDitherer : public TKernelDitherer {
 public:
  TSteveArcheDitherer(int width, TColorLookup& lookup);
};

// Burkes: two rows, shares in thirty-seconds.
class TBurkesDitherer : public TKernelDitherer {
 public:
  TBurkesDitherer(int width, TColorLookup& lookup);
};

// The walker of a dither method, or nullptr for a value that selects none.
std::unique_ptr<TDitherEngine> MakeDitherer(TDitherMethod method, int width, TColorLookup& lookup);

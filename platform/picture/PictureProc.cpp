/*
 * Resamples a bitmap in two separable passes. Each axis gets a table of source taps with 16.16
 * fixed-point weights from a filter kernel. A horizontal pass turns every source row into
 * intermediate values with eight extra fraction bits, and a vertical pass blends those into the
 * target. Also copies a 32-bit bitmap down to 24 bits and gives an alpha value to pixels within a
 * colour range. TPictureProc::Resample runs the free function on its attached bitmap and assigns
 * the result back.
 */
#include "platform/picture/PictureProc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace pic {
namespace {

struct TKernel {
  double support;
  double (*weight)(double);
};

double Triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

double BSpline(double x) {
  x = std::fabs(x);
  // Equal to (4 - 6x² + 3x³) / 6 on [0, 1); at x = 1 both pieces give 1/6.
  if (x < 1) return 2.0 / 3 + x * x * (x / 2 - 1);
  if (x < 2) {
    const double t = 2 - x;
    return t * t * t / 6;
  }
  return 0;
}

double Sinc(double x) {
  // Normalised sinc, sin(pi x) / (pi x), with the removable point at 0 set to 1.
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double Lanczos3(double x) {
  x = std::fabs(x);
  return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

// Each support is where its kernel reaches zero. rfNone falls to the default too, but
// Contributions handles it before asking.
TKernel KernelOf(TResampleFilter filter) {
  switch (filter) {
    case TResampleFilter::rfTriangle:
      return {1, Triangle};
    case TResampleFilter::rfBSpline:
      return {2, BSpline};
    default:
      return {3, Lanczos3};
  }
}

// The source samples and weights (16.16 fixed point, summing to 65536) of each output sample
// along one axis.
struct TContributions {
  std::vector<int> first;    // first source index of each output sample
  std::vector<int> count;    // number of source samples
  std::vector<int> weights;  // count weights per output sample, at stride
  int stride = 0;
};

TContributions Contributions(int sourceSize, int targetSize, TResampleFilter filter) {
  TContributions c;
  c.first.resize(targetSize);
  c.count.resize(targetSize);
  // Source pixels per output pixel: 64 to 40 gives 1.6, 33 to 100 gives 0.33.
  const double scale = static_cast<double>(sourceSize) / targetSize;
  if (filter == TResampleFilter::rfNone) {
    c.stride = 1;
    c.weights.assign(targetSize, 65536);
    for (int i = 0; i < targetSize; ++i) {
      // Nearest source by the output pixel's centre: 4 to 8 has scale 0.5, so outputs 0, 1, 2, 3
      // take sources 0, 0, 1, 1.
      const int s = static_cast<int>(std::floor((i + 0.5) * scale));
      c.first[i] = std::clamp(s, 0, sourceSize - 1);
      c.count[i] = 1;
    }
    return c;
  }
  const TKernel kernel = KernelOf(filter);
  // Shrinking widens the kernel so that every source sample contributes.
  const double stretch = std::max(1.0, scale);
  const double support = kernel.support * stretch;
  // Room for every integer within support of the centre; a triangle shrinking 64 to 40 has support
  // 1.6 and stride 5.
  c.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.weights.assign(static_cast<std::size_t>(targetSize) * c.stride, 0);
  std::vector<double> w(c.stride);
  for (int i = 0; i < targetSize; ++i) {
    // Maps the output centre into source coordinates, with pixel centres at half steps. At scale
    // 1, output i lands exactly on source i.
    const double centre = (i + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::ceil(centre - support));
    int hi = static_cast<int>(std::floor(centre + support));
    // Taps outside the picture are dropped, and the remaining weights are divided by their sum
    // below.
    lo = std::max(lo, 0);
    hi = std::min(hi, sourceSize - 1);
    // Keeps the taps within one row of the weights table.
    if (hi - lo + 1 > c.stride) hi = lo + c.stride - 1;
    double sum = 0;
    for (int s = lo; s <= hi; ++s) {
      w[s - lo] = kernel.weight((s - centre) / stretch);
      sum += w[s - lo];
    }
    if (sum == 0) {  // the kernel found nothing here: take the nearest sample
      lo = hi = std::clamp(static_cast<int>(std::lround(centre)), 0, sourceSize - 1);
      w[0] = sum = 1;
    }
    // Fixed-point weights whose sum is exactly one, the rest going to the largest weight.
    int* out = &c.weights[static_cast<std::size_t>(i) * c.stride];
    int total = 0;
    int largest = 0;
    for (int s = 0; s <= hi - lo; ++s) {
      // For 64 to 40 at i = 0, the centre is 0.3. Taps 0 and 1 weigh 0.8125 and 0.5625, summing to
      // 1.375, which become 38726 and 26810.
      out[s] = static_cast<int>(std::lround(w[s] / sum * 65536));
      total += out[s];
      if (std::abs(out[s]) > std::abs(out[largest])) largest = s;
    }
    // With the weights summing to exactly 65536, a flat colour v comes back as v x 65536 and
    // rounds to v itself, even with Lanczos' negative lobes.
    out[largest] += 65536 - total;
    c.first[i] = lo;
    c.count[i] = hi - lo + 1;
  }
  return c;
}

std::uint8_t Clamp8(std::int64_t fixed) {
  // Adding half before dropping the 16 fraction bits rounds to nearest. Overshoots from negative
  // lobes are clamped to 0..255.
  const std::int64_t v = (fixed + 32768) >> 16;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

}  // namespace

vcl::TBitmap Resampled(const vcl::TBitmap& source, int width, int height, TResampleFilter filter) {
  // Sizes of 0 or below become 1, so the divisions by targetSize in Contributions stay defined.
  width = std::max(width, 1);
  height = std::max(height, 1);
  const bool keep32 = source.PixelFormat() == vcl::TPixelFormat::pf32bit;
  const vcl::TPixelFormat format = keep32 ? vcl::TPixelFormat::pf32bit : vcl::TPixelFormat::pf24bit;
  vcl::TBitmap converted;
  const vcl::TBitmap* src = &source;
  // Works on a converted copy, so the caller's source keeps its own format.
  if (source.PixelFormat() != format) {
    converted.Assign(source);
    converted.SetPixelFormat(format);
    src = &converted;
  }
  const int channels = keep32 ? 4 : 3;
  const int sw = src->Width();
  const int sh = src->Height();
  vcl::TBitmap target(width, height, format);
  // An empty source gives a target of the asked size whose pixels this function does not set.
  if (sw == 0 || sh == 0) return target;

  const TContributions cx = Contributions(sw, width, filter);
  const TContributions cy = Contributions(sh, height, filter);

  // Horizontal pass into 16.16 intermediate rows, then the vertical pass into the target.
  std::vector<std::int32_t> rows(static_cast<std::size_t>(sh) * width * channels);
  // Every source row is filtered horizontally once and stored before any vertical tap reads it.
  for (int y = 0; y < sh; ++y) {
    const std::uint8_t* line = src->ScanLine(y);
    std::int32_t* out = &rows[static_cast<std::size_t>(y) * width * channels];
    for (int x = 0; x < width; ++x) {
      const int* w = &cx.weights[static_cast<std::size_t>(x) * cx.stride];
      // The taps are consecutive pixels, so tap k lies k x channels bytes after the first tap's
      // pixel.
      const std::uint8_t* p = line + static_cast<std::size_t>(cx.first[x]) * channels;
      for (int ch = 0; ch < channels; ++ch) {
        std::int64_t acc = 0;
        // acc is the value times 65536, and shifting by 8 after adding 128 rounds it to the value
        // times 256.
        for (int k = 0; k < cx.count[x]; ++k) acc += std::int64_t(w[k]) * p[k * channels + ch];
        // Eight extra bits of precision for the second pass.
        out[x * channels + ch] = static_cast<std::int32_t>((acc + 128) >> 8);
      }
    }
  }
  const std::size_t rowValues = static_cast<std::size_t>(width) * channels;
  std::vector<std::int64_t> acc(rowValues);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int* w = &cy.weights[static_cast<std::size_t>(y) * cy.stride];
    for (int k = 0; k < cy.count[y]; ++k) {
      // first + k stays within 0..sh - 1 because Contributions clamps its taps to the source
      // height.
      const std::int32_t* in = &rows[static_cast<std::size_t>(cy.first[y] + k) * rowValues];
      // Each sum is the value x 256 x 65536. On a 32-bit bitmap, the fourth byte is filtered like
      // the colour bytes.
      for (std::size_t v = 0; v < rowValues; ++v) acc[v] += std::int64_t(w[k]) * in[v];
    }
    std::uint8_t* line = target.ScanLine(y);
    // 16 bits of weight and the 8 extra bits of the first pass.
    for (std::size_t v = 0; v < rowValues; ++v) line[v] = Clamp8(acc[v] >> 8);
  }
  return target;
}

void AssignAs24Bits(const vcl::TBitmap& source, vcl::TBitmap& target) {
  // Any format other than 32-bit goes through the bitmap's own conversion.
  if (source.PixelFormat() != vcl::TPixelFormat::pf32bit) {
    target.Assign(source);
    target.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    return;
  }
  const int w = source.Width();
  const int h = source.Height();
  // The target's storage is replaced only when its size or format differ.
  if (target.Width() != w || target.Height() != h ||
      target.PixelFormat() != vcl::TPixelFormat::pf24bit)
    target.Assign(vcl::TBitmap(w, h, vcl::TPixelFormat::pf24bit));
  // The w > 0 test skips empty rows, where w - 1 is -1 and the trailing three-byte copy would
  // still run.
  for (int y = 0; y < h && w > 0; ++y) {
    const std::uint8_t* in = source.ScanLine(y);
    std::uint8_t* out = target.ScanLine(y);
    // Whole four-byte moves: each pixel's fourth byte is overwritten by the next pixel, and the
    // last pixel of the row moves only its three.
    for (int x = 0; x < w - 1; ++x, in += 4, out += 3) std::memcpy(out, in, 4);
    std::memcpy(out, in, 3);
  }
  // Marks the bitmap changed after direct writes through ScanLine.
  target.Modified();
}

void SetTransparentColors(TPicBitmap& picture, TPicRGB min, TPicRGB max, std::uint8_t alpha) {
  // An empty picture gets no alpha plane from this call.
  if (picture.Empty()) return;
  TPicBitmap& plane = picture.AlphaChannel();
  bool full = true;
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* a = plane.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x) {
      const TPicRGB c = picture.Pixel(x, y);
      // The range is inclusive on every channel; if min exceeds max on any channel, no pixel
      // matches.
      if (c.r >= min.r && c.r <= max.r && c.g >= min.g && c.g <= max.g && c.b >= min.b &&
          c.b <= max.b)
        a[x] = alpha;
      // full looks at every alpha byte after the change, including pixels outside the range, so an
      // alpha of 255 on an opaque plane leaves it full.
      if (a[x] != 255) full = false;
    }
  }
  picture.SetFull(full);
}

void TPictureProc::Resample(int width, int height, TResampleFilter filter) {
  // With no attached bitmap or an empty one, nothing changes.
  if (bitmap_ == nullptr || bitmap_->Empty()) return;
  vcl::TBitmap result = Resampled(*bitmap_, width, height, filter);
  bitmap_->Assign(result);
}

}  // namespace pic

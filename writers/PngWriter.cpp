#include "writers/PngWriter.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/vcl/Graphics.h"
#include "writers/PicQuantizer.h"
#include "writers/WorkingPicture.h"
#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

namespace {

const char kPngError[] = "Error on creating PNG";

enum class RowKind { Bits, Gray8, Gray16, Palette, PaletteMasked, Rgb, Rgba };

// Everything the library and the row loop use, made before the library runs: the error jump
// skips the frames in between, so none of them may own anything.
struct PngJob {
  vcl::TStream* stream = nullptr;
  bool* aborting = nullptr;
  // A stream write that raised, carried past the library's frames.
  std::exception_ptr pending;

  const TPicBitmap* work = nullptr;
  const pic::TPicMask* mask = nullptr;
  const TPicQuantizer* quantizer = nullptr;
  RowKind rows = RowKind::Rgb;
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  int interlace = PNG_INTERLACE_NONE;
  std::vector<png_color> palette;
  bool transparentEntry0 = false;
  png_color_16 background{};
  int dpiX = 0, dpiY = 0;
  int filter = 0;
  int compression = 5;
  std::vector<png_text> texts;
  std::vector<std::uint8_t> row;
  // The system refused one of the library's allocations: what the library then fails with is
  // that shortage.
  bool memoryRefused = false;
};

png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) static_cast<PngJob*>(png_get_mem_ptr(png))->memoryRefused = true;
  return block;
}

void PngRelease(png_structp, png_voidp block) {
  std::free(block);
}

void PngWriteData(png_structp png, png_bytep data, std::size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  try {
    WriteChecked(*job->stream, job->aborting, data, length);
  } catch (...) {
    job->pending = std::current_exception();
    if (job->aborting != nullptr) *job->aborting = true;
    png_longjmp(png, 1);
  }
}

void PngFlushData(png_structp) {}

// The library's own message is not used.
void PngErrorHandler(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void PngWarningHandler(png_structp, png_const_charp) {}

png_uint_32 PixelsPerMetre(int dpi) {
  return dpi > 0 ? static_cast<png_uint_32>(std::nearbyint(dpi * 100 / 2.54)) : 0;
}

std::uint8_t Opacity(const pic::TPicMask& mask, int x, int y) {
  return x < mask.Width() && y < mask.Height() ? mask.Value(x, y) : 255;
}

// Row y as the library takes it: straight from the bitmap where it already is, else built
// into the job's buffer.
png_const_bytep BuildRow(PngJob& job, int y) {
  const TPicBitmap& work = *job.work;
  const std::uint8_t* src = work.ScanLine(y);
  std::uint8_t* out = job.row.data();
  int width = work.Width();
  auto index = [&](int x) { return job.quantizer->ColorToIndex(work.Pixel(x, y)); };
  switch (job.rows) {
    case RowKind::Bits:
    case RowKind::Rgb:
      return src;
    case RowKind::Gray8:
      if (work.PixelFormat() == TPicPixelFormat::pf8Gray) return src;
      for (int x = 0; x < width; ++x)
        out[x] = work.PixelFormat() == TPicPixelFormat::pf16Gray
                     ? work.Pixel(x, y).r
                     : static_cast<std::uint8_t>(index(x));
      break;
    case RowKind::Gray16:
      // Full samples: a 16-bit gray source keeps its low byte, 8-bit levels scale to 0..65535.
      for (int x = 0; x < width; ++x) {
        unsigned v;
        if (work.PixelFormat() == TPicPixelFormat::pf16Gray) {
          std::uint16_t s;
          std::memcpy(&s, src + 2 * x, 2);
          v = s;
        } else {
          v = static_cast<unsigned>(index(x)) * 257u;
        }
        out[2 * x] = static_cast<std::uint8_t>(v >> 8);
        out[2 * x + 1] = static_cast<std::uint8_t>(v);
      }
      break;
    case RowKind::Palette:
      for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(index(x));
      break;
    case RowKind::PaletteMasked:
      for (int x = 0; x < width; ++x)
        out[x] = Opacity(*job.mask, x, y) == 255 ? static_cast<std::uint8_t>(index(x) + 1) : 0;
      break;
    case RowKind::Rgba:
      for (int x = 0; x < width; ++x) {
        std::memcpy(out + 4 * x, src + 3 * x, 3);
        out[4 * x + 3] = Opacity(*job.mask, x, y);
      }
      break;
  }
  return out;
}

// Runs the library; false when it raised.
bool WritePng(png_structp png, png_infop info, PngJob& job, TPicWriterProgress& progress) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &job, PngWriteData, PngFlushData);
  if (!job.palette.empty())
    png_set_PLTE(png, info, job.palette.data(), static_cast<int>(job.palette.size()));
  if (job.transparentEntry0) {
    png_byte alpha = 0;
    png_set_tRNS(png, info, &alpha, 1, nullptr);
  }
  // libpng's default limit is a million a side; the format holds 2^31 - 1.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job.work->Width()),
               static_cast<png_uint_32>(job.work->Height()), job.depth, job.colourType,
               job.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, PixelsPerMetre(job.dpiX), PixelsPerMetre(job.dpiY), PNG_RESOLUTION_METER);
  if (job.filter == 0) png_set_filter(png, 0, PNG_FILTER_NONE);
  if (job.filter == 1) png_set_filter(png, 0, PNG_FILTER_SUB);
  if (job.filter == 2) png_set_filter(png, 0, PNG_FILTER_PAETH);
  png_set_bKGD(png, info, &job.background);
  png_set_compression_level(png, job.compression);
  png_set_bgr(png);
  if (!job.texts.empty())
    png_set_text(png, info, job.texts.data(), static_cast<int>(job.texts.size()));
  png_write_info(png, info);
  int passes = png_set_interlace_handling(png);

  progress.Start(job.work->Height() * passes);
  for (int pass = 0; pass < passes && !progress.Aborted(); ++pass)
    for (int y = 0; y < job.work->Height(); ++y) {
      png_write_row(png, BuildRow(job, y));
      ++progress.RowCounter;
      progress.Report();
      if (progress.Aborted()) break;
    }
  if (!progress.Aborted()) png_write_end(png, info);
  return true;
}

struct PngStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngStructs() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

// What a write that failed raises: the stream's own exception, a shortage of memory as the
// system's (a caller may try again with less), else the writer's fixed text.
[[noreturn]] void RaiseFailure(const PngJob& job) {
  if (job.pending) std::rethrow_exception(job.pending);
  if (job.memoryRefused) throw std::system_error(ENOMEM, std::generic_category());
  throw vcl::EInvalidGraphic(kPngError);
}

png_color ToPng(TPicRGB c) {
  return {c.r, c.g, c.b};
}

}  // namespace

void EncodePng(vcl::TStream& stream, const TPicBitmap& picture, TIOParamsVals& params,
               const pic::TPicMask* mask, TPicWriterProgress& progress) {
  RequireSize(picture.Width(), picture.Height(), INT_MAX, INT_MAX, "PNG");
  PngJob job;  // outlives the structures, whose release reaches it
  PngStructs s;
  s.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, PngErrorHandler,
                                    PngWarningHandler, &job, PngAllocate, PngRelease);
  if (s.png == nullptr) RaiseFailure(job);
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) RaiseFailure(job);

  int samples = params.SamplesPerPixel;
  if (samples == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;
  int bits = params.BitsPerSample;
  bool transparent = mask != nullptr && !mask->Full();

  job.stream = &stream;
  job.aborting = progress.Aborting;
  job.mask = mask;
  job.interlace = params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  job.dpiX = params.DpiX;
  job.dpiY = params.DpiY;
  job.filter = params.PngFilter;
  job.compression = params.PngCompression;

  // One-bit output takes a one-bit picture; one-sample output reads the gray formats as they
  // are; everything else, RGB asked with one bit a sample too, is read as 24 bits.
  std::unique_ptr<TPicBitmap> copy;
  TPicPixelFormat f = picture.PixelFormat();
  if (samples == 1 && bits == 1) {
    TPicRGB c0, c1;
    job.work = &AsOneBit(picture, copy, c0, c1);
  } else if (samples == 1 && (f == TPicPixelFormat::pf8Gray || f == TPicPixelFormat::pf16Gray)) {
    job.work = &picture;
  } else {
    job.work = &As24Bits(picture, copy);
  }
  int width = job.work->Width();

  std::unique_ptr<TPicQuantizer> quantizer;
  std::vector<TPicRGB> quantized(256);
  TPicRGB bg = params.PngBackground;
  if (samples == 1 && bits == 1) {
    job.rows = RowKind::Bits;
    job.colourType = PNG_COLOR_TYPE_GRAY;
    job.depth = 1;
  } else if (samples == 1 && transparent) {
    int n = std::min(1 << bits, 255);
    quantizer = std::make_unique<TPicQuantizer>(*job.work, quantized.data(), n);
    job.palette.push_back(ToPng(bg));
    for (int i = 0; i < std::min(n, 255); ++i) job.palette.push_back(ToPng(quantized[i]));
    job.transparentEntry0 = true;
    job.rows = RowKind::PaletteMasked;
    job.colourType = PNG_COLOR_TYPE_PALETTE;
    job.depth = 8;
  } else if (samples == 1) {
    quantizer = std::make_unique<TPicQuantizer>(*job.work, quantized.data(), 256);
    job.depth = bits;
    if (quantizer->AllGray()) {
      job.rows = bits == 16 ? RowKind::Gray16 : RowKind::Gray8;
      job.colourType = PNG_COLOR_TYPE_GRAY;
    } else {
      for (const TPicRGB& c : quantized) job.palette.push_back(ToPng(c));
      job.rows = RowKind::Palette;
      job.colourType = PNG_COLOR_TYPE_PALETTE;
    }
  } else {
    job.rows = transparent ? RowKind::Rgba : RowKind::Rgb;
    job.colourType = transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  }
  job.quantizer = quantizer.get();
  job.row.resize(4 * static_cast<std::size_t>(width) + 8);

  // The background: entry 0 of a transparent palette holds it exactly; otherwise the entry
  // the picture's colours map it to (the nearest entry when the exact colours lack it).
  if (job.rows == RowKind::PaletteMasked) {
    job.background.index = 0;
  } else if (quantizer) {
    int i = quantizer->ColorToIndex(bg);
    if (i < 0) i = NearestPaletteIndex(quantized.data(), 256, ColorKey(bg));
    job.background.index = static_cast<png_byte>(i);
  } else {
    job.background.red = static_cast<png_uint_16>(bg.r * 257);
    job.background.green = static_cast<png_uint_16>(bg.g * 257);
    job.background.blue = static_cast<png_uint_16>(bg.b * 257);
  }

  std::size_t count = std::min(params.PngTextKeys.size(), params.PngTexts.size());
  for (std::size_t i = 0; i < count; ++i) {
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(params.PngTextKeys[i].c_str());
    t.text = const_cast<char*>(params.PngTexts[i].c_str());
    t.text_length = params.PngTexts[i].size();
    job.texts.push_back(t);
  }

  if (!WritePng(s.png, s.info, job, progress)) RaiseFailure(job);
}

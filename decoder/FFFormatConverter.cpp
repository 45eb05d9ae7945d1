#include "decoder/FFFormatConverter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "decoder/FFLoad.h"

namespace {

struct TDepth {
  int requested;
  vcl::TPixelFormat format;
  int bitsPerPixel;
  AVPixelFormat codecFormat;
};

// The 15- and 16-bit layouts keep blue in the low bits, as the bitmap stores them.
constexpr TDepth depths[] = {
    {8, vcl::TPixelFormat::pf8bit, 8, AV_PIX_FMT_BGR8},
    {15, vcl::TPixelFormat::pf15bit, 16, AV_PIX_FMT_RGB555LE},
    {16, vcl::TPixelFormat::pf16bit, 16, AV_PIX_FMT_RGB565LE},
    {24, vcl::TPixelFormat::pf24bit, 24, AV_PIX_FMT_BGR24},
    {32, vcl::TPixelFormat::pf32bit, 32, AV_PIX_FMT_BGRA},
};

// The scaler's vector code writes rows in blocks of this many pixels.
constexpr int kScaleBlock = 32;

const TDepth* FindDepth(int bits) {
  for (const TDepth& depth : depths)
    if (depth.requested == bits) return &depth;
  return nullptr;
}

// The colours of the 8-bit output: blue in the top two bits, then green, red in the low three.
std::vector<vcl::TRGBQuad> ThreeThreeTwoTable() {
  std::vector<vcl::TRGBQuad> table(256);
  for (int i = 0; i < 256; ++i) {
    table[i].rgbRed = static_cast<std::uint8_t>((i & 7) * 255 / 7);
    table[i].rgbGreen = static_cast<std::uint8_t>(((i >> 3) & 7) * 255 / 7);
    table[i].rgbBlue = static_cast<std::uint8_t>((i >> 6) * 255 / 3);
  }
  return table;
}

// The picture turned within tiles, so both sides stay in the cache.
template <int ElementSize>
void TurnElements(const std::uint8_t* source, int sourceLineSize, int width, int height,
                  int elementSize, const TOrientation& orientation, std::uint8_t* target,
                  int targetLineSize) {
  const int size = ElementSize ? ElementSize : elementSize;
  const int quarterTurns = orientation.QuarterTurns & 3;
  const int targetWidth = quarterTurns % 2 ? height : width;
  const int targetHeight = quarterTurns % 2 ? width : height;
  // (x, y) of the turned picture, before its mirroring.
  auto sourceAt = [&](int x, int y) {
    switch (quarterTurns) {
      case 1:
        return source + static_cast<std::ptrdiff_t>(height - 1 - x) * sourceLineSize + y * size;
      case 2:
        return source + static_cast<std::ptrdiff_t>(height - 1 - y) * sourceLineSize +
               (width - 1 - x) * size;
      case 3:
        return source + static_cast<std::ptrdiff_t>(x) * sourceLineSize + (width - 1 - y) * size;
      default:
        return source + static_cast<std::ptrdiff_t>(y) * sourceLineSize + x * size;
    }
  };
  constexpr int tile = 64;
  for (int y0 = 0; y0 < targetHeight; y0 += tile)
    for (int x0 = 0; x0 < targetWidth; x0 += tile)
      for (int y = y0; y < std::min(y0 + tile, targetHeight); ++y) {
        std::uint8_t* row = target + static_cast<std::ptrdiff_t>(y) * targetLineSize;
        const int turnedY = orientation.VFlip ? targetHeight - 1 - y : y;
        for (int x = x0; x < std::min(x0 + tile, targetWidth); ++x)
          std::memcpy(row + x * size,
                      sourceAt(orientation.HFlip ? targetWidth - 1 - x : x, turnedY),
                      static_cast<std::size_t>(size));
      }
}

}  // namespace

void TurnPlane(const std::uint8_t* source, int sourceLineSize, int width, int height,
               int elementSize, const TOrientation& orientation, std::uint8_t* target,
               int targetLineSize) {
  if (orientation.QuarterTurns % 4 == 0 && !orientation.HFlip) {
    for (int y = 0; y < height; ++y)
      std::memcpy(target + static_cast<std::ptrdiff_t>(y) * targetLineSize,
                  source + static_cast<std::ptrdiff_t>(orientation.VFlip ? height - 1 - y : y) *
                               sourceLineSize,
                  static_cast<std::size_t>(width) * elementSize);
    return;
  }
  switch (elementSize) {
    case 1:
      return TurnElements<1>(source, sourceLineSize, width, height, 1, orientation, target,
                             targetLineSize);
    case 2:
      return TurnElements<2>(source, sourceLineSize, width, height, 2, orientation, target,
                             targetLineSize);
    case 3:
      return TurnElements<3>(source, sourceLineSize, width, height, 3, orientation, target,
                             targetLineSize);
    case 4:
      return TurnElements<4>(source, sourceLineSize, width, height, 4, orientation, target,
                             targetLineSize);
    default:
      return TurnElements<0>(source, sourceLineSize, width, height, elementSize, orientation,
                             target, targetLineSize);
  }
}

// ---- TAlignedBuffer

std::uint8_t* TAlignedBuffer::Reserve(std::size_t size) {
  if (size > size_) {
    storage_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, (size + 63) & ~63)));
    size_ = storage_ ? size : 0;
  }
  return storage_.get();
}

// ---- TTurnedPicture

bool TTurnedPicture::Turn(const AVFrame& picture, const TOrientation& orientation) {
  const AVPixFmtDescriptor* layout =
      AVUtilLib.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
  if (!layout || layout->flags & AV_PIX_FMT_FLAG_HWACCEL) return false;
  const bool palette = layout->flags & AV_PIX_FMT_FLAG_PAL;
  const int shiftY = layout->log2_chroma_h;
  if (orientation == TOrientation{0, false, true}) {
    // Top to bottom only: the rows read from the last up, as the ffmpeg tool's filter hands
    // them to its scaler, whatever the layout.
    for (int p = 0; p < 4; ++p) {
      const bool chroma = p == 1 || p == 2;
      const int rows = chroma ? -((-picture.height) >> shiftY) : picture.height;
      const bool flipped = picture.data[p] && !(palette && p == 1);
      planes_[p] =
          flipped ? picture.data[p] + static_cast<std::ptrdiff_t>(rows - 1) * picture.linesize[p]
                  : picture.data[p];
      lineSizes_[p] = flipped ? -picture.linesize[p] : picture.linesize[p];
    }
    width_ = picture.width;
    height_ = picture.height;
    return true;
  }
  if (layout->flags & AV_PIX_FMT_FLAG_BITSTREAM) return false;
  const bool odd = orientation.Across();
  // Palette indexes flip as they are, as the ffmpeg tool's flip filters take them; its
  // transpose filter does not, so a palette picture is turned across after converting.
  if (palette && odd) return false;
  const int shiftX = layout->log2_chroma_w;
  const bool subsampled = shiftX || shiftY;
  if (subsampled && !(layout->flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
  if (odd && shiftX != shiftY) return false;

  // Bytes of one element of each plane: a sample, or an interleaved pair or pixel.
  int elementSize[4] = {};
  int planeCount = 0;
  for (int c = 0; c < layout->nb_components; ++c) {
    const AVComponentDescriptor& component = layout->comp[c];
    elementSize[component.plane] = std::max(elementSize[component.plane], component.step);
    planeCount = std::max(planeCount, component.plane + 1);
  }
  width_ = odd ? picture.height : picture.width;
  height_ = odd ? picture.width : picture.height;
  int planeWidth[4], planeHeight[4], usedBytes[4], turnedHeight[4];
  std::size_t offsets[4], total = 0;
  for (int p = 0; p < planeCount; ++p) {
    const bool chroma = p == 1 || p == 2;
    planeWidth[p] = chroma ? -((-picture.width) >> shiftX) : picture.width;
    planeHeight[p] = chroma ? -((-picture.height) >> shiftY) : picture.height;
    usedBytes[p] = (odd ? planeHeight[p] : planeWidth[p]) * elementSize[p];
    turnedHeight[p] = odd ? planeWidth[p] : planeHeight[p];
    // Rows aligned as the codec library aligns its own pictures.
    lineSizes_[p] = (usedBytes[p] + 63) & ~63;
    offsets[p] = total;
    total += static_cast<std::size_t>(lineSizes_[p]) * turnedHeight[p];
  }
  std::uint8_t* storage = storage_.Reserve(total);
  if (!storage) return false;
  for (int p = 0; p < 4; ++p) planes_[p] = nullptr;
  for (int p = 0; p < planeCount; ++p) {
    std::uint8_t* plane = storage + offsets[p];
    TurnPlane(picture.data[p], picture.linesize[p], planeWidth[p], planeHeight[p], elementSize[p],
              orientation, plane, lineSizes_[p]);
    // The scaler reads a pixel past an odd width: it finds zeros there, as in the codec's own
    // pictures, not what the buffer held before.
    for (int y = 0; y < turnedHeight[p]; ++y)
      std::memset(plane + static_cast<std::ptrdiff_t>(y) * lineSizes_[p] + usedBytes[p], 0,
                  static_cast<std::size_t>(lineSizes_[p] - usedBytes[p]));
    planes_[p] = plane;
  }
  if (palette) {
    planes_[1] = picture.data[1];
    lineSizes_[1] = picture.linesize[1];
  }
  return true;
}

// ---- TFormatConverter

TFormatConverter::TFormatConverter() : codecPixFmt_(AV_PIX_FMT_BGR24) {
  Reset();
}

TFormatConverter::~TFormatConverter() {
  if (scaler_ && SwScaleLib.sws_freeContext) SwScaleLib.sws_freeContext(scaler_);
}

void TFormatConverter::SetBitsPixel(int bits) {
  const TDepth* depth = FindDepth(bits);
  if (!depth) throw std::invalid_argument("Invalid BitsPixel " + std::to_string(bits));
  if (depth->format == pixelFormat_) return;
  pixelFormat_ = depth->format;
  Reset();
}

void TFormatConverter::Reset() {
  for (const TDepth& depth : depths) {
    if (depth.format != pixelFormat_) continue;
    bitsPixel_ = depth.bitsPerPixel;
    codecPixFmt_ = depth.codecFormat;
  }
}

void TFormatConverter::PrepareBitmap(vcl::TBitmap& bitmap, int width, int height) const {
  if (bitmap.PixelFormat() != pixelFormat_ || bitmap.Width() != width || bitmap.Height() != height)
    bitmap.LoadImage(width, height, pixelFormat_, {},
                     std::vector<std::uint8_t>(vcl::TBitmap::RowBytesFor(width, pixelFormat_) *
                                               static_cast<std::size_t>(height)));
  if (pixelFormat_ != vcl::TPixelFormat::pf8bit) return;
  static const std::vector<vcl::TRGBQuad> table = ThreeThreeTwoTable();
  const auto& current = bitmap.ColorTable();
  if (current.size() != table.size() ||
      std::memcmp(current.data(), table.data(), table.size() * sizeof table[0]) != 0)
    bitmap.SetColorTable(table);
}

bool TFormatConverter::ConvertPicture(const AVFrame& picture, const TOrientation& orientation,
                                      vcl::TBitmap& bitmap) {
  const bool across = orientation.Across();
  const int width = across ? picture.height : picture.width;
  const int height = across ? picture.width : picture.height;
  PrepareBitmap(bitmap, width, height);

  // Turning the source planes first gives the ffmpeg tool's pixels; layouts that cannot be
  // turned plane by plane are turned after the conversion.
  const std::uint8_t* const* planes = picture.data;
  const int* lineSizes = picture.linesize;
  TScaleKey key{picture.width, picture.height,     picture.format,
                codecPixFmt_,  picture.colorspace, picture.color_range};
  const bool turnAfter = !orientation.Upright() && !turned_.Turn(picture, orientation);
  if (!orientation.Upright() && !turnAfter) {
    planes = turned_.Planes();
    lineSizes = turned_.LineSizes();
    key.width = width;
    key.height = height;
  }
  const std::uint8_t* converted = planes[0];
  int convertedLineSize = lineSizes[0];
  if (key.sourceFormat != codecPixFmt_) {
    // Rows of whole blocks take the scaler's writes as they stand: straight into the bitmap.
    const std::size_t rowBytes = static_cast<std::size_t>(key.width) * (bitsPixel_ / 8);
    if (!turnAfter && key.width % kScaleBlock == 0 && bitmap.RowBytes() == rowBytes) {
      if (!Scale(planes, lineSizes, key, bitmap.Bits(), static_cast<int>(rowBytes))) return false;
      bitmap.Modified();
      return true;
    }
    // Rows of whole blocks, and a spare row for a block that runs past the last.
    scaledLineSize_ =
        ((key.width + kScaleBlock - 1) / kScaleBlock * kScaleBlock * (bitsPixel_ / 8) + 63) & ~63;
    std::uint8_t* target =
        scaled_.Reserve(static_cast<std::size_t>(scaledLineSize_) * (key.height + 1));
    if (!target) {
      errorText_ = kConversionBufferShortage;
      return false;
    }
    if (!Scale(planes, lineSizes, key, target, scaledLineSize_)) return false;
    converted = target;
    convertedLineSize = scaledLineSize_;
  }
  TurnPlane(converted, convertedLineSize, key.width, key.height, bitsPixel_ / 8,
            turnAfter ? orientation : TOrientation{}, bitmap.Bits(),
            static_cast<int>(bitmap.RowBytes()));
  bitmap.Modified();
  return true;
}

bool TFormatConverter::Scale(const std::uint8_t* const planes[], const int lineSizes[],
                             const TScaleKey& key, std::uint8_t* target, int targetLineSize) {
  if (const int failure = PrepareScaler(key); failure < 0) {
    errorText_ = ScalerFailedForMemory(failure, key)
                     ? kConversionContextShortage
                     : "Cannot initialize the toRGB conversion context";
    return false;
  }
  std::uint8_t* targets[4] = {target, nullptr, nullptr, nullptr};
  int targetLineSizes[4] = {targetLineSize, 0, 0, 0};
  SwScaleLib.sws_scale(scaler_, planes, lineSizes, 0, key.height, targets, targetLineSizes);
  return true;
}

bool TFormatConverter::ScalerFailedForMemory(int failure, const TScaleKey& key) {
  if (failure == AVERROR(ENOMEM)) return true;
  // The scaler tells some of its allocations that failed as a failed setup: where the process
  // cannot even get a picture's memory now, that was why.
  void* probe = AVUtilLib.av_malloc(static_cast<std::size_t>(key.width) * key.height * 3 / 2 + 1);
  if (!probe) return true;
  AVUtilLib.av_free(probe);
  return false;
}

int TFormatConverter::PrepareScaler(const TScaleKey& key) {
  // The 8-bit output diffuses each pixel's error into the next ones, and the scaler keeps the
  // error of its last rows: a new one makes every picture start as the first does.
  const bool fresh = key.targetFormat == AV_PIX_FMT_BGR8;
  if (scaler_ && key == scaleKey_ && !fresh) return 0;
  if (!scaler_ || !key.SameShape(scaleKey_) || fresh) {
    if (scaler_) SwScaleLib.sws_freeContext(scaler_);
    scaleKey_ = {};
    // Bicubic, as the ffmpeg tool converts.
    scaler_ = SwScaleLib.sws_alloc_context();
    if (!scaler_) return AVERROR(ENOMEM);
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", key.width},
        {"srch", key.height},
        {"src_format", key.sourceFormat},
        {"dstw", key.width},
        {"dsth", key.height},
        {"dst_format", key.targetFormat},
        {"sws_flags", SWS_BICUBIC},
        // One thread: same-size conversions take the unscaled path (about 1 ms a 1080p
        // picture), where slices on threads only cost more.
        {"threads", 1}};
    for (const auto& [name, value] : options) AVUtilLib.av_opt_set_int(scaler_, name, value, 0);
    if (const int failure = SwScaleLib.sws_init_context(scaler_, nullptr, nullptr); failure < 0) {
      SwScaleLib.sws_freeContext(scaler_);
      scaler_ = nullptr;
      return failure;
    }
  }
  // As the ffmpeg tool's scaler: the matrix of the picture's colour space (an unknown or
  // unsupported one counts as BT.601), and its range when the picture names one; the yuvj
  // formats are full range already.
  int* sourceTable;
  int* targetTable;
  int sourceFull, targetFull, brightness, contrast, saturation;
  SwScaleLib.sws_getColorspaceDetails(scaler_, &sourceTable, &sourceFull, &targetTable, &targetFull,
                                      &brightness, &contrast, &saturation);
  int space = key.colorSpace;
  if (space < 1 || space > 10 || space == AVCOL_SPC_YCGCO) space = AVCOL_SPC_BT470BG;
  const int* table = SwScaleLib.sws_getCoefficients(space);
  if (key.colorRange != AVCOL_RANGE_UNSPECIFIED) sourceFull = key.colorRange == AVCOL_RANGE_JPEG;
  SwScaleLib.sws_setColorspaceDetails(scaler_, table, sourceFull, table, targetFull, brightness,
                                      contrast, saturation);
  scaleKey_ = key;
  return 0;
}

#include "decoder/FFFramePool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "decoder/FFLoad.h"

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Plane starts aligned for the widest vector code, and room past each plane for code that reads
// a block beyond it.
constexpr int kAlign = 64;
constexpr int kPlanePadding = 16 + kAlign - 1;

// The library calls these from its C code: they raise nothing.
void Unmap(void* length, std::uint8_t* data) noexcept {
  munmap(data, reinterpret_cast<std::size_t>(length));
}

// A fresh mapping (zeros, as the codec's own buffers start), on large-page bounds.
AVBufferRef* MapBuffer(void* /*opaque*/, std::size_t size) noexcept {
  const std::size_t length = (size + kLargePage - 1) / kLargePage * kLargePage;
  void* spare = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (spare == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(spare);
  auto* aligned = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1));
  if (aligned > start) munmap(start, aligned - start);
  if (std::uint8_t* end = aligned + length; end < start + length + kLargePage)
    munmap(end, start + length + kLargePage - end);
  madvise(aligned, length, MADV_HUGEPAGE);
  // Touched now, as the codec would touch it soon: the memory it takes is taken where it is
  // mapped, so a limit of the process's data (a control group's room) counts it.
  for (std::size_t at = 0; at < length; at += 4096) aligned[at] = 0;
  AVBufferRef* buffer =
      AVUtilLib.av_buffer_create(aligned, size, Unmap, reinterpret_cast<void*>(length), 0);
  if (!buffer) munmap(aligned, length);
  return buffer;
}

}  // namespace

TFramePool::~TFramePool() {
  // Buffers still held by pictures keep the pool until they go.
  if (pool_) AVUtilLib.av_buffer_pool_uninit(&pool_);
}

void TFramePool::Trim() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (pool_) AVUtilLib.av_buffer_pool_uninit(&pool_);
  poolSize_ = 0;
}

int TFramePool::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) noexcept {
  auto* pool = static_cast<TFramePool*>(context->opaque);
  const AVPixFmtDescriptor* layout =
      AVUtilLib.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const bool ours = pool && layout && (context->codec->capabilities & AV_CODEC_CAP_DR1) &&
                    !(layout->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL));
  int answer = -1;
  try {
    if (ours) answer = pool->Get(context, frame);
  } catch (...) {
    answer = -1;  // the codec's own buffers are tried
  }
  if (answer == 0) return 0;
  answer = AVCodecLib.avcodec_default_get_buffer2(context, frame, flags);
  if (answer == AVERROR(ENOMEM) && pool) pool->shortage_ = true;
  return answer;
}

void TFramePool::NoteLoggedShortage(void* logContext) noexcept {
  const AVClass* logClass = logContext ? *static_cast<const AVClass**>(logContext) : nullptr;
  if (!logClass || !logClass->class_name ||
      std::strcmp(logClass->class_name, "AVCodecContext") != 0)
    return;
  // The codec's threads log through copies of the context, which keep its callbacks.
  const auto* context = static_cast<const AVCodecContext*>(logContext);
  if (context->get_buffer2 == GetBuffer && context->opaque)
    static_cast<TFramePool*>(context->opaque)->shortage_ = true;
}

int TFramePool::Get(AVCodecContext* context, AVFrame* frame) {
  int width = frame->width, height = frame->height;
  int lineAlign[AV_NUM_DATA_POINTERS] = {};
  AVCodecLib.avcodec_align_dimensions2(context, &width, &height, lineAlign);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Widened until every plane's rows meet the codec's alignment, all planes alike.
  int lineSizes[4] = {};
  for (int tries = 0;; ++tries) {
    if (tries > 16 || AVUtilLib.av_image_fill_linesizes(lineSizes, format, width) < 0) return -1;
    bool aligned = true;
    for (int p = 0; p < 4; ++p) {
      const int align = std::max(lineAlign[p], kAlign);
      aligned = aligned && lineSizes[p] % align == 0;
    }
    if (aligned) break;
    width += width & ~(width - 1);
  }
  std::ptrdiff_t strides[4];
  for (int p = 0; p < 4; ++p) strides[p] = lineSizes[p];
  std::size_t planeSizes[4] = {};
  if (AVUtilLib.av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0) return -1;
  std::size_t offsets[4] = {}, total = 0;
  for (int p = 0; p < 4 && planeSizes[p]; ++p) {
    offsets[p] = total;
    total += (planeSizes[p] + kPlanePadding + kAlign - 1) / kAlign * kAlign;
  }
  if (total < kLargePage || total > INT_MAX) return -1;
  AVBufferRef* buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pool_ || poolSize_ != static_cast<int>(total)) {
      if (pool_) AVUtilLib.av_buffer_pool_uninit(&pool_);
      pool_ = AVUtilLib.av_buffer_pool_init2(total, nullptr, MapBuffer, nullptr);
      poolSize_ = pool_ ? static_cast<int>(total) : 0;
    }
    if (pool_) buffer = AVUtilLib.av_buffer_pool_get(pool_);
  }
  if (!buffer) return -1;
  frame->buf[0] = buffer;
  for (int p = 0; p < AV_NUM_DATA_POINTERS; ++p) {
    const bool used = p < 4 && planeSizes[p];
    frame->data[p] = used ? buffer->data + offsets[p] : nullptr;
    frame->linesize[p] = used ? lineSizes[p] : 0;
  }
  frame->extended_data = frame->data;
  return 0;
}

/*
 * Keeps extra 24-bit layers over the view's bitmap. Index 0 is the view's bitmap and index n is
 * layers_[n - 1]. LayersAdd and LayersMergeAll both end with the view's Update, so its registered
 * callbacks hear of each change.
 */
#include "platform/picture/PicLayers.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace pic {

int TPicLayers::LayersAdd() {
  auto layer = std::make_unique<TLayer>();
  layer->bitmap =
      vcl::TBitmap(view_.Bitmap().Width(), view_.Bitmap().Height(), vcl::TPixelFormat::pf24bit);
  layers_.push_back(std::move(layer));
  // Because layer 0 is the view itself, the new layer's index equals the new vector size, so the
  // first add returns 1.
  current_ = static_cast<int>(layers_.size());
  view_.Update();
  return current_;
}

vcl::TBitmap& TPicLayers::LayerBitmap(int index) {
  if (index < 0 || index >= LayersCount()) throw std::out_of_range("No such layer");
  return index == 0 ? view_.Bitmap() : layers_[index - 1]->bitmap;
}

void TPicLayers::SetLayerBlend(TLayerBlend blend) {
  // Nothing changes while layer 0 is current.
  if (current_ > 0) layers_[current_ - 1]->blend = blend;
}

void TPicLayers::LayersMergeAll() {
  vcl::TBitmap& base = view_.Bitmap();
  if (!layers_.empty() && base.PixelFormat() != vcl::TPixelFormat::pf24bit)
    base.SetPixelFormat(vcl::TPixelFormat::pf24bit);
  for (auto& layer : layers_) {
    vcl::TBitmap& top = layer->bitmap;
    if (top.PixelFormat() != vcl::TPixelFormat::pf24bit)
      top.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    // Blending covers only the overlap; a smaller layer leaves the rest of the base as it was.
    const int w = std::min(base.Width(), top.Width());
    const int h = std::min(base.Height(), top.Height());
    for (int y = 0; y < h; ++y) {
      std::uint8_t* p = base.ScanLine(y);
      const std::uint8_t* q = top.ScanLine(y);
      for (int i = 0; i < w * 3; ++i)
        p[i] = layer->blend == TLayerBlend::ielScreen
                   ? static_cast<std::uint8_t>(255 - (((255 - p[i]) * (255 - q[i])) >> 8))
                   : q[i];
    }
  }
  layers_.clear();
  current_ = 0;
  base.Modified();
  view_.Update();
}

}  // namespace pic

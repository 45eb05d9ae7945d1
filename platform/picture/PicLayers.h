// The picture view's layers: layer 0 is the view's own bitmap, further layers lie over it and
// are merged into it by their blend operation. Adding and merging layers changes the view's
// bitmap, so both make the view announce it (its IO objects then take the view's resolution).
#pragma once

#include <memory>
#include <vector>

#include "platform/picture/PictureBox.h"
#include "platform/vcl/Graphics.h"

namespace pic {

enum class TLayerBlend {
  ielNormal,  // the layer's pixels replace those below
  ielScreen   // 255 - ((255 - below) x (255 - layer) shr 8) per channel
};

class TPicLayers {
 public:
  explicit TPicLayers(TPictureBox& view) : view_(view) {}

  int LayersCount() const { return static_cast<int>(layers_.size()) + 1; }
  int LayersCurrent() const { return current_; }

  // A new 24-bit layer of the view's size, black, made current; returns its index.
  int LayersAdd();
  vcl::TBitmap& LayerBitmap(int index);
  // The blend operation of the current layer (layer 0 has none).
  void SetLayerBlend(TLayerBlend blend);

  // Blends every layer, in order, into layer 0 at 24 bits over the area the two share, then drops
  // them; layer 0 becomes current.
  void LayersMergeAll();

 private:
  struct TLayer {
    vcl::TBitmap bitmap;
    TLayerBlend blend = TLayerBlend::ielNormal;
  };

  TPictureBox& view_;
  std::vector<std::unique_ptr<TLayer>> layers_;
  int current_ = 0;
};

}  // namespace pic

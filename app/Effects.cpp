#include "app/Effects.h"

#include <algorithm>

#include "gifwriter/GifAnimation.h"
#include "platform/dib/DibEffects.h"
#include "platform/picture/PicLayers.h"
#include "platform/picture/PictureProc.h"

namespace {

// The tags of kEffectNames.
enum TEffectTag {
  efNone,
  efBlackWhite,
  efGrayScale,
  efEmboss,
  efInvert,
  efBlur,
  efSharpen,
  efNoise,
  efBrighten,
  efRed,
  efGreen,
  efBlue
};

constexpr int kBlurPasses = 3;
constexpr int kSharpenAmount = 6;
constexpr int kNoiseAmount = 25;

// Two colours through a GIF image's black-and-white reduction, there and back.
void BlackAndWhite(vcl::TBitmap& picture) {
  TGIFImage gif;
  gif.ReductionMethod = rdBlackWhite;
  gif.DitherMethod = dtNearest;
  gif.Assign(&picture);
  gif.AssignTo(picture);
}

// Runs a DIB effect on a copy of the picture (at the given bit count unless the picture has 24 or
// 32 bits of its own) and draws the result back at (0, 0).
template <typename Effect>
void OnDib(vcl::TBitmap& picture, int bitCount, Effect effect) {
  dib::TDibBitmap copy;
  copy.Resize(1, 1, bitCount);
  copy.LoadFromBitmap(picture);
  effect(copy);
  copy.DrawTo(picture, 0, 0);
}

// The effects both paths run alike on a DIB; false for the others.
bool DibEffect(int tag, vcl::TBitmap& picture, int bitCount) {
  switch (tag) {
    case efEmboss:
      OnDib(picture, 24, [](dib::TDibBitmap& d) { dib::Emboss(d); });
      return true;
    case efBlur:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::Blur(d, kBlurPasses); });
      return true;
    case efSharpen:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::Sharpen(d, kSharpenAmount); });
      return true;
    case efNoise:
      OnDib(picture, bitCount,
            [](dib::TDibBitmap& d) { dib::Noise(d, kNoiseAmount, true, NoiseRandom()); });
      return true;
    case efRed:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::ChannelFilter(d, 0, -255, -255); });
      return true;
    case efGreen:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::ChannelFilter(d, -255, 0, -255); });
      return true;
    case efBlue:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::ChannelFilter(d, -255, -255, 0); });
      return true;
    default:
      return false;
  }
}

}  // namespace

int EffectTag(const std::string& name) {
  const auto* at = std::find(kEffectNames.begin(), kEffectNames.end(), name);
  return at == kEffectNames.end() ? -1 : static_cast<int>(at - kEffectNames.begin());
}

std::mt19937& NoiseRandom() {
  static std::mt19937 random{std::random_device{}()};
  return random;
}

void Brighten(vcl::TBitmap& picture, pic::TPictureBox& view) {
  const bool own = &picture == &view.Bitmap();
  if (!own) pic::AssignAs24Bits(picture, view.Bitmap());
  pic::TPicLayers layers(view);
  const int added = layers.LayersAdd();
  layers.LayerBitmap(added).Assign(layers.LayerBitmap(0));
  layers.SetLayerBlend(pic::TLayerBlend::ielScreen);
  layers.LayersMergeAll();
  if (!own) picture.Assign(view.Bitmap());
}

void ApplyPreviewEffect(const std::string& effect, vcl::TBitmap& picture,
                        pic::TPictureBox& saveImage) {
  if (picture.Empty()) return;
  const int tag = EffectTag(effect);
  const int bitCount = picture.BitsPerPixel() == 24 ? 24 : 32;
  if (DibEffect(tag, picture, bitCount)) return;
  switch (tag) {
    case efBlackWhite:
      return BlackAndWhite(picture);
    case efGrayScale: {
      dib::TDibBitmap dib;
      dib.LoadFromBitmap(picture);
      dib.LoadFromBitmap(dib::GrayCopy(dib));
      return dib.DrawTo(picture, 0, 0);
    }
    case efInvert:
      return OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::Invert(d); });
    case efBrighten:
      return Brighten(picture, saveImage);
    default:
      return;
  }
}

void ApplyOutputEffect(const std::string& effect, vcl::TBitmap& picture, pic::TPictureBox& view) {
  if (picture.Empty()) return;
  const int tag = EffectTag(effect);
  if (DibEffect(tag, picture, 24)) return;
  switch (tag) {
    case efBlackWhite:
      return BlackAndWhite(picture);
    case efGrayScale:
      return pic::TPictureProc(&picture).ConvertToGray();
    case efInvert:
      return pic::TPictureProc(&picture).Negative();
    case efBrighten:
      return Brighten(picture, view);
    default:
      return;
  }
}

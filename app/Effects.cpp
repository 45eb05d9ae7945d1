/*
 * Applies the picture effects to a bitmap in place. The effects both paths share (Emboss, Blur,
 * Sharpen, Noise and the three colour channels) run through DibEffect on a DIB copy that is drawn
 * back at the origin. The preview and output paths differ only in the bit count of that copy and
 * in how GrayScale and Invert are done. Brighten goes through the view's layers on both paths.
 */
#include "app/Effects.h"

#include <algorithm>

#include "gifwriter/GifAnimation.h"
#include "platform/dib/DibEffects.h"
#include "platform/picture/PicLayers.h"
#include "platform/picture/PictureProc.h"

void BlackAndWhite(vcl::TBitmap& picture, TDitherMethod dither) {
  TGIFImage gif;
  gif.ReductionMethod = rdBlackWhite;
  gif.DitherMethod = dither;
  // The assignment runs the colour reduction to black and white with the chosen dither, and the
  // reduced image is then written back into the same picture.
  gif.Assign(&picture);
  gif.AssignTo(picture);
}

namespace {

constexpr int kBlurPasses = 3;
constexpr int kSharpenAmount = 6;
constexpr int kNoiseAmount = 25;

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
bool DibEffect(TEffect effect, vcl::TBitmap& picture, int bitCount) {
  switch (effect) {
    case TEffect::Emboss:
      // Emboss always gets a 24-bit copy, whatever bit count the caller passes.
      OnDib(picture, 24, [](dib::TDibBitmap& d) { dib::Emboss(d); });
      return true;
    case TEffect::Blur:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::Blur(d, kBlurPasses); });
      return true;
    case TEffect::Sharpen:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::Sharpen(d, kSharpenAmount); });
      return true;
    case TEffect::Noise:
      OnDib(picture, bitCount,
            [](dib::TDibBitmap& d) { dib::Noise(d, kNoiseAmount, true, NoiseRandom()); });
      return true;
    case TEffect::Red:
      // Lowering the other two channels by 255 leaves only the first one, red here.
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::ChannelFilter(d, 0, -255, -255); });
      return true;
    case TEffect::Green:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::ChannelFilter(d, -255, 0, -255); });
      return true;
    case TEffect::Blue:
      OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::ChannelFilter(d, -255, -255, 0); });
      return true;
    default:
      return false;
  }
}

}  // namespace

std::mt19937& NoiseRandom() {
  // A function-local static, so it is seeded once, on the first call.
  static std::mt19937 random{std::random_device{}()};
  return random;
}

void Brighten(vcl::TBitmap& picture, pic::TPictureBox& view) {
  const bool own = &picture == &view.Bitmap();
  if (!own) pic::AssignAs24Bits(picture, view.Bitmap());
  pic::TPicLayers layers(view);
  // Layer 0 holds the view's picture; the added layer becomes a copy of it.
  const int added = layers.LayersAdd();
  layers.LayerBitmap(added).Assign(layers.LayerBitmap(0));
  // Screening a picture with itself brightens it: a mid grey of 128 comes out near 192.
  layers.SetLayerBlend(pic::TLayerBlend::ielScreen);
  layers.LayersMergeAll();
  if (!own) picture.Assign(view.Bitmap());
}

void ApplyPreviewEffect(TEffect effect, vcl::TBitmap& picture, pic::TPictureBox& saveImage) {
  if (picture.Empty()) return;
  // Any depth other than 24 bits gets a 32-bit copy, so an 8-bit picture is worked on at 32 bits.
  const int bitCount = picture.BitsPerPixel() == 24 ? 24 : 32;
  // A false return leaves the effects whose handling differs between the two paths to the switch.
  if (DibEffect(effect, picture, bitCount)) return;
  switch (effect) {
    case TEffect::BlackWhite:
      return BlackAndWhite(picture);
    case TEffect::GrayScale: {
      dib::TDibBitmap dib;
      dib.LoadFromBitmap(picture);
      // The grey copy is loaded back into the same DIB before it is drawn over the picture.
      dib.LoadFromBitmap(dib::GrayCopy(dib));
      return dib.DrawTo(picture, 0, 0);
    }
    case TEffect::Invert:
      return OnDib(picture, bitCount, [](dib::TDibBitmap& d) { dib::Invert(d); });
    case TEffect::Brighten:
      return Brighten(picture, saveImage);
    default:
      return;
  }
}

void ApplyOutputEffect(TEffect effect, vcl::TBitmap& picture, pic::TPictureBox& view) {
  if (picture.Empty()) return;
  // Output pictures always get 24-bit copies.
  if (DibEffect(effect, picture, 24)) return;
  switch (effect) {
    case TEffect::BlackWhite:
      return BlackAndWhite(picture);
    case TEffect::GrayScale:
      // GrayScale and Invert work on the picture itself here, with no DIB copy.
      return pic::TPictureProc(&picture).ConvertToGray();
    case TEffect::Invert:
      return pic::TPictureProc(&picture).Negative();
    case TEffect::Brighten:
      return Brighten(picture, view);
    default:
      return;
  }
}

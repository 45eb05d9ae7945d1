// The picture effects. The main window keeps the chosen one; its name is what the effect
// label and the panel's button show.
#pragma once

#include <array>
#include <random>
#include <string>

#include "gifwriter/ColorReduction.h"
#include "platform/picture/PictureBox.h"
#include "platform/vcl/Graphics.h"

// In the order of the panel's buttons: an effect's value is the tag of the button that chooses
// it (and the index of its icon).
enum class TEffect {
  None,
  BlackWhite,
  GrayScale,
  Emboss,
  Invert,
  Blur,
  Sharpen,
  Noise,
  Brighten,
  Red,
  Green,
  Blue  // the last: kEffectCount counts up to it
};

inline constexpr int kEffectCount = static_cast<int>(TEffect::Blue) + 1;

// By effect.
inline constexpr auto kEffectNames =
    std::to_array<const char*>({"None", "Black/White", "GrayScale", "Emboss", "Invert", "Blur",
                                "Sharpen", "Noise", "Brighten", "Red", "Green", "Blue"});
static_assert(kEffectNames.size() == kEffectCount, "every effect has a name");

inline const char* EffectName(TEffect effect) {
  return kEffectNames[static_cast<int>(effect)];
}

// The generator of the Noise effect, seeded once per program from the system's entropy, so the
// same frame comes out differently each time.
std::mt19937& NoiseRandom();

// The effect on the preview's scaled copy of a frame. Brighten goes through the view's layers at
// 24 bits and leaves the picture at 24 bits.
void ApplyPreviewEffect(TEffect effect, vcl::TBitmap& picture, pic::TPictureBox& saveImage);

// The effect on an output picture, captured or extracted: the view's IO bitmap after resizing.
// Brighten goes through the view's layers, which leaves the view's resolution, 0, in its IO
// objects' parameter records.
void ApplyOutputEffect(TEffect effect, vcl::TBitmap& picture, pic::TPictureBox& view);

// Two colours, black and white, there and back through a GIF image's colour reduction with the
// dither: the Black/White effect (nearest) and the two-colour formats of the run.
void BlackAndWhite(vcl::TBitmap& picture, TDitherMethod dither = dtNearest);

// Brighten on its own: the picture screen-merged with a copy of itself in the view's layers.
// A picture other than the view's bitmap is put into the view at 24 bits and copied back.
void Brighten(vcl::TBitmap& picture, pic::TPictureBox& view);

// The twelve picture effects. The chosen one is known only by its name, the caption of the main
// window's effect label, and every drawing and saving path compares that name.
#pragma once

#include <array>
#include <random>
#include <string>

#include "platform/picture/PictureBox.h"
#include "platform/vcl/Graphics.h"

// Indexed by the tag of the button that chooses each effect (and by its icon).
inline constexpr std::array<const char*, 12> kEffectNames = {
    "None",    "Black/White", "GrayScale", "Emboss", "Invert", "Blur",
    "Sharpen", "Noise",       "Brighten",  "Red",    "Green",  "Blue"};

// The name's tag, or -1 when it names no effect.
int EffectTag(const std::string& name);

// The generator of the Noise effect, seeded once per program from the system's entropy, so the
// same frame comes out differently each time.
std::mt19937& NoiseRandom();

// The effect on the preview's scaled copy of a frame. Brighten goes through the view's layers at
// 24 bits and leaves the picture at 24 bits.
void ApplyPreviewEffect(const std::string& effect, vcl::TBitmap& picture,
                        pic::TPictureBox& saveImage);

// The effect on an output picture, captured or extracted: the view's IO bitmap after resizing.
// Brighten goes through the view's layers, which leaves the view's resolution, 0, in its IO
// objects' parameter records.
void ApplyOutputEffect(const std::string& effect, vcl::TBitmap& picture, pic::TPictureBox& view);

// Brighten on its own: the picture screen-merged with a copy of itself in the view's layers.
// A picture other than the view's bitmap is put into the view at 24 bits and copied back.
void Brighten(vcl::TBitmap& picture, pic::TPictureBox& view);

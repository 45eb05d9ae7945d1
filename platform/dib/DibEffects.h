// The DIB library's picture effects. Each works on the blue, green and red bytes of every pixel
// of a 24- or 32-bit DIB, in place: rows in memory order, left to right, so pixels changed
// earlier in a pass feed the ones after them. Results are clamped to 0..255.
#pragma once

#include <random>

#include "platform/dib/DibBitmap.h"
#include "platform/vcl/Graphics.h"

namespace dib {

// Every pixel but the last of its row: (right neighbour + (255 - own)) shr 1; the last: 127.
void Emboss(TDibBitmap& bitmap);

// Pass k (1..passes): each pixel becomes the mean (shr 2) of the four pixels k rows and k columns
// away diagonally, each position clamped to the picture.
void Blur(TDibBitmap& bitmap, int passes);

// One pass: (amount + 4) x own minus the four diagonal neighbours at distance 1 (clamped to the
// picture), divided by amount and truncated toward zero. Amount 6 gives (10 x own - sum) div 6.
void Sharpen(TDibBitmap& bitmap, int amount);

// Adds a uniform random offset in -amount..amount-1: one per pixel for all three channels when
// monochrome, else one per channel.
void Noise(TDibBitmap& bitmap, int amount, bool monochrome, std::mt19937& random);

// Every byte of the pixel data becomes 255 - v.
void Invert(TDibBitmap& bitmap);

// Per-channel amounts in -255..255: 0 leaves the channel as it is, -255 clears it; in general a
// negative a maps v to v x (256 + a) / 255 and a positive one to a + v x (256 - a) / 255, in
// 16.16 fixed point.
void ChannelFilter(TDibBitmap& bitmap, int red, int green, int blue);

// An 8-bit copy with a black-to-white palette: each pixel t[red] + t[green] + t[blue] with
// t[v] = (v x 22102) shr 16, the three channels weighed alike.
vcl::TBitmap GrayCopy(const TDibBitmap& bitmap);

}  // namespace dib

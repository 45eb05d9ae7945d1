/*
 * Hands a writer a picture in the format it writes: the picture itself when it already matches,
 * else a converted copy owned by the caller's unique_ptr. The returned reference stays valid only
 * while that pointer holds the copy.
 */
#include "writers/WorkingPicture.h"

#include "writers/WriterHelpers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;

const TPicBitmap& As24Bits(const TPicBitmap& picture, std::unique_ptr<TPicBitmap>& copy) {
  if (picture.PixelFormat() == TPicPixelFormat::pf24Bgr) return picture;
  copy = std::make_unique<TPicBitmap>(picture);
  copy->ConvertTo(TPicPixelFormat::pf24Bgr);
  return *copy;
}

const TPicBitmap& AsOneBit(const TPicBitmap& picture, std::unique_ptr<TPicBitmap>& copy,
                           TPicRGB& colour0, TPicRGB& colour1) {
  const TPicRGB black{0, 0, 0}, white{255, 255, 255};
  colour0 = black;
  colour1 = white;
  if (picture.PixelFormat() == TPicPixelFormat::pf1Bit) return picture;
  TPicRGB c0, c1;
  // A picture with exactly two colours keeps them. Any other falls back to the plain one-bit
  // conversion with black and white.
  copy = ToTwoColourBitmap(picture, c0, c1);
  if (copy) {
    colour0 = c0;
    colour1 = c1;
  } else {
    copy = std::make_unique<TPicBitmap>(picture);
    copy->ConvertTo(TPicPixelFormat::pf1Bit);
  }
  return *copy;
}

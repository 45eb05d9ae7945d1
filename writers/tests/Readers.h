// Independent readers of written files: ImageMagick, Pillow and netpbm, each handing back the
// pixels as red, green, blue, alpha bytes, top row first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/picture/PicBitmap.h"
#include "writers/tests/TestFiles.h"

namespace readers {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  int width = 0;
  int height = 0;
  std::string mode;  // Pillow's mode, empty for the other readers
  Bytes pixels;
  // Red, green, blue, alpha of pixel (x, y).
  std::uint32_t At(int x, int y) const {
    const std::uint8_t* p = &pixels.at(4 * (static_cast<std::size_t>(y) * width + x));
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
};

inline std::uint32_t Pack(pic::TPicRGB c, std::uint8_t alpha = 255) {
  return static_cast<std::uint32_t>(c.r) << 24 | c.g << 16 | c.b << 8 | alpha;
}

inline std::string Store(const testfiles::TempDir& dir, const std::string& name,
                         const Bytes& data) {
  std::string path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

// ImageMagick; `format` prefixes the name where the extension does not tell it ("tga:").
inline Rgba Magick(const Bytes& data, const std::string& ext, const std::string& format = "") {
  testfiles::TempDir dir;
  std::string path = format + "'" + Store(dir, "a" + ext, data) + "'";
  Rgba img;
  std::string size = testfiles::Run("identify -format '%w %h\\n' " + path + " | head -n 1");
  std::sscanf(size.c_str(), "%d %d", &img.width, &img.height);
  std::string raw = testfiles::Run("/usr/bin/convert " + path + "[0] -depth 8 rgba:-");
  img.pixels.assign(raw.begin(), raw.end());
  return img;
}

// Pillow: the mode it opens the file in, and the pixels converted to RGBA.
inline Rgba Pillow(const Bytes& data, const std::string& ext) {
  testfiles::TempDir dir;
  std::string path = Store(dir, "a" + ext, data);
  std::string out = testfiles::Run(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
      "im.load(); sys.stdout.write('%d %d %s\\n' % (im.size[0], im.size[1], im.mode)); "
      "sys.stdout.flush(); sys.stdout.buffer.write(im.convert('RGBA').tobytes())\" '" +
      path + "'");
  Rgba img;
  std::size_t eol = out.find('\n');
  char mode[16] = {};
  std::sscanf(out.substr(0, eol).c_str(), "%d %d %15s", &img.width, &img.height, mode);
  img.mode = mode;
  img.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(eol) + 1, out.end());
  return img;
}

// A netpbm converter to PNM (for example "pcxtoppm"), 8-bit samples.
inline Rgba Netpbm(const Bytes& data, const std::string& ext, const std::string& converter) {
  testfiles::TempDir dir;
  std::string path = Store(dir, "a" + ext, data);
  testfiles::Rgb rgb =
      testfiles::ParsePnm(testfiles::Run(converter + " '" + path + "' 2>/dev/null"));
  Rgba img;
  img.width = rgb.width;
  img.height = rgb.height;
  for (std::size_t i = 0; i < rgb.pixels.size(); i += 3)
    img.pixels.insert(img.pixels.end(), {rgb.pixels[i], rgb.pixels[i + 1], rgb.pixels[i + 2], 255});
  return img;
}

// The picture as the readers should see it: every pixel opaque unless alpha says otherwise.
inline Rgba Expected(const pic::TPicBitmap& picture, const pic::TPicBitmap* alpha = nullptr) {
  Rgba img;
  img.width = picture.Width();
  img.height = picture.Height();
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      pic::TPicRGB c = picture.Pixel(x, y);
      img.pixels.insert(
          img.pixels.end(),
          {c.r, c.g, c.b, alpha != nullptr ? alpha->ScanLine(y)[x] : std::uint8_t{255}});
    }
  return img;
}

// The first pixel where two pictures differ, as text, or empty when they are equal.
inline std::string Difference(const Rgba& got, const Rgba& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " not " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  if (got.pixels.size() != want.pixels.size())
    return "pixel bytes " + std::to_string(got.pixels.size());
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      if (got.At(x, y) != want.At(x, y)) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) is %08X, not %08X", x, y, got.At(x, y),
                      want.At(x, y));
        return text;
      }
  return {};
}

// An 8-bit mask of opaque, partly and fully transparent pixels in a pattern; alpha receives the
// same values as an alpha plane.
inline pic::TPicMask PatternMask(int width, int height, pic::TPicBitmap& alpha) {
  alpha.Allocate(width, height, pic::TPicPixelFormat::pf8Gray);
  pic::TPicMask mask;
  mask.Allocate(width, height, 8);
  const std::uint8_t values[] = {0, 100, 255, 255};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      mask.ScanLine(y)[x] = alpha.ScanLine(y)[x] = values[(x + 2 * y) % 4];
  mask.SetFull(false);
  return mask;
}

// Little-endian fields of a file.
inline int U16(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}
inline std::uint32_t U32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// A 24-bit picture of at most `colours` colours in blocks and single pixels, so that runs and
// literal stretches both occur; colours differ in every channel.
inline pic::TPicBitmap Blocks(int width, int height, int colours) {
  pic::TPicBitmap b(width, height, pic::TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int i = ((x < width / 2 ? x / 5 : x) * 7 + y / 3) % colours;
      b.SetPixel(x, y,
                 {static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i * 11 % 256),
                  static_cast<std::uint8_t>(255 - i * 13 % 256)});
    }
  return b;
}

}  // namespace readers

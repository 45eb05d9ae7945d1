// Test helpers: running the independent readers, PNM parsing.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/picture/PicBitmap.h"
#include "tests/TempDir.h"

namespace testfiles {

inline std::vector<std::uint8_t> ReadFile(const std::string& name) {
  // A file that cannot be opened leaves the stream failed, and the iterators then give an empty
  // vector.
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Standard output of a shell command; throws when it fails.
inline std::string Run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen " + command);
  std::string out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // pclose returns the command's exit status. Any nonzero status throws after all output has been
  // read, and for a pipeline that is the status of its last command.
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // red, green, blue, top row first
  pic::TPicRGB At(int x, int y) const {
    const std::uint8_t* p = &pixels[3 * (static_cast<std::size_t>(y) * width + x)];
    // TPicRGB lists blue first, so the stored red, green and blue are reversed.
    return {p[2], p[1], p[0]};
  }
};

// P4, P5 or P6 with a maxval of 255 (P4: 1 is black).
inline Rgb ParsePnm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int maxval = 1;
  Rgb img;
  in >> magic >> img.width >> img.height;
  if (magic != "P4") in >> maxval;
  // Consumes the single whitespace byte that ends the header, so the binary data starts at the
  // next byte.
  in.get();
  std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  img.pixels.resize(3 * n);
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t r, g, b;
    if (magic == "P6") {
      r = rest.at(3 * i), g = rest.at(3 * i + 1), b = rest.at(3 * i + 2);
    } else if (magic == "P5") {
      r = g = b = rest.at(i);
    } else {
      int x = static_cast<int>(i % img.width), y = static_cast<int>(i / img.width);
      // P4 rows are padded to whole bytes, with the first pixel in the top bit. A 10-pixel row
      // takes 2 bytes, and pixel 9 is bit 6 of the second byte.
      std::size_t row = (img.width + 7) / 8;
      bool black = (rest.at(y * row + x / 8) >> (7 - x % 8)) & 1;
      r = g = b = black ? 0 : 255;
    }
    img.pixels[3 * i] = r;
    img.pixels[3 * i + 1] = g;
    img.pixels[3 * i + 2] = b;
  }
  return img;
}

// A 24-bit picture whose colours change smoothly, with a few sharp edges.
inline pic::TPicBitmap Gradient(int width, int height) {
  pic::TPicBitmap b(width, height, pic::TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y,
                 {static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1)),
                  static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1)),
                  static_cast<std::uint8_t>(x < width / 2 ? 40 : 200)});
  return b;
}

}  // namespace testfiles

// Helpers shared by the GIF writer's tests: frames built by hand, files written to bytes, and
// an independent reader (Pillow) that decodes and composites the frames of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gifwriter/GifAnimation.h"
#include "tests/TempDir.h"

namespace giftest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes SaveBytes(TGIFImage& image) {
  std::ostringstream out;
  image.SaveToStream(out);
  return ToBytes(out.str());
}

template <class Item>
Bytes ItemBytes(Item& item) {
  std::ostringstream out;
  item.SaveToStream(out);
  return ToBytes(out.str());
}

// A frame of the image with the given bounds, local colours and pixels (row after row).
inline TGIFSubImage* AddRawFrame(TGIFImage& image, int left, int top, int width, int height,
                                 const std::vector<vcl::TColor>& colors, const Bytes& pixels) {
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->SetFrameRect(left, top, width, height);
  for (vcl::TColor c : colors) frame->ColorMap().AppendColor(c);
  if (!pixels.empty()) std::copy(pixels.begin(), pixels.end(), frame->PixelData());
  TGIFSubImage* result = frame.get();
  image.AddFrame(std::move(frame));
  return result;
}

inline TGIFGraphicControlExtension* AddControl(TGIFSubImage* frame, std::uint16_t delay) {
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
  gce->SetFrameDelay(delay);
  TGIFGraphicControlExtension* result = gce.get();
  frame->Extensions().AddItem(std::move(gce));
  return result;
}

inline TGIFAppExtNSLoop* AddLoop(TGIFSubImage* frame) {
  auto loop = std::make_unique<TGIFAppExtNSLoop>(frame);
  TGIFAppExtNSLoop* result = loop.get();
  frame->Extensions().AddItem(std::move(loop));
  return result;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Frames as a viewer shows them: every frame composited onto the ones before, as RGB.
struct Decoded {
  int Width = 0, Height = 0;
  std::vector<Bytes> Frames;  // width x height x 3 each
};

// Decodes a GIF file with Pillow. Pillow holds the first frame's transparent pixels as
// transparent; they are shown as black, as on a black background.
inline Decoded DecodeWithPillow(const Bytes& gif, const std::string& name) {
  const testfiles::TempDir dir("gifwriter_");
  const std::string in = dir / (name + ".gif"), out = dir / (name + ".rgb");
  WriteFile(in, gif);
  std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "out = open(sys.argv[2], 'wb')\n"
      "n = getattr(im, 'n_frames', 1)\n"
      "out.write(b'%d %d %d\\n' % (im.size[0], im.size[1], n))\n"
      "for i in range(n):\n"
      "    im.seek(i)\n"
      "    f = im.convert('RGBA')\n"
      "    bg = Image.new('RGBA', f.size, (0, 0, 0, 255))\n"
      "    bg.alpha_composite(f)\n"
      "    out.write(bg.convert('RGB').tobytes())\n";
  const std::string scriptPath = dir / "decode.py";
  WriteFile(scriptPath, ToBytes(script));
  const std::string command = "/usr/bin/python3 '" + scriptPath + "' '" + in + "' '" + out + "'";
  Decoded d;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "Pillow could not decode " << in;
    return d;
  }
  Bytes raw = ReadFile(out);
  std::size_t eol = std::find(raw.begin(), raw.end(), '\n') - raw.begin();
  int n = 0;
  std::sscanf(std::string(raw.begin(), raw.begin() + eol).c_str(), "%d %d %d", &d.Width, &d.Height,
              &n);
  std::size_t size = static_cast<std::size_t>(d.Width) * d.Height * 3;
  for (int i = 0; i < n; ++i) {
    auto at = raw.begin() + eol + 1 + i * size;
    d.Frames.emplace_back(at, at + size);
  }
  return d;
}

}  // namespace giftest

// Decodes a file's first picture and writes its copy at a depth to standard output, rows without
// their padding. Tests run it in fresh processes whose memory starts out differently.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder/FFDecode.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE BITS\n", argv[0]);
    return 2;
  }
  TFFDecoder decoder;
  vcl::TBitmap bitmap;
  if (!decoder.LoadCodecLibs("") || !decoder.OpenFile(argv[1]) || !decoder.Decode()) {
    std::fprintf(stderr, "%s\n", decoder.LastMessage().c_str());
    return 1;
  }
  decoder.SetBitsPixel(std::atoi(argv[2]));
  if (!decoder.CopyFrameToBitmap(bitmap)) {
    std::fprintf(stderr, "%s\n", decoder.LastMessage().c_str());
    return 1;
  }
  const std::size_t rowBytes =
      (static_cast<std::size_t>(bitmap.Width()) * bitmap.BitsPerPixel() + 7) / 8;
  for (int y = 0; y < bitmap.Height(); ++y) std::fwrite(bitmap.ScanLine(y), 1, rowBytes, stdout);
  return 0;
}

// Opens a file, seeks to a time and decodes toward pictures at a rate from there, as a run does,
// writing each picture's copy at 32 bits to standard output, rows without their padding. Standard
// error tells what stopped it: "seek failed", "decode failed", else "done", with the decoder's
// read failure code, whether it ran short of memory and its last message. Tests run it in
// processes whose reads of the file fail.
//   decode_at_times FILE             opens only
//   decode_at_times FILE START COUNT PER_SECOND
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"

namespace {

int Tell(const char* what, const TFFDecoder& decoder, int pictures) {
  const std::string& message = decoder.LastMessage();
  const std::string shortage = AVErrorMessage("", AVERROR(ENOMEM));
  const bool short_ =
      message.size() >= shortage.size() &&
      message.compare(message.size() - shortage.size(), shortage.size(), shortage) == 0;
  std::fprintf(stderr, "%s after %d pictures; read failure %d; short of memory %d; %s\n", what,
               pictures, decoder.ReadFailure(), short_ ? 1 : 0, message.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: %s FILE [START COUNT PER_SECOND]\n", argv[0]);
    return 2;
  }
  TFFDecoder decoder;
  decoder.SetCodecThreads(1);  // the same reads on any machine
  if (!decoder.LoadCodecLibs("") || !decoder.OpenFile(argv[1])) {
    std::fprintf(stderr, "not opened: %s\n", decoder.LastMessage().c_str());
    return 1;
  }
  if (argc == 2) return 0;
  const std::int64_t start = std::llround(std::atof(argv[2]) * 1e6);
  const int count = std::atoi(argv[3]);
  const double perSecond = std::atof(argv[4]);
  decoder.SetBitsPixel(32);
  if (!decoder.Seek(0, start)) return Tell("seek failed", decoder, 0);
  for (int i = 0; i < count; ++i) {
    const std::int64_t t = start + std::llround(i * 1e6 / perSecond);
    while (!decoder.PictureReady() || decoder.FramePTS() < t)
      if (!decoder.DecodeToward(t)) return Tell("decode failed", decoder, i);
    vcl::TBitmap bitmap;
    if (!decoder.CopyFrameToBitmap(bitmap)) return Tell("copy failed", decoder, i);
    for (int y = 0; y < bitmap.Height(); ++y)
      std::fwrite(bitmap.ScanLine(y), 1, static_cast<std::size_t>(bitmap.Width()) * 4, stdout);
  }
  return Tell("done", decoder, count);
}

// Decoding speed: every picture of a 1920x1080 H.264 clip decoded and converted to a 32-bit
// bitmap, beside the ffmpeg tool converting the same clip to 32-bit BGRA and throwing it away.
// Usage: decoder_bench [work folder]; the clip is made there by the ffmpeg tool on first use.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "decoder/FFDecode.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Pictures per second of the decoder, or 0 on failure.
double DecoderRate(const std::string& clip, int& pictures) {
  TFFDecoder decoder;
  if (!decoder.OpenFile(clip)) {
    std::fprintf(stderr, "%s\n", decoder.LastMessage().c_str());
    return 0;
  }
  decoder.SetBitsPixel(32);
  vcl::TBitmap bitmap;
  pictures = 0;
  auto start = Clock::now();
  while (decoder.Decode()) {
    if (!decoder.CopyFrameToBitmap(bitmap)) return 0;
    ++pictures;
  }
  return pictures / Seconds(start);
}

double FfmpegRate(const std::string& clip, int pictures) {
  auto start = Clock::now();
  if (!Shell("ffmpeg -nostdin -v error -i '" + clip + "' -f rawvideo -pix_fmt bgra -y /dev/null"))
    return 0;
  return pictures / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  std::string clip = folder + "/stillex_bench_1080p.mp4";
  if (!std::filesystem::exists(clip) &&
      !Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 "
             "-c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
             clip + "'")) {
    std::fprintf(stderr, "could not make the clip with the ffmpeg tool\n");
    return 1;
  }
  TFFDecoder loader;
  if (!loader.LoadCodecLibs("")) {
    std::fprintf(stderr, "%s\n", loader.LastMessage().c_str());
    return 1;
  }
  // Best of three runs each, alternating, so both see the same warm caches.
  double ours = 0, theirs = 0;
  int pictures = 0;
  for (int run = 0; run < 3; ++run) {
    ours = std::max(ours, DecoderRate(clip, pictures));
    theirs = std::max(theirs, FfmpegRate(clip, pictures));
  }
  if (ours <= 0 || theirs <= 0) return 1;
  std::printf("clip: %s, %d pictures of 1920x1080\n", clip.c_str(), pictures);
  std::printf("Stillex decoder + 32-bit bitmap: %8.1f pictures/s\n", ours);
  std::printf("ffmpeg -pix_fmt bgra to /dev/null: %8.1f pictures/s\n", theirs);
  std::printf("ratio: %.2f (target at least 0.90)\n", ours / theirs);
  return 0;
}

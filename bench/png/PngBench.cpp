// Saves a 1920x1080 picture as a 256-colour PNG the way the serial run does (8 bits, one sample:
// NeuQuant palette, filter none, compression 5) through the picture IO object, and, as context,
// has libpng write the same indices with the same palette and settings in this process; prints
// the medians, spreads and ratio of alternating rounds, for a frame of the run benchmark's clip
// and for a noisy shading whose colours rarely repeat.
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/jpeg/BenchFrame.h"
#include "writers/PicQuantizer.h"
#include "writers/PictureIO.h"

using namespace benchframe;

namespace {

constexpr int kRounds = 7;

struct Indexed {
  std::vector<png_color> palette;
  std::vector<std::uint8_t> indices;  // one byte a pixel, top row first
};

// What the library writes: the writer's palette and indices, made outside the clock.
Indexed IndexedCopy(const pic::TPicBitmap& picture) {
  std::vector<pic::TPicRGB> colours(256);
  TPicQuantizer quantizer(picture, colours.data(), 256);
  Indexed out;
  for (const pic::TPicRGB& c : colours) out.palette.push_back({c.r, c.g, c.b});
  out.indices.resize(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      out.indices[static_cast<std::size_t>(y) * kWidth + x] =
          static_cast<std::uint8_t>(quantizer.ColorToIndex(picture.Pixel(x, y)));
  return out;
}

void WriteWithLibpng(const Indexed& image, const std::string& name) {
  FILE* file = std::fopen(name.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_color_16 background{};
  png_set_bKGD(png, info, &background);
  png_set_compression_level(png, 5);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y)
    png_write_row(png, image.indices.data() + static_cast<std::size_t>(y) * kWidth);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A frame of the clip the run benchmark uses (ffmpeg's testsrc2 through H.264), made by the
// ffmpeg CLI; false when it is not there.
bool LoadClipFrame(const std::filesystem::path& dir, pic::TPicBitmap& picture) {
  std::string ppm = (dir / "clip.ppm").string();
  std::string make =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25"
      " -frames:v 1 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
      (dir / "clip.mp4").string() + "' && ffmpeg -nostdin -loglevel error -y -i '" +
      (dir / "clip.mp4").string() + "' -frames:v 1 '" + ppm + "'";
  if (std::system(make.c_str()) != 0) return false;
  FILE* file = std::fopen(ppm.c_str(), "rb");
  int w = 0, h = 0, maxval = 0;
  if (file == nullptr || std::fscanf(file, "P6 %d %d %d", &w, &h, &maxval) != 3 || w != kWidth ||
      h != kHeight) {
    if (file != nullptr) std::fclose(file);
    return false;
  }
  std::fgetc(file);
  picture.Allocate(w, h, pic::TPicPixelFormat::pf24Bgr);
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (std::fread(row.data(), 1, row.size(), file) != row.size()) break;
    std::uint8_t* out = picture.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  std::fclose(file);
  return true;
}

void Compare(const char* title, TPictureIO& io, const std::filesystem::path& dir) {
  std::string ours = (dir / "stillex.png").string();
  std::string library = (dir / "libpng.png").string();
  io.Params.BitsPerSample = 8;
  io.Params.SamplesPerPixel = 1;
  const Indexed image = IndexedCopy(*io.PicBitmap());
  Side stillex, direct;
  for (int i = 0; i < kRounds; ++i) {
    auto save = [&] { stillex.Run([&] { io.SavePngFile(ours); }); };
    auto lib = [&] { direct.Run([&] { WriteWithLibpng(image, library); }); };
    bench::Alternate(i, save, lib);
  }
  std::printf("%s: 1920x1080, 256-colour PNG, %d alternating rounds\n", title, kRounds);
  stillex.Print("  Stillex SavePngFile");
  direct.Print("  libpng alone, same indices");
  PrintRatio("  ratio Stillex / libpng alone", stillex, direct);
  std::printf("  files: %ju and %ju bytes\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(ours)),
              static_cast<std::uintmax_t>(std::filesystem::file_size(library)));
}

}  // namespace

int main() {
  auto dir =
      std::filesystem::temp_directory_path() / ("stillex-png-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TPictureIO io;
  if (LoadClipFrame(dir, *io.PicBitmap()))
    Compare("run's clip frame (testsrc2, H.264)", io, dir);
  else
    std::printf("no ffmpeg CLI: the clip frame is left out\n");
  FillFrame(*io.PicBitmap());
  Compare("shading with per-pixel noise (few repeated colours)", io, dir);
  std::filesystem::remove_all(dir);
  return 0;
}

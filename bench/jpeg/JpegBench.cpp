// Saves a 1920x1080 24-bit picture as JPEG at quality 80 through the picture IO object and has
// libjpeg-turbo's cjpeg compress the same pixels at -quality 80; prints the median time of each
// and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "writers/PictureIO.h"

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuns = 15;

// Smooth shading with fine noise, closer to a video frame than a flat test card.
void FillFrame(pic::TPicBitmap& picture) {
  picture.Allocate(kWidth, kHeight, pic::TPicPixelFormat::pf24Bgr);
  unsigned seed = 2024;
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int noise = static_cast<int>(seed >> 28) - 8;
      row[3 * x] = static_cast<std::uint8_t>(std::clamp((x * 255) / kWidth + noise, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(((x + y) * 3) % 256 + noise, 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp((y * 255) / kHeight + noise, 0, 255));
    }
  }
}

void WritePpm(const pic::TPicBitmap& picture, const std::string& name) {
  std::ofstream out(name, std::ios::binary);
  out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::vector<char> row(3 * kWidth);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* p = picture.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = static_cast<char>(p[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(p[3 * x]);
    }
    out.write(row.data(), row.size());
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double RunCjpeg(const std::string& in, const std::string& out) {
  const char* argv[] = {"cjpeg", "-quality", "80", "-outfile", out.c_str(), in.c_str(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot start cjpeg (libjpeg-turbo-progs)\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cjpeg failed\n");
    std::exit(1);
  }
  return Seconds(elapsed);
}

// The library alone, in this process: what the writer adds shows against this.
double RunLibrary(const pic::TPicBitmap& picture, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  FILE* file = std::fopen(out.c_str(), "wb");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 80, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.ScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
  return Seconds(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto dir =
      std::filesystem::temp_directory_path() / ("stillex-jpeg-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string ppm = (dir / "frame.ppm").string();
  std::string ours = (dir / "stillex.jpg").string();
  std::string theirs = (dir / "cjpeg.jpg").string();
  std::string library = (dir / "library.jpg").string();

  TPictureIO io;
  FillFrame(*io.PicBitmap());
  io.Params.JpegQuality = 80;
  WritePpm(*io.PicBitmap(), ppm);

  std::vector<double> stillex, cjpeg, direct;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    io.SaveJpegFile(ours);
    stillex.push_back(Seconds(std::chrono::steady_clock::now() - start));
    cjpeg.push_back(RunCjpeg(ppm, theirs));
    direct.push_back(RunLibrary(*io.PicBitmap(), library));
  }
  double a = Median(stillex), b = Median(cjpeg);
  std::printf("1920x1080 24-bit, quality 80, median of %d runs\n", kRuns);
  std::printf("Stillex SaveJpegFile : %8.2f ms  (%ju bytes)\n", a * 1000,
              static_cast<std::uintmax_t>(std::filesystem::file_size(ours)));
  std::printf("cjpeg -quality 80    : %8.2f ms  (%ju bytes)\n", b * 1000,
              static_cast<std::uintmax_t>(std::filesystem::file_size(theirs)));
  std::printf("ratio Stillex / cjpeg: %8.3f  (target <= 1.1)\n", a / b);
  // cjpeg's time includes starting the program and reading the PPM file.
  std::printf("libjpeg-turbo alone  : %8.2f ms  (same pixels in this process; Stillex / it %.3f)\n",
              Median(direct) * 1000, a / Median(direct));
  std::filesystem::remove_all(dir);
  return 0;
}

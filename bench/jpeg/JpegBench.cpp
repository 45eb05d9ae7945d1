// Saves a 1920x1080 24-bit picture as JPEG at quality 80 through the picture IO object, beside
// libjpeg-turbo called in this process on the same pixels with the same settings (quality
// tables, JFIF density, no other markers) writing the same bytes to a file; cjpeg, which also
// starts a program and reads a PPM file, is context. Prints the medians, spreads and ratios of
// alternating rounds.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/jpeg/BenchFrame.h"
#include "writers/PictureIO.h"
#include "writers/tests/TestFiles.h"

extern char** environ;

using namespace benchframe;

namespace {

constexpr int kRounds = 21;
constexpr int kQuality = 80;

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
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

void RunCjpeg(const std::string& in, const std::string& out) {
  const char* argv[] = {"cjpeg", "-quality", "80", "-outfile", out.c_str(), in.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot start cjpeg (libjpeg-turbo-progs)\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cjpeg failed\n");
    std::exit(1);
  }
}

// libjpeg-turbo on the picture's rows as they are, with what the writer sets: the quality, and
// the picture's 300 dots per inch in the JFIF marker.
void RunLibrary(const pic::TPicBitmap& picture, const std::string& out) {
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
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  cinfo.density_unit = 1;
  cinfo.X_density = cinfo.Y_density = DefaultDpi;
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(picture.ScanLine(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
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
  io.Params.JpegQuality = kQuality;
  WritePpm(*io.PicBitmap(), ppm);

  Side stillex, direct, cjpeg;
  for (int i = 0; i < kRounds; ++i) {
    // Each side writes a new file, as the run does: replacing one costs more on ext4, which
    // starts writing a file renamed over another at once (and truncating one as soon).
    auto save = [&] {
      std::filesystem::remove(ours);
      stillex.Run([&] { io.SaveJpegFile(ours); });
    };
    auto lib = [&] {
      std::filesystem::remove(library);
      direct.Run([&] { RunLibrary(*io.PicBitmap(), library); });
    };
    bench::Alternate(i, save, lib);
    cjpeg.wall.push_back(Time([&] { RunCjpeg(ppm, theirs); }));
  }
  bool same = testfiles::ReadFile(ours) == testfiles::ReadFile(library);
  std::printf("1920x1080 24-bit, quality %d, %d rounds, Stillex and libjpeg-turbo alternating\n",
              kQuality, kRounds);
  stillex.Print("Stillex SaveJpegFile");
  direct.Print("libjpeg-turbo in this process");
  PrintRatio("ratio Stillex / libjpeg-turbo", stillex, direct);
  std::printf("files: %s bytes\n", same ? "the same" : "DIFFERENT");
  // cjpeg also starts a program and reads the PPM file; its file carries no density.
  PrintSide("context: cjpeg -quality 80, wall", cjpeg.wall);
  std::filesystem::remove_all(dir);
  return same ? 0 : 1;
}

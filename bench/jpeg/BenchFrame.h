// The picture the writer benchmarks save, and their clock and summary helpers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

#include "bench/common/BenchProcess.h"
#include "platform/picture/PicBitmap.h"

namespace benchframe {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Smooth shading with fine noise, closer to a video frame than a flat test card.
inline void FillFrame(pic::TPicBitmap& picture) {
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

// Seconds the call takes.
template <class F>
double Time(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using bench::Median;

// "median ms (min..max)" of the rounds.
inline void PrintSide(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-44s median %8.2f ms  (%.2f .. %.2f)\n", name, v[v.size() / 2] * 1000,
              v.front() * 1000, v.back() * 1000);
}

// Wall time and the process's processor time (user and system, so the file's system calls
// count) of each round of one side. On a busy machine the processor time is the steadier.
struct Side {
  std::vector<double> wall, cpu;

  template <class F>
  void Run(F&& f) {
    double cpuStart = CpuSeconds();
    wall.push_back(Time(f));
    cpu.push_back(CpuSeconds() - cpuStart);
  }
  void Print(const char* name) const {
    std::string label = name;
    PrintSide((label + ", wall").c_str(), wall);
    PrintSide((label + ", processor").c_str(), cpu);
  }
  static double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

// The two sides' medians compared, wall and processor time.
inline void PrintRatio(const char* name, const Side& a, const Side& b) {
  std::printf("%s: wall %.3f, processor %.3f\n", name, Median(a.wall) / Median(b.wall),
              Median(a.cpu) / Median(b.cpu));
}

}  // namespace benchframe

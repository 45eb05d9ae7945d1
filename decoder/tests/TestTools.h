// Helpers of the decoder's tests: fixture paths and the ffmpeg tools as oracles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "decoder/FFDecode.h"
#include "platform/os/Launch.h"

inline std::string Fixture(const std::string& name) {
  return std::string(STILLEX_FIXTURE_DIR) + "/" + name;
}

inline std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// Standard output of a shell command, bytes as they come.
inline std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
  }
  return output;
}

// A private folder of the test's own, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder() : path_(os::MakePrivateTempFolder("stillex-decoder-")) {
    if (path_.empty()) throw std::runtime_error("no temporary folder");
  }
  ~TTempFolder() { std::filesystem::remove_all(path_); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  // The path of a name in the folder.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;  // with a trailing "/"
};

// Makes a file with the ffmpeg tool: the arguments before the output name.
inline bool MakeClip(const std::string& file, const std::string& arguments) {
  RunCommand("ffmpeg -nostdin -v error -y " + arguments + " " + Quote(file));
  return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0;
}

// The picture bytes of a bitmap, rows without their padding.
inline std::string PictureBytes(const vcl::TBitmap& bitmap) {
  std::size_t rowBytes = (static_cast<std::size_t>(bitmap.Width()) * bitmap.BitsPerPixel() + 7) / 8;
  std::string bytes;
  for (int y = 0; y < bitmap.Height(); ++y)
    bytes.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), rowBytes);
  return bytes;
}

// The first pictures of a file as the ffmpeg tool turns and converts them by default; extra
// filters go before the conversion.
inline std::string FfmpegFirstPicture(const std::string& file, const char* pixelFormat,
                                      const std::string& filters = "", int count = 1) {
  return RunCommand("ffmpeg -nostdin -v error -i " + Quote(file) +
                    (filters.empty() ? "" : " -vf " + filters) + " -frames:v " +
                    std::to_string(count) + " -f rawvideo -pix_fmt " + pixelFormat + " -");
}

// "key=value" lines of ffprobe; the first value of each key wins.
inline std::map<std::string, std::string> Probe(const std::string& arguments,
                                                const std::string& file) {
  std::map<std::string, std::string> values;
  std::istringstream lines(
      RunCommand("ffprobe -v error " + arguments + " -of default=nw=1 " + Quote(file)));
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos)
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return values;
}

// Seconds as ffprobe prints them, in microseconds; -1 for "N/A".
inline std::int64_t Microseconds(const std::string& seconds) {
  if (seconds.empty() || seconds == "N/A") return -1;
  return static_cast<std::int64_t>(std::llround(std::stod(seconds) * 1e6));
}

// Every test process loads the codec libraries from the system once.
inline void LoadSystemCodecLibs() {
  static bool loaded = [] {
    TFFDecoder decoder;
    return decoder.LoadCodecLibs("");
  }();
  (void)loaded;
}

// A decoder over the system's codec libraries.
class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadSystemCodecLibs(); }
  TFFDecoder decoder;
};

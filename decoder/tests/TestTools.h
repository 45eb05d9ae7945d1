// Helpers of the decoder's tests: fixture paths and the ffmpeg tools as oracles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "decoder/FFDecode.h"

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

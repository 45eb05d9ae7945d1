// The FFmpeg libraries the program loads from its "LibAV" folder, in loading order (each after
// the ones it needs), with the major version whose interface the decoder binds. The installer
// carries the same files, and its build reads this table as well.
#pragma once

#include <string>

// The folder beside the program that holds them.
inline constexpr char CodecFolder[] = "LibAV";

struct TCodecLibrary {
  const char* baseName;
  int major;

  std::string FileName() const { return std::string(baseName) + ".so." + std::to_string(major); }
};

inline constexpr TCodecLibrary CodecLibraries[] = {
    {"libavutil", 57},
    {"libswresample", 4},
    {"libavcodec", 59},
    {"libavformat", 59},
    {"libswscale", 6},
};

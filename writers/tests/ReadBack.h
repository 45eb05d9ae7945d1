// Reading written pictures back with the independent readers (Pillow through read_picture.py),
// and what the writer tests share.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "writers/PicWriter.h"
#include "writers/tests/TestFiles.h"

namespace readback {

inline std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::string mode;
  int transparency = -1;
  std::vector<std::uint8_t> indices;  // palette pictures only
  std::vector<std::uint8_t> rgba;     // red, green, blue, alpha, top row first

  const std::uint8_t* At(int x, int y) const {
    return &rgba[4 * (static_cast<std::size_t>(y) * width + x)];
  }
  int Index(int x, int y) const { return indices.at(static_cast<std::size_t>(y) * width + x); }
};

// The picture in the file as Pillow reads it; `extra` picks an icon's image ("W H [BITS]").
inline Picture ReadWithPillow(const std::string& file, const std::string& extra = "") {
  std::istringstream out(testfiles::Run("/usr/bin/python3 " STILLEX_SOURCE_DIR
                                        "/writers/tests/read_picture.py " +
                                        Quote(file) + " " + extra));
  Picture p;
  std::string indices, rgba;
  out >> p.width >> p.height >> p.mode >> p.transparency >> indices >> rgba;
  if (indices != "-") p.indices = FromHex(indices);
  p.rgba = FromHex(rgba);
  return p;
}

// The bytes as a file in the folder; returns its name.
inline std::string WriteBytes(const testfiles::TempDir& dir, const std::vector<std::uint8_t>& bytes,
                              const std::string& name) {
  std::string file = dir / name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return file;
}

// A progress record that keeps every percentage reported; stop(per, reports so far) sets the
// abort flag when it answers true.
class Reports {
 public:
  explicit Reports(std::function<bool(int, std::size_t)> stop = nullptr) {
    progress.Aborting = &aborting;
    progress.OnProgress = [this, stop](vcl::TObject*, int p) {
      per.push_back(p);
      if (stop && stop(p, per.size())) aborting = true;
    };
  }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;

  bool aborting = false;
  std::vector<int> per;
  TPicWriterProgress progress;
};

}  // namespace readback

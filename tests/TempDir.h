// A private folder for one test: unique to the process and the moment (mkdtemp), by default under
// $TMPDIR or /tmp, and removed with everything in it when the test is done with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace testfiles {

class TempDir {
 public:
  // The prefix starts the folder's name; a name outside 7-bit ASCII is as good as any. Another
  // parent folder serves where /tmp will not do.
  explicit TempDir(const std::string& prefix = "stillex-",
                   const std::filesystem::path& in = std::filesystem::temp_directory_path()) {
    std::string pattern = (in / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;  // a destructor must not throw; what is left is the test's fault
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }
  // Names of the entries in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testfiles

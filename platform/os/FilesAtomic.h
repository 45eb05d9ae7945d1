// Saving a file so that a failed save leaves the old one whole: the new content goes into a
// hidden temporary file beside the target, which is renamed over it once complete.
#pragma once

#include <string>

namespace os {

// Where a save to `name` lands. A symbolic link is followed to the name it holds, also when
// that file does not exist yet, so the link stays a link and the save goes where it points.
std::string SaveTarget(const std::string& name);

class TAtomicFile {
 public:
  TAtomicFile() = default;
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;
  // Drops the temporary file unless committed.
  ~TAtomicFile();

  // Creates the temporary file for `name`; returns 0 or errno. An existing target must be a
  // file the user may write; the new one gets its permissions, or the usual ones of a new file.
  int Open(const std::string& name);
  // The temporary file's descriptor, -1 when none is open.
  int Handle() const { return handle_; }
  // Closes the temporary file and renames it over the target; returns 0 or errno (the
  // temporary file is removed then). A non-zero `writeError` fails the commit with that code.
  int Commit(int writeError = 0);
  // Closes and removes the temporary file now.
  void Discard();

 private:
  int handle_ = -1;
  std::string temp_;
  std::string target_;
};

}  // namespace os

#include "platform/os/FilesAtomic.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace os {

namespace {

std::string FolderOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

}  // namespace

std::string SaveTarget(const std::string& name) {
  std::string target = name;
  // As many hops as the kernel allows before ELOOP; a loop then saves onto the last name seen,
  // which the rename reports.
  for (int hop = 0; hop < 40; ++hop) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) break;
    std::string link(buffer, static_cast<std::size_t>(n));
    // A relative link counts from the folder that holds it.
    target = link.front() == '/' ? link : FolderOf(target) + "/" + link;
  }
  return target;
}

TAtomicFile::~TAtomicFile() {
  Discard();
}

int TAtomicFile::Open(const std::string& name) {
  Discard();
  std::string target = SaveTarget(name);
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (::access(target.c_str(), W_OK) != 0) return errno;
  }
  std::string base = target.substr(target.rfind('/') + 1);
  // Hidden, beside the target, and short enough for any name the target could have. Made with
  // the usual mode of a new file, which the kernel narrows by the umask and the folder's default
  // permissions, as it would the file itself.
  static std::atomic<unsigned> counter{0};
  std::string prefix =
      FolderOf(target) + "/." + base.substr(0, 200) + "." + std::to_string(::getpid()) + ".";
  int handle = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && handle < 0; ++attempt) {
    temp = prefix + std::to_string(counter++);
    handle = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle < 0 && errno != EEXIST) return errno;
  }
  if (handle < 0) return EEXIST;
  if (exists) {
    ::fchmod(handle, st.st_mode & 07777);
    // Keep the owner and group where the rules allow it; otherwise the file is the saver's own,
    // as any new file would be.
    [[maybe_unused]] int kept = ::fchown(handle, st.st_uid, st.st_gid);
  }
  handle_ = handle;
  temp_ = temp;
  target_ = target;
  return 0;
}

int TAtomicFile::Commit(int writeError) {
  if (temp_.empty()) return EBADF;
  int error = writeError;
  int handle = handle_;
  handle_ = -1;
  if (::close(handle) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp_.c_str());
  temp_.clear();
  return error;
}

void TAtomicFile::Discard() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace os

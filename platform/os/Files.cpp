#include "platform/os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>
#include <utility>
#include <vector>

namespace os {

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + '/';
}

std::string ExtractFilePath(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool FileExists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::int64_t FileSize(const std::string& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  return info.st_size;
}

std::string AppFolder() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "./";
  return ExtractFilePath(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

namespace {

std::deque<std::string> Parts(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Cause(int error) {
  return std::strerror(error);
}

EFileError NotMade(const std::string& path, int error) {
  return EFileError(path, error, "Cannot create folder \"" + path + "\": " + Cause(error) + ".");
}

// Only root and this user can change the folder, so a link in it is theirs.
bool HoldsTrustedLinks(int folder) {
  struct stat info {};
  if (fstat(folder, &info) != 0) return false;
  bool owner = info.st_uid == 0 || info.st_uid == geteuid();
  return owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int OpenSubfolder(int folder, const std::string& name) {
  return openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

constexpr char TempLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t TempTail = 6;

std::string TempName(const std::string& name) {
  static std::mt19937 random{std::random_device{}()};
  std::string tmp = "." + name + ".";
  for (std::size_t i = 0; i < TempTail; ++i)
    tmp += TempLetters[random() % (sizeof TempLetters - 1)];
  return tmp;
}

// What MoveAside keeps is told from a write's temporary file by its name alone, so that a kill
// never leaves another's file where it passes for one of the installer's own.
constexpr char KeptMark[] = ".kept";

// Renames within the folder only where nothing stands at the new name: 0, or why not (errno).
int RenameIfFree(int folder, const std::string& from, const std::string& to) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system without the flag: only where the name is still free.
  struct stat info {};
  if (fstatat(folder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool IsPlainAbsolute(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (part.empty() && end != path.size()) return false;
    start = end + 1;
  }
  return !(path.size() > 1 && path.compare(path.size() - 2, 2, "//") == 0);
}

std::uint64_t FreeBytes(const std::string& path) {
  std::string folder = path;
  while (!folder.empty()) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) == 0)
      return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    if (errno != ENOENT && errno != ENOTDIR) return 0;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/") return 0;
    folder = ExtractFilePath(folder);
  }
  return 0;
}

EFileError::EFileError(const std::string& path, int error, const std::string& text)
    : std::runtime_error(text), path_(path), error_(error) {}

EFileError::EFileError(const std::string& path, int error)
    : EFileError(path, error, "Cannot write \"" + path + "\": " + Cause(error) + ".") {}

TFolder::TFolder(int fd, std::string path, const TMaking& making)
    : fd_(fd), path_(IncludeTrailingPathDelimiter(path)), making_(making) {}

TFolder::TFolder(TFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      making_(other.making_),
      lockFd_(std::exchange(other.lockFd_, -1)),
      lockName_(std::move(other.lockName_)) {}

TFolder& TFolder::operator=(TFolder&& other) noexcept {
  if (this != &other) {
    Unlock();
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    making_ = other.making_;
    lockFd_ = std::exchange(other.lockFd_, -1);
    lockName_ = std::move(other.lockName_);
  }
  return *this;
}

TFolder::~TFolder() {
  Unlock();
  if (fd_ >= 0) close(fd_);
}

bool TFolder::Made(int fd, bool folder) const {
  // Program folders are for every user, whatever the umask.
  if (folder && !making_.umaskModes) fchmod(fd, 0755);
  if (making_.owner == static_cast<uid_t>(-1) && making_.group == static_cast<gid_t>(-1))
    return true;
  // Only root gives what it made away.
  return fchown(fd, making_.owner, making_.group) == 0;
}

TFolder TFolder::Open(const std::string& path, bool create, std::vector<std::string>* created,
                      const TMaking& making) {
  return Walk(path, create ? TWalk::Create : TWalk::Open, false, created, making, nullptr);
}

TFolder TFolder::OpenSpelt(const std::string& path) {
  return Walk(path, TWalk::Spelt, false, nullptr, {}, nullptr);
}

TFolder TFolder::OpenOwned(const std::string& path, bool create,
                           std::vector<std::string>* created) {
  return Walk(path, create ? TWalk::Create : TWalk::Open, true, created, {}, nullptr);
}

TFolder TFolder::OpenNearestOwned(const std::string& path, bool& whole) {
  return Walk(path, TWalk::Nearest, true, nullptr, {}, &whole);
}

namespace {

// Only root, this user (or the user things are made for) can change what stands there, so nobody
// else can swap what lies in a folder or rewrite a file. A sticky folder lets others add and
// remove only their own names, so it may stand on the way.
void RequireOwned(const struct stat& info, const std::string& path, bool onTheWay, uid_t also) {
  std::string could =
      S_ISDIR(info.st_mode) ? "who could put programs of their own in it" : "who could change it";
  if (info.st_uid != 0 && info.st_uid != geteuid() && info.st_uid != also)
    throw EFileError(
        path, EPERM,
        "\"" + path + "\" belongs to another user, " + could + "; Setup does not install there.");
  if (S_ISLNK(info.st_mode)) return;  // a link's own mode means nothing
  bool sticky = (info.st_mode & S_ISVTX) != 0 && onTheWay;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky)
    throw EFileError(path, EPERM,
                     "\"" + path + "\" can be changed by other users, " + could +
                         "; Setup does not install there.");
}

void CheckFolderOwned(int folder, const std::string& path, bool last) {
  struct stat info {};
  if (fstat(folder, &info) != 0) throw EFileError(path, errno);
  RequireOwned(info, path, !last, static_cast<uid_t>(-1));
}

// What the link holds; false when it cannot be read whole.
bool LinkTarget(int folder, const std::string& name, std::string& target) {
  std::vector<char> buffer(4096);
  ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return false;
  target.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

}  // namespace

TFolder TFolder::Walk(const std::string& path, TWalk walk, bool owned,
                      std::vector<std::string>* created, const TMaking& making, bool* whole) {
  bool spelt = walk == TWalk::Spelt && !path.empty() && path.front() == '/';
  if (!spelt && !IsPlainAbsolute(path))
    throw EFileError(path, EINVAL, "\"" + path + "\" is not a full folder path.");
  std::deque<std::string> parts = Parts(path);
  // The parts walked so far are real folders, so ".." in a link's target can step back on them.
  std::vector<std::string> walked;
  auto walkedPath = [&walked](const std::string& next) {
    std::string text;
    for (const std::string& part : walked) text += "/" + part;
    return text + "/" + next;
  };
  TFolder folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "/", making);
  if (folder.fd_ < 0) throw EFileError("/", errno, "Cannot open folder \"/\": " + Cause(errno));
  auto reached = [&](int fd, const std::string& here) {
    folder.fd_ = (close(folder.fd_), fd);
    if (owned) CheckFolderOwned(fd, here, parts.empty());
  };
  if (owned) CheckFolderOwned(folder.fd_, "/", parts.empty());
  int links = 0;
  while (!parts.empty()) {
    std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!walked.empty()) walked.pop_back();
      int up = openat(folder.fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) throw EFileError(walkedPath(""), errno);
      reached(up, walkedPath(""));
      continue;
    }
    std::string here = walkedPath(part);
    int sub = OpenSubfolder(folder.fd_, part);
    if (sub < 0 && errno == ENOENT && walk == TWalk::Nearest) {
      if (whole) *whole = false;
      folder.path_ = walkedPath("");
      return folder;
    }
    if (sub < 0 && errno == ENOENT && walk == TWalk::Create) {
      sub = folder.MakeFolder(part, here);
      if (sub >= 0 && created) created->push_back(here);
      if (sub < 0) sub = OpenSubfolder(folder.fd_, part);  // made by someone else meanwhile
    }
    if (sub >= 0) {
      walked.push_back(part);
      reached(sub, here);
      continue;
    }
    int error = errno;
    struct stat info {};
    bool link =
        fstatat(folder.fd_, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    if (!link) {
      if (error == ENOENT || error == ENOTDIR)
        throw EFileError(here, error,
                         "\"" + here + "\" is " + (error == ENOENT ? "missing." : "not a folder."));
      throw EFileError(here, error, "Cannot open folder \"" + here + "\": " + Cause(error) + ".");
    }
    if (!HoldsTrustedLinks(folder.fd_))
      throw EFileError(here, ELOOP,
                       "\"" + here +
                           "\" is a symbolic link in a folder that other users can change; "
                           "Setup does not follow it.");
    if (++links > 40) throw EFileError(here, ELOOP, "\"" + here + "\": " + Cause(ELOOP) + ".");
    std::string to;
    errno = 0;
    if (!LinkTarget(folder.fd_, part, to)) throw EFileError(here, errno ? errno : ENAMETOOLONG);
    std::deque<std::string> next = Parts(to);
    parts.insert(parts.begin(), next.begin(), next.end());
    if (to.front() == '/') {
      walked.clear();
      int top = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (top < 0) throw EFileError("/", errno);
      reached(top, "/");
    }
  }
  if (whole) *whole = true;
  folder.path_ = IncludeTrailingPathDelimiter(path);
  return folder;
}

bool TFolder::SameAs(const TFolder& other) const {
  struct stat a {
  }, b{};
  return fstat(fd_, &a) == 0 && fstat(other.fd_, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool TFolder::Owner(uid_t& uid, gid_t& gid) const {
  struct stat info {};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return false;
  uid = info.st_uid;
  gid = info.st_gid;
  return true;
}

void TFolder::CheckOwned(const std::string& name) const {
  struct stat info {};
  std::string path =
      name.empty() ? path_.substr(0, std::max<std::size_t>(1, path_.size() - 1)) : path_ + name;
  int found =
      name.empty() ? fstat(fd_, &info) : fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
  if (found != 0) {
    if (errno == ENOENT && !name.empty()) return;
    throw EFileError(path, errno);
  }
  RequireOwned(info, path, false, making_.owner);
}

mode_t TFolder::TypeOf(const std::string& name) const {
  struct stat info {};
  if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return info.st_mode & S_IFMT;
}

TFolder TFolder::MakeSub(const std::string& name, bool* created) const {
  std::string path = path_ + name;
  if (created) *created = false;
  mode_t type = TypeOf(name);
  if (type == S_IFLNK && unlinkat(fd_, name.c_str(), 0) != 0) throw EFileError(path, errno);
  if (type == S_IFDIR) return OpenSub(name);
  if (type != 0 && type != S_IFLNK)
    throw EFileError(path, ENOTDIR, "\"" + path + "\" is not a folder.");
  int made = MakeFolder(name, path);
  if (made < 0) throw NotMade(path, EEXIST);
  if (created) *created = true;
  return TFolder(made, path, making_);
}

int TFolder::MakeFolder(const std::string& name, const std::string& path) const {
  bool givenAway =
      making_.owner != static_cast<uid_t>(-1) || making_.group != static_cast<gid_t>(-1);
  if (!givenAway) {
    if (mkdirat(fd_, name.c_str(), 0755) != 0) {
      if (errno == EEXIST) return -1;
      throw NotMade(path, errno);
    }
    TFd sub(OpenSubfolder(fd_, name));
    if (sub.Get() < 0) throw NotMade(path, errno);
    Made(sub.Get(), true);
    return sub.Release();
  }
  // Made under a hidden name of its own, given to its owner and only then put in place, so that
  // a kill at any step leaves no folder of root's under the name, only an empty hidden one,
  // which the next making of the name clears.
  RemoveLeftovers({name}, TLeftovers::Folders);
  std::string tmp;
  bool made = false;
  for (int attempt = 0; attempt < 100 && !made; ++attempt) {
    tmp = TempName(name);
    made = mkdirat(fd_, tmp.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) throw NotMade(path, errno);
  }
  if (!made) throw NotMade(path, EEXIST);
  TFd sub(OpenSubfolder(fd_, tmp));
  int error = sub.Get() < 0 ? errno : 0;
  struct stat info {};
  // Still a folder made here: the home's owner may have put one of theirs in its place.
  if (error == 0 && (fstat(sub.Get(), &info) != 0 || info.st_uid != geteuid())) error = EEXIST;
  if (error == 0 && !Made(sub.Get(), true)) error = errno;
  if (error == 0) error = RenameIfFree(fd_, tmp, name);
  if (error == 0) return sub.Release();
  unlinkat(fd_, tmp.c_str(), AT_REMOVEDIR);
  if (error == EEXIST || error == ENOTEMPTY) return -1;
  throw NotMade(path, error);
}

TFolder TFolder::OpenSub(const std::string& name) const {
  int sub = OpenSubfolder(fd_, name);
  if (sub < 0)
    throw EFileError(path_ + name, errno,
                     "Cannot open folder \"" + path_ + name + "\": " + Cause(errno) + ".");
  return TFolder(sub, path_ + name, making_);
}

bool IsTemporaryOf(const std::string& temporary, const std::string& name) {
  std::size_t head = 1 + name.size() + 1;
  if (temporary.size() != head + TempTail || temporary[0] != '.' ||
      temporary.compare(1, name.size(), name) != 0 || temporary[head - 1] != '.')
    return false;
  return temporary.find_first_not_of(TempLetters, head) == std::string::npos;
}

bool IsKeptOf(const std::string& kept, const std::string& name) {
  return IsTemporaryOf(kept, name + KeptMark);
}

void TFolder::WriteFile(const std::string& name, const void* data, std::size_t size,
                        mode_t mode) const {
  std::string tmp = WriteTemporary(name, data, size, mode);
  if (renameat(fd_, tmp.c_str(), fd_, name.c_str()) != 0) {
    int error = errno;
    unlinkat(fd_, tmp.c_str(), 0);
    throw EFileError(path_ + name, error);
  }
}

std::string TFolder::WriteTemporary(const std::string& name, const void* data, std::size_t size,
                                    mode_t mode) const {
  std::string tmp;
  TFd file;
  for (int attempt = 0; attempt < 100 && file.Get() < 0; ++attempt) {
    tmp = TempName(name);
    file.Reset(
        openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0 && errno != EEXIST) throw EFileError(path_ + name, errno);
  }
  if (file.Get() < 0) throw EFileError(path_ + name, EEXIST);
  auto fail = [&](int error) {
    file.Reset();
    unlinkat(fd_, tmp.c_str(), 0);
    throw EFileError(path_ + name, error);
  };
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(file.Get(), bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail(written < 0 ? errno : ENOSPC);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  // The mode goes on the file just written, never on whatever the name points to.
  if (fchmod(file.Get(), mode) != 0) fail(errno);
  Made(file.Get(), false);
  if (fsync(file.Get()) != 0) fail(errno);
  if (close(file.Release()) != 0) fail(errno);
  return tmp;
}

std::string TFolder::MoveAside(const std::string& name) const {
  mode_t type = TypeOf(name);
  if (type == 0) return "";
  // A folder is no file of the installer's; it stays where its owner put it.
  if (type == S_IFDIR) throw EFileError(path_ + name, EISDIR);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string kept = TempName(name + KeptMark);
    int error = RenameIfFree(fd_, name, kept);
    if (error == 0) return kept;
    if (error != EEXIST) throw EFileError(path_ + name, error);
  }
  throw EFileError(path_ + name, EEXIST);
}

std::vector<std::string> TFolder::Kept(const std::string& name) const {
  std::vector<std::string> kept;
  for (const std::string& entry : Names()) {
    struct stat info {};
    if (!IsKeptOf(entry, name) || fstatat(fd_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(info.st_mode))
      continue;
    if (info.st_uid == geteuid() ||
        (making_.owner != static_cast<uid_t>(-1) && info.st_uid == making_.owner))
      kept.push_back(entry);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

bool TFolder::PutBack(const std::string& name, bool over) const {
  // Renamed within the folder, never followed: whatever it is, it only takes its name again.
  for (const std::string& kept : Kept(name))
    if (over ? Rename(kept, name) : RenameIfFree(fd_, kept, name) == 0) return true;
  return false;
}

std::vector<std::string> TFolder::Leftovers(const std::vector<std::string>& names,
                                            TLeftovers kind) const {
  std::vector<std::string> found;
  bool folders = kind == TLeftovers::Folders;
  for (const std::string& entry : Names()) {
    bool ours = false;
    for (const std::string& name : names)
      ours = ours || IsTemporaryOf(entry, name) ||
             (kind == TLeftovers::WrittenAndKept && IsKeptOf(entry, name));
    struct stat info {};
    if (!ours || fstatat(fd_, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool owner = info.st_uid == geteuid() ||
                 (making_.owner != static_cast<uid_t>(-1) && info.st_uid == making_.owner);
    bool type = folders ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (type && owner) found.push_back(entry);
  }
  return found;
}

void TFolder::RemoveLeftovers(const std::vector<std::string>& names, TLeftovers kind) const {
  // What cannot go stays under its hidden name, harmless; a folder goes only while empty.
  for (const std::string& leftover : Leftovers(names, kind))
    kind == TLeftovers::Folders ? RemoveFolder(leftover) : RemoveFile(leftover);
}

bool TFolder::Rename(const std::string& from, const std::string& to) const {
  return renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

int TFolder::Swap(const std::string& a, const std::string& b) const {
  return renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool TFolder::RemoveFile(const std::string& name) const {
  mode_t type = TypeOf(name);
  return type != 0 && type != S_IFDIR && unlinkat(fd_, name.c_str(), 0) == 0;
}

bool TFolder::MayRemove(const std::string& name) const {
  struct stat folder {};
  if (fstat(fd_, &folder) != 0) return false;
  // Only the rights count: a read-only disk, say, is told by each removal that fails there.
  if (faccessat(fd_, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
    return false;
  if ((folder.st_mode & S_ISVTX) == 0 || geteuid() == 0 || folder.st_uid == geteuid()) return true;
  struct stat info {};
  return fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid == geteuid();
}

namespace {

// The name in the folder is still the file described, not followed.
bool StillAt(int folder, const std::string& name, const struct stat& file) {
  struct stat now {};
  return fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == file.st_dev && now.st_ino == file.st_ino;
}

// An empty file with no other name, of this user alone: a lock's, which no one else can open.
bool LockFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1 &&
         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

bool TFolder::TryLock(const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct stat info {};
    if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !LockFile(info)) {
      // A folder, or a file with content, is someone's: left as it is.
      bool empty = S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1;
      if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && !empty)) return true;
      // Root's lock, which no one else can open: root may be at work there.
      if (empty && info.st_uid == 0 && geteuid() != 0) return false;
      // A link is never followed, a device never opened, and an empty file that someone else
      // owns or could open might be held open by them for as long as they like: they make way.
      if (StillAt(fd_, name, info) && unlinkat(fd_, name.c_str(), 0) != 0) return true;
      continue;
    }
    TFd file(openat(fd_, name.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (file.Get() < 0 && errno == ELOOP) continue;  // a link put there meanwhile
    // One that stands there but cannot be opened may be held; none at all, nothing holds.
    if (file.Get() < 0 && errno == EACCES &&
        fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
      return false;
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0) return true;
    if (!LockFile(info)) continue;  // swapped meanwhile: looked at again
    if ((info.st_mode & 0777) != 0600) fchmod(file.Get(), 0600);  // as a narrow umask left it
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    // The one that held it before removes it as it ends: then the name is another's to take.
    if (!StillAt(fd_, name, info)) continue;
    Unlock();
    lockFd_ = file.Release();
    lockName_ = name;
    return true;
  }
  return true;
}

void TFolder::Unlock() {
  if (lockFd_ < 0) return;
  // Removed while still held, so that no one takes the file that goes.
  struct stat info {};
  if (fstat(lockFd_, &info) == 0 && StillAt(fd_, lockName_, info))
    unlinkat(fd_, lockName_.c_str(), 0);
  close(lockFd_);
  lockFd_ = -1;
}

bool TFolder::RemoveFolder(const std::string& name) const {
  mode_t type = TypeOf(name);
  if (type == S_IFLNK) return unlinkat(fd_, name.c_str(), 0) == 0;
  return type == S_IFDIR && unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

int TFolder::ReadFile(const std::string& name, std::string& text, std::size_t limit) const {
  text.clear();
  // Looked at before it is opened: opening a device or a FIFO can block or have effects.
  struct stat before {};
  if (fstatat(fd_, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(before.st_mode)) return ELOOP;
  if (!S_ISREG(before.st_mode)) return EINVAL;
  TFd file(openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.Get() < 0) return errno;
  struct stat info {};
  if (fstat(file.Get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode) || info.st_ino != before.st_ino || info.st_dev != before.st_dev)
    return EINVAL;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(file.Get(), buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit) {  // larger: only its head is kept
      text.resize(limit);
      return EFBIG;
    }
  }
}

int TFolder::ReadFileAt(const std::string& path, std::string& text, std::size_t limit) {
  text.clear();
  std::string name = path;
  for (int links = 0; links <= 40; ++links) {
    TFolder folder;
    try {
      folder = Open(ExtractFilePath(name), false);
    } catch (const EFileError& error) {
      return error.Error();
    }
    std::string file = ExtractFileName(name);
    int error = folder.ReadFile(file, text, limit);
    std::string to;
    if (error != ELOOP || !HoldsTrustedLinks(folder.fd_) || !LinkTarget(folder.fd_, file, to))
      return error;
    // "..", as links made by tools that keep dotfiles elsewhere hold, counts on the path's words.
    std::deque<std::string> parts = Parts(to.front() == '/' ? to : folder.path_ + to);
    std::vector<std::string> kept;
    for (const std::string& part : parts) {
      if (part == "..") {
        if (!kept.empty()) kept.pop_back();
      } else if (part != ".") {
        kept.push_back(part);
      }
    }
    name.clear();
    for (const std::string& part : kept) name += "/" + part;
  }
  return ELOOP;
}

std::vector<std::string> TFolder::Names() const {
  std::vector<std::string> names;
  int copy = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    close(copy);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void WriteFileNoFollow(const std::string& path, const std::string& text, mode_t mode,
                       const TMaking& making) {
  TFolder::Open(ExtractFilePath(path), false, nullptr, making)
      .WriteFile(ExtractFileName(path), text, mode);
}

}  // namespace os

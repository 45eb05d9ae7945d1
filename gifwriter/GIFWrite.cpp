// Writing a GIF image: header, logical screen, frames with their extensions, trailer.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gifwriter/GIFException.h"
#include "gifwriter/GIFLZW.h"
#include "gifwriter/GIFStream.h"
#include "gifwriter/GifAnimation.h"

// ---- TGIFHeader ----

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), colorMap_(this) {
  ResetHeader();
}

void TGIFHeader::ResetHeader() {
  colorMap_.ResetTable();
  ScreenWidth = ScreenHeight = 0;
  PackedFields = BackgroundColorIndex = AspectRatio = 0;
}

void TGIFHeader::Assign(const TGIFHeader& source) {
  colorMap_.Assign(source.colorMap_);
  ScreenWidth = source.ScreenWidth;
  ScreenHeight = source.ScreenHeight;
  PackedFields = source.PackedFields;
  BackgroundColorIndex = source.BackgroundColorIndex;
  AspectRatio = source.AspectRatio;
}

void TGIFHeader::Assign(const TGIFColorMap& source) {
  ResetHeader();
  colorMap_.Assign(source);
}

int TGIFHeader::RequiredVersion() const {
  return (colorMap_.Count() > 0 && colorMap_.Sorted()) || AspectRatio != 0 ? 2 : 1;
}

void TGIFHeader::PreparePackedFields() {
  std::uint8_t packed = 0;
  bool global = colorMap_.Count() > 0;
  if (global) packed |= 0x80;
  TGIFImage* image = Image();
  int resolution = image ? image->MaxColorResolution() : 0;
  packed |= (resolution << 4) & 0x70;
  if (global && colorMap_.Sorted()) packed |= 0x08;
  int size = global ? BitsPerPixel() - 1 : (image ? image->MaxBitsPerPixel() : 0) - 1;
  packed |= size & 0x07;
  PackedFields = packed;
}

void TGIFHeader::SaveToStream(std::ostream& stream) {
  int version = Image() ? Image()->RequiredVersion() : 0;
  if (version == 0) RaiseGIFException("Unsupported GIF version");
  WriteStreamBytes(stream, version == 1 ? "GIF87a" : "GIF89a", 6);
  PreparePackedFields();
  WriteStreamWord(stream, ScreenWidth);
  WriteStreamWord(stream, ScreenHeight);
  const std::uint8_t rest[3] = {PackedFields, BackgroundColorIndex, AspectRatio};
  WriteStreamBytes(stream, rest, 3);
  if (PackedFields & 0x80) colorMap_.WriteTable(stream);
}

void TGIFTrailer::SaveToStream(std::ostream& stream) {
  WriteStreamByte(stream, 0x3B);
}

// ---- frames ----

void TGIFImageList::WriteAllItems(std::ostream& stream) {
  int n = ItemCount();
  for (int i = 0; i < n; ++i) {
    GetFrame(i)->SaveToStream(stream);
    Image()->Progress(this, TProgressStage::psRunning, MulDiv(i + 1, 100, n), false, "Saving...");
  }
}

int TGIFSubImage::RequiredVersion() const {
  if (colorMap_.Count() > 0 && colorMap_.Sorted()) return 2;
  int version = 1;
  for (int i = 0; i < extensions_.ItemCount(); ++i)
    version = std::max(version, extensions_.ItemAt(i)->RequiredVersion());
  return version;
}

void TGIFSubImage::PrepareDescriptor() {
  if (colorMap_.Count() > 0) {
    packedFields_ = 0x80 | ((colorMap_.TableBits() - 1) & 0x07);
    if (colorMap_.Sorted()) packedFields_ |= 0x20;
  } else {
    packedFields_ &= 0x58;
  }
}

void TGIFSubImage::SaveToStream(std::ostream& stream) {
  extensions_.WriteAllItems(stream);
  if (IsEmpty()) return;
  PrepareDescriptor();
  WriteStreamByte(stream, 0x2C);
  WriteStreamWord(stream, static_cast<std::uint16_t>(left_));
  WriteStreamWord(stream, static_cast<std::uint16_t>(top_));
  WriteStreamWord(stream, static_cast<std::uint16_t>(width_));
  WriteStreamWord(stream, static_cast<std::uint16_t>(height_));
  WriteStreamByte(stream, packedFields_);
  colorMap_.WriteTable(stream);
  EncodeFrame(stream);
}

void TGIFSubImage::EncodeFrame(std::ostream& stream) {
  int bits, limit;
  if (colorMap_.Count() > 0) {
    bits = colorMap_.TableBits();
    limit = colorMap_.Count();
  } else {
    bits = Image() ? Image()->MaxBitsPerPixel() : 0;
    limit = 1 << bits;
  }
  std::unique_ptr<TGIFEncoder> encoder;
  if (Image() && Image()->Encoder == 1)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  encoder->SetWarningHandler(
      [this](int severity, const std::string& message) { ReportWarning(severity, message); });
  encoder->Encode(stream, static_cast<std::uint8_t>(bits), limit,
                  pixels_.empty() ? nullptr : pixels_.data(), Interlaced(), height_, width_);
}

// ---- the image ----

int TGIFImage::RequiredVersion() const {
  int n = frames_.ItemCount();
  if (n + written_.Count == 0) return 0;
  // A sorted global table or an aspect ratio are 89a fields too: an 87a reader takes them as
  // reserved bits that must be 0.
  int version = std::max(header_.RequiredVersion(), written_.Version);
  for (int i = 0; i < n && version <= 1; ++i)
    version = std::max(version, frames_.GetFrame(i)->RequiredVersion());
  return version;
}

int TGIFImage::MaxBitsPerPixel() const {
  int bits = std::max(header_.ColorMap().TableBits(), written_.Bits);
  for (int i = 0; i < frames_.ItemCount(); ++i)
    bits = std::max(bits, frames_.GetFrame(i)->ColorMap().TableBits());
  return bits;
}

int TGIFImage::MaxColorResolution() const {
  return MaxBitsPerPixel() - 1;
}

void TGIFImage::SaveToStream(std::ostream& stream) {
  TProgressScope scope(this, this, "Saving...", true);
  header_.SaveToStream(stream);
  frames_.WriteAllItems(stream);
  TGIFTrailer trailer(this);
  trailer.SaveToStream(stream);
}

void TGIFImage::SaveToFile(const std::string& fileName) {
  // Nothing to write makes no file at all.
  if (RequiredVersion() == 0) {
    TProgressScope scope(this, this, "Saving...", true);
    RaiseGIFException("Unsupported GIF version");
  }
  TGIFTemporaryFile file(fileName);
  SaveToStream(file.Stream());
  file.Commit();
}

// ---- TGIFTemporaryFile ----

// The temporary file's bytes through a buffer. A write that fails raises the system's error (a
// full disk, say) through the stream, where a file stream would leave only its failed state.
class TGIFFileBuffer : public std::streambuf {
 public:
  TGIFFileBuffer(int fd, const std::string& fileName)
      : fd_(fd), fileName_(fileName), buffer_(64 * 1024) {
    Reset();
  }

 protected:
  int_type overflow(int_type c) override {
    Drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    Drain();
    return 0;
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    Drain();
    const int whence = dir == std::ios_base::beg   ? SEEK_SET
                       : dir == std::ios_base::cur ? SEEK_CUR
                                                   : SEEK_END;
    const off_t at = ::lseek(fd_, offset, whence);
    if (at < 0) Fail(errno);
    return pos_type(at);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  void Reset() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  [[noreturn]] void Fail(int error) {
    Reset();
    throw std::system_error(error, std::generic_category(),
                            "Cannot write file \"" + fileName_ + "\"");
  }
  // Writes what the buffer holds.
  void Drain() {
    for (const char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(n < 0 ? errno : ENOSPC);
      p += n;
    }
    Reset();
  }

  int fd_;
  std::string fileName_;
  std::vector<char> buffer_;
};

namespace {

constexpr char kHiddenLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kHiddenTail = 6;
// Between the name and the letters: what no one names a file of their own, so the clean-up
// never takes a user's ".clip.gif.backup".
constexpr char kHiddenMark[] = ".~stillex-";

// What the hidden name has before its six letters: "." + the name + the mark, the name cut to
// whole characters where the whole would make the hidden name longer than the folder takes.
std::string HiddenHead(const std::string& name, long nameMax) {
  if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
  const std::size_t extra = 1 + sizeof kHiddenMark - 1 + kHiddenTail;
  std::size_t kept = std::min(name.size(), nameMax > static_cast<long>(extra)
                                               ? static_cast<std::size_t>(nameMax) - extra
                                               : std::size_t{0});
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
    --kept;
  std::string head = ".";
  head.append(name, 0, kept);
  return head + kHiddenMark;
}

// The head and six of the letters, as mkstemp fills its pattern.
bool IsHiddenName(const std::string& entry, const std::string& head) {
  return entry.size() == head.size() + kHiddenTail && entry.compare(0, head.size(), head) == 0 &&
         entry.find_first_not_of(kHiddenLetters, head.size()) == std::string::npos;
}

std::string NewHiddenName(const std::string& head) {
  static thread_local std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kHiddenLetters - 2);
  std::string hidden = head;
  for (std::size_t i = 0; i < kHiddenTail; ++i) hidden += kHiddenLetters[letter(random)];
  return hidden;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor closed at the end of the scope.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

TGIFTemporaryFile::TGIFTemporaryFile(const std::string& fileName) : fileName_(fileName) {
  namespace fs = std::filesystem;
  const fs::path target(fileName);
  folder_ = target.parent_path().empty() ? "." : target.parent_path().string();
  hiddenHead_ = HiddenHead(target.filename().string(), ::pathconf(folder_.c_str(), _PC_NAME_MAX));
  // Naming it at the end goes through /proc; without /proc it is named from the start.
  if (::access("/proc/self/fd", X_OK) == 0)
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    std::string pattern = (fs::path(folder_) / (hiddenHead_ + "XXXXXX")).string();
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
      throw std::system_error(errno, std::generic_category(),
                              "Cannot create file \"" + fileName + "\"");
    temp_ = pattern;
  }
  // Held until the file has its name, so that a clean-up of another run leaves it alone; where
  // the file system has no such locks, nothing stops that.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  buffer_ = std::make_unique<TGIFFileBuffer>(fd_, fileName);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  stream_->exceptions(std::ios::badbit);  // the buffer's error, not the stream's state
}

TGIFTemporaryFile::~TGIFTemporaryFile() {
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::ostream& TGIFTemporaryFile::Stream() {
  return *stream_;
}

int TGIFTemporaryFile::LinkHidden() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = folder_ + "/" + NewHiddenName(hiddenHead_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = hidden;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void TGIFTemporaryFile::Commit() {
  stream_->flush();
  int error = 0;
  if (temp_.empty()) {
    // An earlier file of the name stays until the rename replaces it: a hidden name first.
    error = LinkHidden();
  } else {
    // mkstemp makes the file private; a picture is readable like any other file.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) error = errno;
  }
  // The close tells of writes the file system had put off; a second descriptor keeps the lock
  // until the rename.
  const TFileHandle lock(error == 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp_.c_str(), fileName_.c_str()) != 0) error = errno;
  if (error != 0)
    throw std::system_error(error, std::generic_category(),
                            "Cannot write file \"" + fileName_ + "\"");
  temp_.clear();
}

void TGIFTemporaryFile::RemoveLeftovers(const std::string& fileName) {
  const std::filesystem::path target(fileName);
  const std::string name = target.filename().string();
  const std::string folderName = target.parent_path().empty() ? "." : target.parent_path().string();
  const TFileHandle folder(::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return;  // no folder, nothing left in it
  const int listed = fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0);
  DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  const std::string head = HiddenHead(name, ::fpathconf(folder.Get(), _PC_NAME_MAX));
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing))
    if (IsHiddenName(entry->d_name, head)) found.push_back(entry->d_name);
  ::closedir(listing);
  // What cannot go stays under its hidden name, harmless.
  for (const std::string& entry : found) {
    struct stat seen {};
    if (fstatat(folder.Get(), entry.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(seen.st_mode) || seen.st_uid != geteuid() || seen.st_nlink != 1)
      continue;
    // Open for writing: file systems that lock over the network take exclusive locks only so.
    const TFileHandle file(openat(folder.Get(), entry.c_str(),
                                  O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    struct stat now {};
    // A write still going holds its lock; the name must still be the file looked at.
    if (file.Get() >= 0 && fstat(file.Get(), &opened) == 0 && SameFile(opened, seen) &&
        flock(file.Get(), LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder.Get(), entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, seen))
      unlinkat(folder.Get(), entry.c_str(), 0);
  }
}

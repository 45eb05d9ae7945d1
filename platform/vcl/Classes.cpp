/*
 * Implements the streams and components declared in Classes.h. TStream's Size, ReadBuffer and
 * WriteBuffer are built only on the virtual Read, Write and Seek. THandleStream moves bytes with
 * POSIX read, write and lseek on a descriptor, and TFileStream opens that descriptor from a
 * VCL-style mode and closes it. TMemoryStream keeps its bytes in a vector with its own position.
 * File-name expansion and the text of the create and open errors are built here too.
 */
#include "platform/vcl/Classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vcl {

// Popping from the back frees the components newest first, each unique_ptr destroying its
// component, which in turn frees the ones it owns.
TComponent::~TComponent() {
  while (!components_.empty()) components_.pop_back();
}

// Learns the length by seeking to the end and then puts the position back, e.g. at position 5 in a
// 20-byte file it returns 20 and leaves the position at 5.
std::int64_t TStream::Size() {
  std::int64_t here = Position();
  std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  SetPosition(here);
  return end;
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  // A count of 0 never calls Read; any short read throws EReadError.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::size_t THandleStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    // A single read may return fewer bytes than asked, so the loop repeats. EINTR retries, while
    // end of file (0) or an error stops the loop and returns the bytes read so far.
    ssize_t n = ::read(handle_, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t THandleStream::Write(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle_, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero or a failure other than EINTR ends the loop with a short count, which WriteBuffer turns
    // into EWriteError; only the first error is kept in writeError_.
    if (n <= 0) {
      // A write that makes no progress on a regular file means the device is full.
      if (writeError_ == 0) writeError_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  // Returns lseek's result, -1 when the descriptor cannot seek, e.g. a pipe.
  return ::lseek(handle_, offset, whence);
}

std::string ExpandFileName(const std::string& fileName) {
  std::error_code ec;
  // The error_code overload does not throw; if the path cannot be made absolute, the name is
  // returned as given.
  auto path = std::filesystem::absolute(fileName, ec);
  if (ec) return fileName;
  // Folds "." and ".." on the text alone, without touching the disk, e.g. "a/./b/../c" in /work
  // gives "/work/a/c".
  return path.lexically_normal().string();
}

std::string CreateErrorText(const std::string& fileName, int errorCode) {
  return "Cannot create file \"" + ExpandFileName(fileName) + "\". " + std::strerror(errorCode);
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : THandleStream(-1), fileName_(fileName) {
  // fmCreate (0xFFFF) must be tested first: its low two bits are 3, a value the access check below
  // refuses.
  if (mode == fmCreate) {
    // 0666 is the permission before the process umask applies.
    handle_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (handle_ < 0) throw EFCreateError(CreateErrorText(fileName, errno));
    return;
  }
  // Indexed by the low two bits of the mode: 0 read, 1 write, 2 read-write.
  static const int access[] = {O_RDONLY, O_WRONLY, O_RDWR};
  // EINVAL is what gets reported when the mode is refused without any call to open.
  int error = EINVAL;
  // Sharing (bits 4 to 7) has no meaning for POSIX files; only its range is checked.
  if ((mode & 3) != 3 && ((mode >> 4) & 0xF) <= 4) {
    // e.g. fmOpenReadWrite | fmShareDenyNone = 0x42 gives access 2 and sharing 4, so the file
    // opens O_RDWR; a sharing value of 5 is refused.
    handle_ = ::open(fileName.c_str(), access[mode & 3] | O_CLOEXEC);
    // errno is saved at once, before any later call can overwrite it.
    error = errno;
  }
  // handle_ is still -1 from the initializer when the mode was refused, so that case throws too.
  if (handle_ < 0)
    throw EFOpenError("Cannot open file \"" + ExpandFileName(fileName) + "\". " +
                      std::strerror(error));
}

TFileStream::~TFileStream() {
  // Only TFileStream closes its descriptor; a THandleStream leaves closing to whoever opened it.
  if (handle_ >= 0) ::close(handle_);
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  // The position may lie past the end after a Seek; nothing is read from there.
  if (position_ >= data_.size()) return 0;
  std::size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  // The vector grows only when the write runs past the end, and its capacity at least doubles so
  // that a run of small appends does not reallocate each time. resize zero-fills any gap: with
  // size 4, position 10 and a 2-byte write, the size becomes 12 and bytes 4..9 are zero.
  if (position_ + count > data_.size()) {
    if (position_ + count > data_.capacity())
      data_.reserve(std::max(position_ + count, data_.capacity() * 2));
    data_.resize(position_ + count);
  }
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? static_cast<std::int64_t>(position_)
                                                         : static_cast<std::int64_t>(data_.size());
  std::int64_t target = base + offset;
  // A negative target returns -1 and leaves the position unchanged; a target past the end is
  // allowed.
  if (target < 0) return -1;
  position_ = static_cast<std::size_t>(target);
  return target;
}

// clear drops the bytes but, as a vector, keeps its capacity for reuse.
void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

}  // namespace vcl

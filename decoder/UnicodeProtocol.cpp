#include "decoder/UnicodeProtocol.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "decoder/FFLoad.h"

namespace {

// Schemes the codec library reads itself; their URLs pass unchanged.
constexpr const char* passThroughSchemes = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
constexpr const char* urlPrefix = "unicode:utf8:";
constexpr int ioBufferSize = 32768;

// The text after the first two colon-terminated parts ("unicode:" and "utf8:").
std::string StripTwoParts(const std::string& url) {
  std::string rest = url;
  for (int part = 0; part < 2; ++part) {
    auto colon = rest.find(':');
    if (colon != std::string::npos) rest.erase(0, colon + 1);
  }
  return rest;
}

// The library calls these from its C code: they raise nothing.
int ReadPacket(void* opaque, std::uint8_t* buffer, int size) noexcept {
  return static_cast<TUnicodeFile*>(opaque)->Read(buffer, size);
}

std::int64_t SeekPacket(void* opaque, std::int64_t position, int whence) noexcept {
  return static_cast<TUnicodeFile*>(opaque)->Seek(position, whence);
}

}  // namespace

bool NeedsUnicodeProtocol(const std::string& name) {
  auto colon = name.find(':');
  if (colon != std::string::npos) {
    std::string scheme(1, ':');
    scheme.append(name, 0, colon).push_back(':');
    if (std::string(passThroughSchemes).find(scheme) != std::string::npos) return false;
  }
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

std::string FileNameToURL(const std::string& name) {
  return NeedsUnicodeProtocol(name) ? urlPrefix + name : name;
}

bool IsUnicodeURL(const std::string& url) {
  return url.size() >= 14 && url.compare(0, 13, urlPrefix) == 0;
}

std::string URLToFileName(const std::string& url) {
  return IsUnicodeURL(url) ? StripTwoParts(url) : url;
}

TUnicodeFile::~TUnicodeFile() {
  Close();
}

int TUnicodeFile::Open(const std::string& url) {
  return OpenPath(StripTwoParts(url));
}

int TUnicodeFile::OpenPath(const std::string& path) {
  Close();
  // Read-only: the decoder never writes, and must never truncate a file it was asked to read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AVERROR(errno);
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return AVERROR(EISDIR);
  }
  fd_ = fd;
  return 0;
}

int TUnicodeFile::Read(std::uint8_t* buffer, int size) {
  ssize_t count;
  do count = ::read(fd_, buffer, static_cast<std::size_t>(size));
  while (count < 0 && errno == EINTR);
  if (count < 0) return AVERROR(errno);
  // The library takes 0 as "try again", so the end of the file must be said as such.
  if (count == 0) return AVERROR_EOF;
  return static_cast<int>(count);
}

std::int64_t TUnicodeFile::Seek(std::int64_t position, int whence) {
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return AVERROR(errno);
    // A block device has no size of its own in its entry.
    std::uint64_t deviceSize = 0;
    if (S_ISBLK(info.st_mode))
      return ::ioctl(fd_, BLKGETSIZE64, &deviceSize) == 0 ? static_cast<std::int64_t>(deviceSize)
                                                          : AVERROR(errno);
    return info.st_size;
  }
  off_t answer = ::lseek(fd_, position, whence & ~AVSEEK_FORCE);
  return answer < 0 ? AVERROR(errno) : answer;
}

void TUnicodeFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AVIOContext* OpenUnicodeIO(TUnicodeFile& file) {
  auto* buffer = static_cast<std::uint8_t*>(AVUtilLib.av_malloc(ioBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* context = AVFormatLib.avio_alloc_context(buffer, ioBufferSize, 0, &file, ReadPacket,
                                                        nullptr, SeekPacket);
  if (!context) AVUtilLib.av_free(buffer);
  return context;
}

void CloseUnicodeIO(AVIOContext*& context) {
  if (!context) return;
  // The library may have replaced the buffer it was given.
  AVUtilLib.av_free(context->buffer);
  context->buffer = nullptr;
  AVFormatLib.avio_context_free(&context);
}

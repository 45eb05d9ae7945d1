// Writing a GIF image: header, logical screen, frames with their extensions, trailer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <vector>

#include <fcntl.h>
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

TGIFTemporaryFile::TGIFTemporaryFile(const std::string& fileName) : fileName_(fileName) {
  namespace fs = std::filesystem;
  fs::path target(fileName);
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string hidden = ".";
  hidden.append(target.filename().string()).append(".XXXXXX");
  std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0)
    throw std::system_error(errno, std::generic_category(),
                            "Cannot create file \"" + fileName + "\"");
  temp_ = name.data();
  buffer_ = std::make_unique<TGIFFileBuffer>(fd_, fileName);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  stream_->exceptions(std::ios::badbit);  // the buffer's error, not the stream's state
}

TGIFTemporaryFile::~TGIFTemporaryFile() {
  stream_.reset();
  buffer_.reset();
  if (fd_ >= 0) close(fd_);
  if (temp_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

std::ostream& TGIFTemporaryFile::Stream() {
  return *stream_;
}

void TGIFTemporaryFile::Commit() {
  namespace fs = std::filesystem;
  stream_->flush();
  // mkstemp makes the file private; a picture is readable like any other file.
  mode_t mask = umask(0);
  umask(mask);
  int error = fchmod(fd_, 0666 & ~mask) != 0 ? errno : 0;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0)
    throw std::system_error(error, std::generic_category(),
                            "Cannot write file \"" + fileName_ + "\"");
  fs::rename(temp_, fileName_);
  temp_.clear();
}

// Writing a GIF image: header, logical screen, frames with their extensions, trailer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>
#include <system_error>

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

TGIFTemporaryFile::TGIFTemporaryFile(const std::string& fileName) : fileName_(fileName) {
  namespace fs = std::filesystem;
  fs::path target(fileName);
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string hidden = ".";
  hidden.append(target.filename().string()).append(".XXXXXX");
  std::string pattern = (folder / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(),
                            "Cannot create file \"" + fileName + "\"");
  close(fd);
  temp_ = name.data();
  file_ = std::make_unique<std::ofstream>(temp_, std::ios::binary | std::ios::trunc);
  if (!*file_) {
    file_.reset();
    std::error_code ignored;
    fs::remove(temp_, ignored);
    throw std::runtime_error("Cannot create file \"" + fileName + "\"");
  }
}

TGIFTemporaryFile::~TGIFTemporaryFile() {
  if (temp_.empty()) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

std::ostream& TGIFTemporaryFile::Stream() {
  return *file_;
}

void TGIFTemporaryFile::Commit() {
  namespace fs = std::filesystem;
  file_->flush();
  if (!*file_) throw std::runtime_error("Stream write error");
  file_->close();
  if (!*file_) throw std::runtime_error("Stream write error");
  // mkstemp makes the file private; a picture is readable like any other file.
  mode_t mask = umask(0);
  umask(mask);
  fs::permissions(temp_, static_cast<fs::perms>(0666 & ~mask));
  fs::rename(temp_, fileName_);
  temp_.clear();
}

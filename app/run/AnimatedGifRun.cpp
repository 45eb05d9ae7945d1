#include "app/run/AnimatedGifRun.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "app/run/MemoryRoom.h"
#include "gifwriter/GifAnimation.h"
#include "platform/picture/PicBitmap.h"
#include "writers/PicQuantizer.h"
#include "writers/PictureIO.h"

TReductionMethod ReductionOfQuality(int index) {
  static const TReductionMethod kReductions[] = {rdOctree,   rdHalftone256, rdWeb216,    rdGray256,
                                                 rdSystem20, rdGray4,       rdBlackWhite};
  if (index < 0 || index >= 7) return rdOctree;
  return kReductions[index];
}

TFrameDelay FrameDelayOf(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  const std::string number =
      first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
      !std::isfinite(seconds))
    seconds = 0.1;
  TFrameDelay delay;
  // The file's delay field has 16 bits; longer delays keep its largest value.
  delay.Hundredths =
      static_cast<std::uint16_t>(std::clamp(std::nearbyint(seconds * 100), 0.0, 65535.0));
  char shortest[32];
  std::snprintf(shortest, sizeof shortest, "%.15g", seconds);
  delay.Text = shortest;
  return delay;
}

namespace {

// The folder temporary files go to, with "/" at its end: $TMPDIR when it is a path, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// A file no other process can see, gone when closed; raises the system's error.
int OpenUnnamed(const std::string& folder, const std::string& hiddenName) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a hidden named one, gone from the folder at once.
    std::string pattern = folder + hiddenName + ".XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
  }
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  return fd;
}

// Whether the file's file system keeps it in memory (tmpfs, as /tmp often is, or ramfs).
bool InMemory(int fd) {
  struct statfs where {};
  return ::fstatfs(fd, &where) == 0 && (where.f_type == TMPFS_MAGIC || where.f_type == RAMFS_MAGIC);
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t bytes, off_t at) {
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t n = ::pwrite(fd, data + done, bytes - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : ENOSPC, std::generic_category());
    done += static_cast<std::size_t>(n);
  }
}

void ReadAll(int fd, std::uint8_t* data, std::size_t bytes, off_t at) {
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t n = ::pread(fd, data + done, bytes - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Rows of 24-bit pictures written one after another into an unnamed file of the temporary
// folder and read back through a window of rows. Where that folder cannot take them (missing,
// read-only, full), they move to one in the folder the GIF goes to, which the GIF needs anyway.
// A file in memory is memory: where the temporary folder keeps its files there, they go beside
// the GIF from the start, and where that folder does too, each frame must leave the room the run
// goes on with.
class TFrameSpill : public TPicRowSource {
 public:
  // Raises TFolderFailure when neither folder takes a file.
  TFrameSpill(int width, std::size_t rowBytes, const std::string& fileName)
      : width_(width), rowBytes_(rowBytes) {
    const std::filesystem::path target(fileName);
    const std::string beside = target.parent_path().string();
    besideFolder_ = beside.empty() ? "./" : beside.back() == '/' ? beside : beside + "/";
    besideName_ = "." + target.filename().string() + ".frames";
    folder_ = TemporaryFolder();
    try {
      fd_ = OpenUnnamed(folder_, "stillex-frames");
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::not_enough_memory) throw;
      MoveBeside(e);
    }
    inMemory_ = InMemory(fd_);
    if (inMemory_ && folder_ != besideFolder_) PreferBeside();
  }
  ~TFrameSpill() override { ::close(fd_); }
  TFrameSpill(const TFrameSpill&) = delete;
  TFrameSpill& operator=(const TFrameSpill&) = delete;

  // Whole rows of rowBytes each; raises TFolderFailure when no folder takes them, and a
  // shortage of memory when they would be kept in memory the run has not got to spare.
  void Append(const std::uint8_t* data, std::size_t bytes) {
    for (;;) {
      try {
        if (inMemory_) CheckRoomFor(bytes);
        WriteAll(fd_, data, bytes, Offset(rows_));
        break;
      } catch (const std::system_error& e) {
        if (e.code() == std::errc::not_enough_memory) throw;
        MoveBeside(e);  // raises once beside the GIF
      }
    }
    rows_ += static_cast<int>(bytes / rowBytes_);
  }

  int Width() const override { return width_; }
  int Height() const override { return rows_; }
  const std::uint8_t* ScanLine(int y) override {
    if (y < first_ || y >= first_ + count_) Read(y);
    return window_.data() + static_cast<std::size_t>(y - first_) * rowBytes_;
  }

 private:
  off_t Offset(int row) const { return static_cast<off_t>(row) * static_cast<off_t>(rowBytes_); }

  // Some megabytes of rows from y on: the palette's passes and the mapping read forward.
  void Read(int y) {
    constexpr std::size_t kWindowBytes = 4 << 20;
    const int rows = std::min<int>(rows_ - y, std::max<std::size_t>(kWindowBytes / rowBytes_, 1));
    window_.resize(static_cast<std::size_t>(rows) * rowBytes_);
    ReadAll(fd_, window_.data(), window_.size(), Offset(y));
    first_ = y;
    count_ = rows;
  }

  // Where the group would end the process rather than refuse a page, a file in memory may take
  // no more than the room left, less what the run still needs (the GIF's palette, its frames
  // in the writer).
  static void CheckRoomFor(std::size_t bytes) {
    constexpr std::int64_t kReserve = std::int64_t{64} << 20;
    if (RoomForFilesInMemory() < static_cast<std::int64_t>(bytes) + kReserve)
      throw std::system_error(ENOMEM, std::generic_category());
  }

  // The file beside the GIF in place of an empty one in memory, where that folder keeps its
  // files on a disk; else nothing changes.
  void PreferBeside() {
    int fd = -1;
    try {
      fd = OpenUnnamed(besideFolder_, besideName_);
    } catch (const std::system_error&) {
      return;
    }
    if (InMemory(fd)) {
      ::close(fd);
      return;
    }
    ::close(fd_);
    fd_ = fd;
    folder_ = besideFolder_;
    inMemory_ = false;
  }

  // After the file's folder failed: the rows kept so far into a new file beside the GIF (the
  // caller writes the frame it was appending again). Raises TFolderFailure when that fails too,
  // or when the rows were beside the GIF already.
  void MoveBeside(const std::system_error& failure) {
    if (folder_ == besideFolder_) throw TFolderFailure(failure.code(), folder_);
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(Offset(rows_), 4 << 20));
    int fd = -1;
    try {
      fd = OpenUnnamed(besideFolder_, besideName_);
      for (off_t at = 0; at < Offset(rows_);) {
        const std::size_t n = std::min<std::size_t>(chunk.size(), Offset(rows_) - at);
        ReadAll(fd_, chunk.data(), n, at);
        WriteAll(fd, chunk.data(), n, at);
        at += static_cast<off_t>(n);
      }
    } catch (const std::system_error& e) {
      if (fd >= 0) ::close(fd);
      if (e.code() == std::errc::not_enough_memory) throw;
      throw TFolderFailure(e.code(), besideFolder_);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    folder_ = besideFolder_;
    inMemory_ = InMemory(fd_);
  }

  int fd_ = -1;
  bool inMemory_ = false;  // the file's folder keeps its files in memory
  int width_;
  std::size_t rowBytes_;
  int rows_ = 0;
  std::vector<std::uint8_t> window_;
  int first_ = 0;
  int count_ = 0;
  std::string folder_;  // the folder of the file, with "/" at its end
  std::string besideFolder_;
  std::string besideName_;
};

TAnimatedGifOutput::TAnimatedGifOutput(TPictureIO& io, TRunHost& host, const TGifChoices& choices)
    : io_(io), host_(host), choices_(choices) {}

TAnimatedGifOutput::~TAnimatedGifOutput() {
  End();
}

void TAnimatedGifOutput::Begin(int, const std::string& fileName) {
  fileName_ = fileName;
  TGIFTemporaryFile::RemoveLeftovers(fileName);
  gif_ = std::make_unique<TGIFImage>();
  gif_->ReductionMethod = ReductionOfQuality(choices_.Quality);
  gif_->DitherMethod = choices_.Dither ? dtFloydSteinberg : dtNearest;
  frameCount_ = 0;
  strip_.reset();
}

std::size_t TAnimatedGifOutput::BandBytes() const {
  return vcl::TBitmap::RowBytesFor(choices_.Width, vcl::TPixelFormat::pf24bit) *
         static_cast<std::size_t>(std::max(choices_.Height, 0));
}

void TAnimatedGifOutput::AddExtensions(int k, bool first) {
  TGIFSubImage* frame = gif_->Frames().GetFrame(k);
  // Nothing here draws the frames, and hundreds of them would otherwise be held twice.
  frame->ReleaseBitmap();
  if (first) {
    auto loop = std::make_unique<TGIFAppExtNSLoop>(frame);
    loop->LoopCount = 0;
    frame->Extensions().AddItem(std::move(loop));
  }
  const TFrameDelay delay = FrameDelayOf(DelayText());
  auto control = std::make_unique<TGIFGraphicControlExtension>(frame);
  control->SetFrameDelay(delay.Hundredths);
  SetDelayText(delay.Text);
  frame->Extensions().AddItem(std::move(control));
}

void TAnimatedGifOutput::AddFrame(const vcl::TBitmap& picture) {
  if (!gif_) return;
  if (!BestQuality()) {
    const int k = gif_->AddFrame(picture);
    try {
      AddExtensions(k, frameCount_ == 0);
    } catch (...) {
      // The frame goes too, so that the run can add it again with more memory.
      gif_->Frames().FreeItemAt(k);
      throw;
    }
    ++frameCount_;
    return;
  }
  // The frame is copied into its band of the strip; the band is the output size, so a picture
  // of another size (none should come) is cut or padded rather than shifting later bands.
  const int w = choices_.Width, h = choices_.Height;
  vcl::TBitmap converted;
  const vcl::TBitmap* source = &picture;
  if (picture.PixelFormat() != vcl::TPixelFormat::pf24bit) {
    converted.Assign(picture);
    converted.SetPixelFormat(vcl::TPixelFormat::pf24bit);
    source = &converted;
  }
  const std::size_t rowBytes = vcl::TBitmap::RowBytesFor(w, vcl::TPixelFormat::pf24bit);
  if (!strip_) strip_ = std::make_unique<TFrameSpill>(w, rowBytes, fileName_);
  if (source->Width() == w && source->Height() == h) {
    strip_->Append(source->Bits(), BandBytes());
    ++frameCount_;
    return;
  }
  std::vector<std::uint8_t> band(BandBytes(), 0);
  const std::size_t bytes = std::min<std::size_t>(rowBytes, source->RowBytes());
  for (int y = 0; y < std::min(h, source->Height()); ++y)
    std::memcpy(band.data() + y * rowBytes, source->ScanLine(y), bytes);
  strip_->Append(band.data(), band.size());
  ++frameCount_;
}

namespace {

// The quantizer's index of each colour, remembered: video repeats its colours, and a network
// search per pixel would cost more than the rest of the frame's work.
class TIndexCache {
 public:
  explicit TIndexCache(const TPicQuantizer& quantizer) : quantizer_(quantizer), slots_(1 << 16) {}
  std::uint8_t IndexOf(const std::uint8_t* bgr) {
    const std::uint32_t key = bgr[0] | bgr[1] << 8 | bgr[2] << 16;
    Slot& slot = slots_[(key * 2654435761u) >> 16];
    if (slot.key != key + 1) {
      slot.key = key + 1;
      slot.index = static_cast<std::uint8_t>(quantizer_.ColorToIndex({bgr[0], bgr[1], bgr[2]}));
    }
    return slot.index;
  }

 private:
  struct Slot {
    std::uint32_t key = 0;  // colour + 1, 0 for an empty slot
    std::uint8_t index = 0;
  };
  const TPicQuantizer& quantizer_;
  std::vector<Slot> slots_;
};

}  // namespace

// One palette for all frames: the BMP writer's 8-bit palette, computed over the whole strip,
// then each frame mapped to it and handed to the writer; the file is the one the BMP round trip
// gives.
void TAnimatedGifOutput::BuildFromStrip(TGIFStreamWriter& writer) {
  host_.SetProgress(0, frameCount_ - 1);
  host_.ProcessMessages();
  if (io_.Bitmap() == nullptr) throw std::logic_error("The picture view has no bitmap");
  vcl::TBitmap& picture = *io_.Bitmap();
  const int w = choices_.Width, h = choices_.Height;

  // The record keeps what the BMP save would have left in it.
  io_.Params.BitsPerSample = 8;
  io_.Params.SamplesPerPixel = 1;
  io_.Params.ColorMapCount = 256;
  io_.Params.ColorMap.assign(256, pic::TPicRGB{});
  TPicQuantizer quantizer(*strip_, io_.Params.ColorMap.data(), 256);
  std::vector<vcl::TRGBQuad> table;
  for (const pic::TPicRGB& c : io_.Params.ColorMap) table.push_back({c.b, c.g, c.r, 0});
  TIndexCache cache(quantizer);

  const std::size_t indexRowBytes = vcl::TBitmap::RowBytesFor(w, vcl::TPixelFormat::pf8bit);
  for (int j = 0; j < frameCount_; ++j) {
    std::vector<std::uint8_t> rows(indexRowBytes * h, 0);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* in = strip_->ScanLine(j * h + y);
      std::uint8_t* out = rows.data() + y * indexRowBytes;
      for (int x = 0; x < w; ++x) out[x] = cache.IndexOf(in + 3 * x);
    }
    picture.LoadImage(w, h, vcl::TPixelFormat::pf8bit, table, std::move(rows));
    // The dialog stays responsive by running what is pending, not by pausing.
    host_.SetProgress(j, frameCount_ - 1);
    host_.ProcessMessages();
    const int k = gif_->AddFrame(picture);
    host_.ProcessMessages();
    AddExtensions(k, j == 0);
    writer.FrameAdded();
  }
  strip_.reset();
}

void TAnimatedGifOutput::ShowWriterProgress() {
  gif_->OnProgress = [this](const void*, TProgressStage stage, int percent, bool,
                            const std::string&) {
    if (stage == TProgressStage::psStarting)
      host_.SetProgress(0, 100);
    else if (stage == TProgressStage::psEnding)
      host_.SetProgress(100, 100);
    else
      host_.SetProgress(percent, 100);
  };
}

void TAnimatedGifOutput::Save(const std::string& fileName) {
  ShowWriterProgress();
  gif_->SaveToFile(fileName);
}

void TAnimatedGifOutput::Write(const std::string& fileName) {
  if (!gif_ || frameCount_ == 0) return;  // an empty GIF would be no animation of the run
  if (!BestQuality()) {
    gif_->OptimizeFrames(
        foCropTransparent | foMergeUnchanged | foDropRedundant | foSortColorMaps | foCheckReduction,
        rdNone, dtNearest, 8);
    gif_->MergeColorMaps();
    Save(fileName);
    return;
  }
  busy_ = true;
  SetBusy(true);
  TGIFTemporaryFile file(fileName);
  TGIFStreamWriter writer(*gif_, file.Stream(),
                          foCropTransparent | foMergeUnchanged | foDropRedundant | foCheckReduction,
                          rdNone);
  BuildFromStrip(writer);
  ShowWriterProgress();
  writer.Finish();
  file.Commit();
}

void TAnimatedGifOutput::End() {
  gif_.reset();
  strip_.reset();
  if (busy_) SetBusy(false);
  busy_ = false;
}

/*
 * Saves a picture to a file or a stream in one of several formats, with the format chosen by file
 * extension. TPictureIO works either on a bitmap of its own or on an attached view's bitmap, and
 * follows the view through its change notification. A file save first checks that the picture has
 * pixels and converts its pixel format if the writer needs it. It then runs the writer from the
 * Writers table into a TPicWideFileStream, and commits or discards the file by the abort flag and
 * the stream's write error. Most saves report the end, 100 percent and OnFinishWork, also when the
 * writer throws.
 */
#include "writers/PictureIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "writers/BmpWriter.h"
#include "writers/ExifBlock.h"
#include "writers/GifWriter.h"
#include "writers/IcoWriter.h"
#include "writers/Jpeg2000Writer.h"
#include "writers/JpegWriter.h"
#include "writers/PcxWriter.h"
#include "writers/PngWriter.h"
#include "writers/PxmWriter.h"
#include "writers/TgaWriter.h"
#include "writers/TiffWriter.h"
#include "writers/WriterHelpers.h"

using pic::TPicPixelFormat;

namespace {

// The alpha channel as a mask for the TGA and PNG writers, or none.
std::unique_ptr<pic::TPicMask> MaskOf(pic::TPicBitmap& picture) {
  if (!picture.HasAlphaChannel()) return nullptr;
  auto mask = std::make_unique<pic::TPicMask>();
  AlphaToMask(picture.AlphaChannel(), *mask);
  // The all-opaque flag is kept with the picture, not with its alpha plane.
  mask->SetFull(picture.Full());
  return mask;
}

std::string WriteErrorText(const std::string& fileName, int errorCode) {
  // errorCode is read as an errno value, and the name is expanded to a full path.
  return "Cannot write file \"" + vcl::ExpandFileName(fileName) + "\". " + std::strerror(errorCode);
}

std::string SaveErrorText(const std::string& fileName, const std::string& reason) {
  return "Cannot save file \"" + vcl::ExpandFileName(fileName) + "\". " + reason;
}

}  // namespace

// Any mode but fmCreate opens the file through a TFileStream and duplicates its handle, so this
// stream holds a handle of its own after probe is gone. plain_ then makes Commit do nothing and
// Discard close that handle; fmCreate goes through file_ instead.
TPicWideFileStream::TPicWideFileStream(const std::string& fileName, unsigned mode)
    : THandleStream(-1), fileName_(fileName) {
  if (mode != vcl::fmCreate) {
    // Only the access bits matter on POSIX; TFileStream checks them the same way.
    vcl::TFileStream probe(fileName, mode);
    handle_ = ::dup(probe.Handle());
    plain_ = true;
    return;
  }
  if (int error = file_.Open(fileName); error != 0)
    throw vcl::EFCreateError(vcl::CreateErrorText(fileName, error));
  handle_ = file_.Handle();
}

// Discard runs on every destruction, so a stream that was never committed, as when a writer
// throws, closes its plain handle and hands its created file to file_.Discard.
TPicWideFileStream::~TPicWideFileStream() {
  Discard();
}

void TPicWideFileStream::Discard() {
  if (plain_ && handle_ >= 0) ::close(handle_);
  handle_ = -1;
  file_.Discard();
}

// handle_ is cleared first so nothing more is written through it. file_.Commit gets WriteError(),
// and a nonzero result is raised as EWriteError naming the file.
void TPicWideFileStream::Commit() {
  if (plain_) return;
  handle_ = -1;
  if (int error = file_.Commit(WriteError()); error != 0)
    throw vcl::EWriteError(WriteErrorText(fileName_, error));
}

TPicWriters TPicWriters::Default() {
  TPicWriters w;
  w.Jpeg = EncodeJpeg;
  w.Pcx = EncodePcx;
  w.Dcx = EncodeDcx;
  w.Pxm = EncodePxm;
  w.Gif = EncodeGif;
  w.Tga = EncodeTga;
  w.Png = EncodePng;
  w.Tiff = EncodeTiff;
  w.Bmp = EncodeBmp;
  w.Ico = EncodeIco;
  w.Jpeg2000 = EncodeJpeg2000;
  return w;
}

// Starts on an owned, empty bitmap, so working_ points at something before any view is attached.
TPictureIO::TPictureIO() {
  OwnNewBitmap();
}

TPictureIO::~TPictureIO() {
  // Unregisters so that the view no longer calls OnViewBitmapChange on a destroyed object.
  if (view_ != nullptr) view_->UnregisterNotify(viewRegistration_);
}

void TPictureIO::OwnNewBitmap() {
  owned_ = std::make_unique<pic::TPicBitmap>();
  working_ = owned_.get();
}

// Three states can result. With no view there is an owned empty bitmap. With a view that has its
// own TPicBitmap, working_ is that bitmap and plain_ is null. With a view that has only a plain
// bitmap, owned_ wraps it and plain_ keeps pointing at it, so later saves can wrap it again.
void TPictureIO::SetAttachedView(pic::TPictureBox* view) {
  if (view_ != nullptr) view_->UnregisterNotify(viewRegistration_);
  view_ = nullptr;
  if (view == nullptr) {
    OwnNewBitmap();
    return;
  }
  owned_.reset();
  plain_ = &view->Bitmap();
  working_ = view->PicBitmap();
  if (working_ != nullptr) {
    plain_ = nullptr;
  } else {
    OwnNewBitmap();
    working_->Wrap(*plain_);
  }
  view_ = view;
  // The callback captures this, which is why the destructor and a re-attach unregister first.
  viewRegistration_ = view->RegisterNotify(
      [this](pic::TPictureBox* v, bool destroying) { OnViewBitmapChange(v, destroying); });
}

void TPictureIO::OnViewBitmapChange(pic::TPictureBox*, bool destroying) {
  if (destroying) {
    // Nothing of the view may be touched any more, its bitmaps included.
    view_ = nullptr;
    plain_ = nullptr;
    OwnNewBitmap();
    return;
  }
  // Otherwise the view's bitmaps are read again. An owned wrapper wraps the plain bitmap anew;
  // without one, working_ follows the view's TPicBitmap, which may now be null and then leaves
  // plain_ set. The view's DPI overwrites Params on every change.
  if (view_ == nullptr) return;
  plain_ = &view_->Bitmap();
  if (owned_) {
    owned_->Wrap(*plain_);
  } else {
    working_ = view_->PicBitmap();
    if (working_ != nullptr) plain_ = nullptr;
  }
  Params.SetDpiX(view_->DpiX());
  Params.SetDpiY(view_->DpiY());
}

// plain_ is null when the view supplies its own TPicBitmap, so the result can be null when that
// bitmap wraps nothing.
vcl::TBitmap* TPictureIO::Bitmap() const {
  if (working_ != nullptr && working_->Wrapped() != nullptr) return working_->Wrapped();
  return plain_;
}

// Refreshes working_ from the bitmap it stands for, then tells whether its pixel format is in
// formats. With an empty list the result is false only when there is no working_.
bool TPictureIO::PrepareBitmap(std::initializer_list<TPicPixelFormat> formats) {
  if (working_ == nullptr) return false;
  if (plain_ != nullptr)
    working_->Wrap(*plain_);
  else if (working_->Wrapped() != nullptr)
    // The wrapped bitmap may have changed size since; read it again.
    working_->Wrap(*working_->Wrapped());
  if (formats.size() == 0) return true;
  return std::find(formats.begin(), formats.end(), working_->PixelFormat()) != formats.end();
}

void TPictureIO::NotifyProgress(vcl::TObject* sender, int per) {
  if (OnProgress) OnProgress(sender, per);
}

void TPictureIO::NotifyFinish() {
  NotifyProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// Reports go through NotifyProgress, so OnProgress is read at each report, and the writer's abort
// flag is this object's Aborting.
TPicWriterProgress TPictureIO::MakeProgress() {
  TPicWriterProgress progress;
  progress.OnProgress = [this](vcl::TObject* sender, int per) { NotifyProgress(sender, per); };
  progress.Sender = this;
  progress.Aborting = &Aborting;
  return progress;
}

// Example: an 8-bit picture becomes 24-bit BGR under To24 and under To24Or48. A 48-bit RGB picture
// is kept only under To24Or48. 24-bit BGR and 1-bit pictures are never converted.
void TPictureIO::ConvertForWriter(Conversion conversion) {
  TPicPixelFormat f = working_->PixelFormat();
  if (conversion == Conversion::None || f == TPicPixelFormat::pf24Bgr ||
      f == TPicPixelFormat::pf1Bit ||
      (conversion == Conversion::To24Or48 && f == TPicPixelFormat::pf48Rgb))
    return;
  working_->ConvertTo(TPicPixelFormat::pf24Bgr);
}

// A writer that stopped leaves no file; one whose writes failed raises naming the file.
void TPictureIO::Record(TPicWideFileStream& stream, const std::string& fileName, int code) {
  // An abort without a write error leaves no file and leaves Params' file name and type as they
  // were.
  if (Aborting && stream.WriteError() == 0) {
    stream.Discard();
    return;
  }
  // Some writers write on past a failed write; the save stopped all the same.
  if (stream.WriteError() != 0) Aborting = true;
  stream.Commit();
  // Params records the file only once Commit returns without raising.
  Params.FileName = fileName;
  Params.FileType = code;
}

// One rule for every save: a picture without pixels is refused before anything happens.
void TPictureIO::RequirePicture(const std::string& fileName) {
  if (PrepareBitmap() && !working_->Empty()) return;
  // Set before the check raises, so a refused save leaves the abort flag up.
  Aborting = true;
  try {
    // A missing working_ counts as 0 x 0, and the INT_MAX bounds leave only the no-pixels test.
    RequireSize(working_ != nullptr ? working_->Width() : 0,
                working_ != nullptr ? working_->Height() : 0, INT_MAX, INT_MAX, "");
  } catch (const EPicSizeError& e) {
    // Stream saves pass an empty name and get the bare size text.
    if (fileName.empty()) throw;
    throw EPicSizeError(SaveErrorText(fileName, e.what()));
  }
}

// Runs a writer into a new file and records the save once the file is in place. A size the
// format cannot hold, or a writer that failed because the file would not take its bytes, is
// told with the file's name.
void TPictureIO::WriteFile(const std::string& fileName, int code,
                           const std::function<void(vcl::TStream&)>& write) {
  // The file is created before the flag is cleared, so a file that cannot be created raises
  // EFCreateError and leaves Aborting as the caller set it.
  TPicWideFileStream stream(fileName, vcl::fmCreate);
  Aborting = false;
  try {
    write(stream);
  } catch (const EPicSizeError& e) {
    Aborting = true;
    throw EPicSizeError(SaveErrorText(fileName, e.what()));
  } catch (...) {
    Aborting = true;
    // A failed write makes the stream's error the one raised, with the file's name; otherwise the
    // writer's own exception passes on. Either way the stream's destructor then runs Discard.
    if (stream.WriteError() != 0)
      throw vcl::EWriteError(WriteErrorText(fileName, stream.WriteError()));
    throw;
  }
  Record(stream, fileName, code);
}

void TPictureIO::SaveFile(const std::string& fileName, int code, Conversion conversion,
                          bool abortingAtStart, const WriterCall& write) {
  // This check is outside the try, so a refused picture reports no end.
  RequirePicture(fileName);
  // WriteFile clears the flag once the file exists, so this value is what remains when the file
  // cannot be created: set for most formats, clear for GIF.
  Aborting = abortingAtStart;
  try {
    ConvertForWriter(conversion);
    WriteFile(fileName, code, [&](vcl::TStream& stream) {
      TPicWriterProgress progress = MakeProgress();
      write(stream, *working_, progress);
    });
  } catch (...) {
    NotifyFinish();
    throw;
  }
  NotifyFinish();
}

void TPictureIO::SaveJpegFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Jpeg, Conversion::To24, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             // The markers in Params are rewritten only once the file exists, so a save that fails
             // earlier leaves them unchanged.
             PrepareJpegMarkers();
             Writers.Jpeg(s, b, Params, p);
           });
}

void TPictureIO::SavePcxFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Pcx, Conversion::To24, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             Writers.Pcx(s, b, Params, p);
           });
}

void TPictureIO::SaveTgaFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Tga, Conversion::To24, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             std::unique_ptr<pic::TPicMask> mask = MaskOf(b);
             Writers.Tga(s, b, Params, mask.get(), p);
           });
}

void TPictureIO::SaveTiffFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Tiff, Conversion::None, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             Writers.Tiff(s, false, &b, Params, p);
           });
}

void TPictureIO::SavePngFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Png, Conversion::None, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             std::unique_ptr<pic::TPicMask> mask = MaskOf(b);
             Writers.Png(s, b, Params, mask.get(), p);
           });
}

void TPictureIO::SavePxmFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Pxm, Conversion::To24Or48, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             Writers.Pxm(s, b, Params, p);
           });
}

void TPictureIO::SaveIcoFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Ico, Conversion::To24, true,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             // Counts the sizes up to the first with width 0, at most 16: widths 16, 32, 48, 0
             // give n = 3.
             int n = 0;
             while (n < 16 && Params.IconSizes[n].Width > 0) ++n;
             Writers.Ico(s, b, Params, Params.IconBitCounts.data(), Params.IconSizes.data(), n, p);
           });
}

// The GIF save starts with the abort flag clear and converts nothing.
void TPictureIO::SaveGifFile(const std::string& fileName) {
  SaveFile(fileName, file_type::Gif, Conversion::None, false,
           [this](vcl::TStream& s, pic::TPicBitmap& b, TPicWriterProgress& p) {
             Writers.Gif(s, b, Params, p);
           });
}

// Reports the end in every case.
void TPictureIO::WriteStreamBody(const std::function<void(TPicWriterProgress&)>& write) {
  // A refused picture raises here, before the try, so then no end is reported.
  RequirePicture({});
  Aborting = false;
  TPicWriterProgress progress = MakeProgress();
  try {
    write(progress);
  } catch (...) {
    NotifyFinish();
    throw;
  }
  NotifyFinish();
}

void TPictureIO::WriteBmpToStream(vcl::TStream& stream) {
  WriteStreamBody([&](TPicWriterProgress& progress) {
    Writers.Bmp(stream, *working_, Params, Params.BmpWriteAlpha, progress);
  });
}

void TPictureIO::WriteDcxToStream(vcl::TStream& stream) {
  WriteStreamBody(
      [&](TPicWriterProgress& progress) { Writers.Dcx(stream, *working_, Params, progress); });
}

// Unlike the BMP and DCX bodies, this reports no end itself; SaveJpeg2000File adds it around the
// file write.
void TPictureIO::WriteJpeg2000ToStream(vcl::TStream& stream, int format) {
  RequirePicture({});
  Aborting = false;
  ConvertForWriter(Conversion::To24);
  TPicWriterProgress progress = MakeProgress();
  Writers.Jpeg2000(stream, *working_, Params, format, progress);
}

void TPictureIO::SaveBmpStream(vcl::TStream& stream) {
  WriteBmpToStream(stream);
}

// The BMP and DCX stream bodies report the end themselves.
void TPictureIO::SaveBmpFile(const std::string& fileName) {
  // The stream body checks again without the name; this first check is what puts the file's name
  // into a refusal. WriteFile clears the flag set next once the file exists.
  RequirePicture(fileName);
  Aborting = true;
  WriteFile(fileName, file_type::Bmp, [this](vcl::TStream& stream) { WriteBmpToStream(stream); });
}

void TPictureIO::SaveDcxFile(const std::string& fileName) {
  RequirePicture(fileName);
  Aborting = true;
  WriteFile(fileName, file_type::Dcx, [this](vcl::TStream& stream) { WriteDcxToStream(stream); });
}

void TPictureIO::SaveJpeg2000File(const std::string& fileName, int format, int code) {
  RequirePicture(fileName);
  Aborting = true;
  try {
    WriteFile(fileName, code, [&](vcl::TStream& stream) { WriteJpeg2000ToStream(stream, format); });
  } catch (...) {
    NotifyFinish();
    throw;
  }
  NotifyFinish();
}

void TPictureIO::SaveJp2File(const std::string& fileName) {
  SaveJpeg2000File(fileName, 0, file_type::Jp2);
}

void TPictureIO::SaveJ2kFile(const std::string& fileName) {
  SaveJpeg2000File(fileName, 1, file_type::J2k);
}

// Returns the extension with its dot, lowercased for ASCII letters only. It is empty when the last
// dot lies before the last '/' or ':'. "Dir/Photo.JPG" gives ".jpg", "a.b/photo" gives empty, and
// "photo." gives ".".
std::string LowerExtension(const std::string& fileName) {
  std::size_t dot = fileName.rfind('.');
  std::size_t separator = fileName.find_last_of("/:");
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return {};
  std::string ext = fileName.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Extensions within an entry are separated by single spaces; the first entry that lists an
// extension wins.
const std::vector<TPictureKind>& PictureKinds() {
  static const std::vector<TPictureKind> kKinds = {
      {".jpg .jpeg .jpe .jif", &TPictureIO::SaveJpegFile},
      {".jp2", &TPictureIO::SaveJp2File},
      {".j2k .jpc .j2c", &TPictureIO::SaveJ2kFile},
      {".pcx", &TPictureIO::SavePcxFile},
      {".dcx", &TPictureIO::SaveDcxFile},
      {".gif", &TPictureIO::SaveGifFile},
      {".tif .tiff .fax .g3f .g3n", &TPictureIO::SaveTiffFile},
      {".png", &TPictureIO::SavePngFile},
      {".bmp .dib .rle", &TPictureIO::SaveBmpFile},
      {".tga .targa .vda .icb .vst .win", &TPictureIO::SaveTgaFile},
      {".pxm .pbm .pgm .ppm", &TPictureIO::SavePxmFile},
      {".ico", &TPictureIO::SaveIcoFile},
  };
  return kKinds;
}

const TPictureKind* PictureKindOf(const std::string& fileName) {
  const std::string ext = LowerExtension(fileName);
  if (ext.empty()) return nullptr;
  for (const TPictureKind& kind : PictureKinds()) {
    // Padding with spaces lets only whole extensions match: ".jp" finds nothing although ".jpg"
    // starts with it.
    const std::string list = std::string(" ") + kind.Extensions + " ";
    if (list.find(" " + ext + " ") != std::string::npos) return &kind;
  }
  return nullptr;
}

void TPictureIO::SaveToFile(const std::string& fileName) {
  // An empty name returns without touching Aborting, while an unknown extension sets it and writes
  // nothing.
  if (fileName.empty()) return;
  if (const TPictureKind* kind = PictureKindOf(fileName)) return (this->*kind->Save)(fileName);
  // No format registry here: other extensions, WBMP, PostScript, PDF and Photoshop included,
  // write nothing.
  Aborting = true;
}

// The resolution block is patched in place. Then the Exif and XMP data from Params each replace
// the first APP1 marker (code 225) of their kind, and are added after the remaining markers.
void TPictureIO::PrepareJpegMarkers() {
  PatchResolutionBlock();
  TPicMarkerList& markers = Params.JpegMarkers;
  if (Params.ExifPresent) {
    std::vector<std::uint8_t> block = BuildExifBlock(Params);
    for (int i = 0; i < markers.Count(); ++i) {
      if (markers.MarkerCode(i) == 225 &&
          IsExifBlock(markers.MarkerData(i), markers.MarkerLength(i))) {
        markers.DeleteMarker(i);
        break;
      }
    }
    markers.AddMarker(225, block.data(), block.size());
  }
  if (!Params.XmpText.empty()) {
    static const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
    // sizeof includes the identifier's terminating zero, which separates it from the XMP text.
    std::vector<std::uint8_t> payload(kXmpId, kXmpId + sizeof kXmpId);
    payload.insert(payload.end(), Params.XmpText.begin(), Params.XmpText.end());
    for (int i = 0; i < markers.Count(); ++i) {
      if (markers.MarkerCode(i) == 225 && markers.MarkerLength(i) >= 30 &&
          std::memcmp(markers.MarkerData(i), kXmpId, 24) == 0) {
        markers.DeleteMarker(i);
        break;
      }
    }
    markers.AddMarker(225, payload.data(), payload.size());
  }
}

// Looks in the first marker of code 237 for the six-byte signature. It then skips a 2-byte
// big-endian length and that many bytes, reads a 32-bit size, and needs 16 bytes after it; any
// shortfall leaves the marker untouched.
void TPictureIO::PatchResolutionBlock() {
  TPicMarkerList& markers = Params.JpegMarkers;
  int index = markers.FindMarker(237);
  if (index < 0) return;
  std::uint8_t* data = markers.MarkerData(index);
  std::size_t length = markers.MarkerLength(index);
  static const std::uint8_t kResource[] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  std::size_t at = 0;
  while (at + 6 <= length && std::memcmp(data + at, kResource, 6) != 0) ++at;
  if (at + 6 > length) return;
  at += 6;
  auto read16 = [&](std::size_t p) { return std::size_t(data[p]) << 8 | data[p + 1]; };
  if (at + 2 > length) return;
  at += 2 + read16(at);
  if (at + 4 > length) return;
  std::size_t size = read16(at) << 16 | read16(at + 2);
  at += 4;
  // at <= length is checked before length - at, so the subtraction cannot wrap.
  if (size < 16 || at > length || length - at < 16) return;
  auto put32 = [&](std::size_t p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data[p + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  auto put16 = [&](std::size_t p, std::uint16_t v) {
    data[p] = static_cast<std::uint8_t>(v >> 8);
    data[p + 1] = static_cast<std::uint8_t>(v);
  };
  // Values are big-endian 16.16 fixed point: 300 dpi gives 300 x 65536 = 19660800, bytes 01 2C 00
  // 00.
  put32(at, static_cast<std::uint32_t>(Params.DpiX) * 65536u);
  put16(at + 4, 1);
  put16(at + 6, 1);
  put32(at + 8, static_cast<std::uint32_t>(Params.DpiY) * 65536u);
  put16(at + 12, 1);
  put16(at + 14, 1);
}

// Repeated calls share the first TPictureIO among the view's components. A new one is owned by the
// view, attached to it, and given the view's progress and finish handlers as they are at this
// call.
TPictureIO& ViewIO(pic::TPictureBox& view) {
  for (int i = 0; i < view.ComponentCount(); ++i)
    if (auto* io = dynamic_cast<TPictureIO*>(view.Components(i))) return *io;
  TPictureIO& io = view.CreateOwned<TPictureIO>();
  io.SetAttachedView(&view);
  io.OnProgress = view.OnProgress;
  io.OnFinishWork = view.OnFinishWork;
  return io;
}

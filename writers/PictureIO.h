// The picture IO object of a picture view: its save operations, one per format and one that
// picks the format by the file name's extension, and the output file stream they write through.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/FilesAtomic.h"
#include "platform/picture/PicBitmap.h"
#include "platform/picture/PictureBox.h"
#include "platform/vcl/Classes.h"
#include "writers/IOParams.h"
#include "writers/PicWriter.h"

// The output file of a save. Created with fmCreate it writes a temporary file beside the target
// (what a link points to), which Commit renames over the target; dropped without Commit the
// temporary file is removed, so a failed save neither leaves a partial file nor destroys the
// file it was to replace. Other modes open an existing file like TFileStream.
class TPicWideFileStream : public vcl::THandleStream {
 public:
  // Raises EFCreateError / EFOpenError with the full path of fileName.
  TPicWideFileStream(const std::string& fileName, unsigned mode);
  ~TPicWideFileStream() override;

  const std::string& FileName() const { return fileName_; }
  // Raises EWriteError naming the file and the cause when a write, the close or the rename
  // failed; the temporary file is gone either way.
  void Commit();
  // Removes the temporary file now.
  void Discard();

 private:
  std::string fileName_;
  os::TAtomicFile file_;
  // Opened in place, not through a temporary file.
  bool plain_ = false;
};

// The format writers a save operation calls, in the argument orders of the writers.
struct TPicWriters {
  using Plain = std::function<void(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&,
                                   TPicWriterProgress&)>;
  using Masked = std::function<void(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&,
                                    const pic::TPicMask*, TPicWriterProgress&)>;
  Plain Jpeg;
  Plain Pcx;
  Plain Dcx;
  Plain Pxm;
  Plain Gif;
  Masked Tga;
  Masked Png;
  std::function<void(vcl::TStream&, bool append, const pic::TPicBitmap*, TIOParamsVals&,
                     TPicWriterProgress&)>
      Tiff;
  std::function<void(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, bool writeAlpha,
                     TPicWriterProgress&)>
      Bmp;
  std::function<void(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, const int* bitCounts,
                     const TIconSize* sizes, int count, TPicWriterProgress&)>
      Ico;
  std::function<void(vcl::TStream&, const pic::TPicBitmap&, TIOParamsVals&, int format,
                     TPicWriterProgress&)>
      Jpeg2000;

  // EncodeJpeg, EncodeBmp, ... of the writers/ folder.
  static TPicWriters Default();
  // Every writer above, for what is done to them all.
  auto All() { return std::tie(Jpeg, Pcx, Dcx, Pxm, Gif, Tga, Png, Tiff, Bmp, Ico, Jpeg2000); }
};
// Holds while All() names every writer (each is one std::function, all of one size).
static_assert(sizeof(TPicWriters) ==
                  std::tuple_size_v<decltype(std::declval<TPicWriters&>().All())> *
                      sizeof(TPicWriters::Plain),
              "TPicWriters::All() leaves a writer out");

class TPictureIO : public vcl::TComponent {
  // Ahead of Params, whose defaults read the bitmap.
  pic::TPicBitmap* working_ = nullptr;
  std::unique_ptr<pic::TPicBitmap> owned_;
  vcl::TBitmap* plain_ = nullptr;
  pic::TPictureBox* view_ = nullptr;
  int viewRegistration_ = 0;

 public:
  TPictureIO();
  ~TPictureIO() override;

  TIOParamsVals Params{this};
  // Set when the running save's writer stopped early.
  bool Aborting = false;
  pic::TPicProgressEvent OnProgress;
  pic::TNotifyEvent OnFinishWork;
  // The writers the saves call; tests put stand-ins here.
  TPicWriters Writers = TPicWriters::Default();

  pic::TPictureBox* AttachedView() const { return view_; }
  void SetAttachedView(pic::TPictureBox* view);
  void OnViewBitmapChange(pic::TPictureBox* view, bool destroying);

  // The VCL bitmap behind the working bitmap, or none.
  vcl::TBitmap* Bitmap() const;
  // The picture the writers are handed.
  pic::TPicBitmap* PicBitmap() const { return working_; }
  // False without a working bitmap; an empty set accepts any pixel format.
  bool PrepareBitmap(std::initializer_list<pic::TPicPixelFormat> formats = {});

  // Each save records Params.FileName and FileType only once its file is in place. A writer
  // that raises, stops early or meets a failed write leaves the target as it was; a failed
  // write raises EWriteError naming the file and the cause. A picture without pixels, or one
  // larger than the format holds, raises EPicSizeError naming the file before anything is
  // written.
  void SaveJpegFile(const std::string& fileName);
  void SavePcxFile(const std::string& fileName);
  void SaveTgaFile(const std::string& fileName);
  void SaveBmpFile(const std::string& fileName);
  void SaveTiffFile(const std::string& fileName);
  void SavePngFile(const std::string& fileName);
  void SaveIcoFile(const std::string& fileName);
  void SaveGifFile(const std::string& fileName);
  void SaveDcxFile(const std::string& fileName);
  void SavePxmFile(const std::string& fileName);
  void SaveJp2File(const std::string& fileName);
  void SaveJ2kFile(const std::string& fileName);
  // A BMP into a stream the caller owns; records no name or code.
  void SaveBmpStream(vcl::TStream& stream);
  // Picks the save by the extension; an unknown or missing one writes nothing.
  virtual void SaveToFile(const std::string& fileName);

  // The stream halves of the BMP, DCX and JPEG 2000 saves (format 0 JP2, 1 J2K).
  void WriteBmpToStream(vcl::TStream& stream);
  void WriteDcxToStream(vcl::TStream& stream);
  void WriteJpeg2000ToStream(vcl::TStream& stream, int format);

  // Writes the record's resolution into the first APP13 marker's resolution block.
  void PatchResolutionBlock();

  virtual void NotifyProgress(vcl::TObject* sender, int per);
  virtual void NotifyFinish();

 private:
  enum class Conversion { None, To24, To24Or48 };
  using WriterCall = std::function<void(vcl::TStream&, pic::TPicBitmap&, TPicWriterProgress&)>;
  void SaveFile(const std::string& fileName, int code, Conversion conversion, bool abortingAtStart,
                const WriterCall& write);
  void WriteStreamBody(const std::function<void(TPicWriterProgress&)>& write);
  void RequirePicture(const std::string& fileName);
  void WriteFile(const std::string& fileName, int code,
                 const std::function<void(vcl::TStream&)>& write);
  void SaveJpeg2000File(const std::string& fileName, int format, int code);
  TPicWriterProgress MakeProgress();
  void ConvertForWriter(Conversion conversion);
  void OwnNewBitmap();
  void PrepareJpegMarkers();
  void Record(TPicWideFileStream& stream, const std::string& fileName, int code);
};

// The view's IO object, made on first use with the view as owner and attached to it.
TPictureIO& ViewIO(pic::TPictureBox& view);

using TPictureSave = void (TPictureIO::*)(const std::string& fileName);

// The picture kinds the saves write, one row each: the extensions that pick it (lowered, with
// the dot, separated by spaces) and its save operation.
struct TPictureKind {
  const char* Extensions;
  TPictureSave Save;
};

// In the order SaveToFile looks an extension up.
const std::vector<TPictureKind>& PictureKinds();
// The kind the extension of a file name picks, in any case; none for other extensions and for a
// name without one. A bare extension (".tif") is a name whose extension it is.
const TPictureKind* PictureKindOf(const std::string& fileName);

// The lowered extension of a file name, dot included; empty when there is none.
std::string LowerExtension(const std::string& fileName);

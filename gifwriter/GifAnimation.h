// The multi-frame GIF graphic: the image, its header and frames, and the file they make.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gifwriter/ColorReduction.h"
#include "gifwriter/GIFColorMap.h"
#include "gifwriter/GIFExtensions.h"
#include "platform/vcl/Graphics.h"

// The VCL's error for an assignment between classes that cannot take each other.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TProgressStage { psStarting, psRunning, psEnding };
// Sender, stage, percent, redraw now, text.
using TProgressEvent = std::function<void(const void* sender, TProgressStage stage, int percent,
                                          bool redrawNow, const std::string& message)>;
using TGIFWarningEvent =
    std::function<void(const void* sender, int severity, const std::string& message)>;
// A palette, or none.
using TGIFPalette = std::optional<vcl::TLogPalette>;
// Whether a bitmap's colour table shows the colours of a palette (none matches no table).
bool SameColors(const TGIFPalette& palette, const std::vector<vcl::TRGBQuad>& table);

// Unit-wide palette size exponent that new images start with.
extern int DefaultQuantizerBits;
// Set at start-up when the display shows 8 bits per pixel or fewer; never on this platform.
extern bool DisplayNeedsDither;

// Frame optimisation steps, one bit each.
using TFrameOptimizeOptions = std::uint8_t;
constexpr TFrameOptimizeOptions foCropTransparent = 1 << 0;
constexpr TFrameOptimizeOptions foMergeUnchanged = 1 << 1;
constexpr TFrameOptimizeOptions foDropRedundant = 1 << 2;
constexpr TFrameOptimizeOptions foSortColorMaps = 1 << 3;
constexpr TFrameOptimizeOptions foCheckReduction = 1 << 4;

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFImage* image);
  void ResetHeader();
  void Assign(const TGIFHeader& source);
  void Assign(const TGIFColorMap& source);
  TGIFGlobalColorMap& ColorMap() { return colorMap_; }
  const TGIFGlobalColorMap& ColorMap() const { return colorMap_; }
  std::uint16_t ScreenWidth = 0;
  std::uint16_t ScreenHeight = 0;
  std::uint8_t PackedFields = 0;
  std::uint8_t BackgroundColorIndex = 0;
  std::uint8_t AspectRatio = 0;
  int BitsPerPixel() const { return colorMap_.TableBits(); }
  int ColorResolution() const { return BitsPerPixel() - 1; }
  vcl::TColor BackgroundColor() { return colorMap_.ColorAt(BackgroundColorIndex); }
  // 2 when a sorted global map or an aspect ratio uses 89a fields; not part of the file's rule.
  int RequiredVersion() const override;
  void PreparePackedFields();
  void SaveToStream(std::ostream& stream) override;

 private:
  TGIFGlobalColorMap colorMap_;
};

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  void SaveToStream(std::ostream& stream) override;
};

class TGIFImageList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  TGIFSubImage* GetFrame(int index) const;
  void WriteAllItems(std::ostream& stream) override;
};

class TGIFExtensionList : public TGIFList {
 public:
  using TGIFList::TGIFList;
  TGIFExtension* ExtensionAt(int index) const;
};

// The transparent pixels of a frame: one bit a pixel, most significant first, a set bit marks
// a transparent pixel; rows padded to 16 bits.
struct TGIFMask {
  int Width = 0;
  int Height = 0;
  int RowBytes = 0;
  std::vector<std::uint8_t> Bits;
  bool IsSet(int x, int y) const { return Bits[y * RowBytes + x / 8] & (0x80 >> (x % 8)); }
};

class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImage* image);
  ~TGIFSubImage() override;

  void ResetFrame();
  bool IsEmpty() const;
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int value) { SetFrameRect(value, top_, width_, height_); }
  void SetTop(int value) { SetFrameRect(left_, value, width_, height_); }
  void SetWidth(int value) { SetFrameRect(left_, top_, value, height_); }
  void SetHeight(int value) { SetFrameRect(left_, top_, width_, value); }
  // Sizes beyond the 16 bits of the file raise "Invalid image dimensions".
  void SetFrameRect(int left, int top, int width, int height);
  vcl::TRect FrameRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  bool Interlaced() const { return packedFields_ & 0x40; }
  std::uint8_t PackedFields() const { return packedFields_; }

  void AllocatePixels();
  void ReleasePixels();
  void RequirePixels();
  std::uint8_t* PixelData() { return pixels_.data(); }
  const std::uint8_t* PixelData() const { return pixels_.data(); }
  std::size_t PixelDataSize() const { return pixels_.size(); }
  std::uint8_t PixelAt(int x, int y);
  std::uint8_t* RowData(int y);

  TGIFLocalColorMap& ColorMap() { return colorMap_; }
  const TGIFLocalColorMap& ColorMap() const { return colorMap_; }
  TGIFColorMap& EffectiveColorMap();
  TGIFExtensionList& Extensions() { return extensions_; }
  const TGIFExtensionList& Extensions() const { return extensions_; }
  TGIFGraphicControlExtension* FirstControlExtension() const { return firstControl_; }
  bool HasTransparency() const { return hasTransparency_; }

  // Frame import: from another frame, a bitmap or another graphic (null resets the frame).
  void Assign(const TGIFSubImage& source);
  void Assign(const vcl::TGraphic* source);
  void AssignTo(vcl::TBitmap& destination);
  // Marks the pixels of the mask transparent (a mask pixel that is not 0).
  void ApplyTransparencyMask(const vcl::TBitmap& mask);
  // The frame as a bitmap, rendered on first use and cached; null for an empty frame.
  vcl::TBitmap* ToBitmap();
  // Drops the cached bitmap, the import's included; it is rendered again when asked for. An
  // animation of many frames need not hold every frame twice.
  void ReleaseBitmap() { bitmap_.reset(); }
  std::unique_ptr<vcl::TBitmap> RenderBitmap();
  std::unique_ptr<vcl::TBitmap> RenderDitheredBitmap();
  const TGIFMask* TransparencyMask() const { return mask_.get(); }
  TGIFPalette FramePalette();
  void SetFramePalette(TGIFPalette palette);

  void CropTransparentBorders();
  int RequiredVersion() const override;
  void PrepareDescriptor();
  void SaveToStream(std::ostream& stream) override;
  void EncodeFrame(std::ostream& stream);

  // Drops what was made from the pixels (bitmap and mask) after they were changed.
  void PixelsChanged();
  // The local map changed: drops the palette and a bitmap made with another palette.
  void ColorMapChanged();

 private:
  friend class TGIFGraphicControlExtension;
  void ReleaseCaches();
  void ImportBitmap(const vcl::TBitmap& source);
  void Import8BitRows(const vcl::TBitmap& bitmap);
  void ImportPackedRows(const vcl::TBitmap& bitmap, int bits);
  void Import24BitRows(const vcl::TBitmap& bitmap);
  void ReportRowProgress(int row, const char* text);

  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::uint8_t packedFields_ = 0;
  std::vector<std::uint8_t> pixels_;
  TGIFLocalColorMap colorMap_{this};
  TGIFExtensionList extensions_;
  TGIFGraphicControlExtension* firstControl_ = nullptr;
  bool hasTransparency_ = false;
  std::unique_ptr<vcl::TBitmap> bitmap_;
  std::unique_ptr<TGIFMask> mask_;
  bool maskNeeded_ = true;
  TGIFPalette palette_;
};

class TGIFImage : public vcl::TGraphic {
 public:
  TGIFImage();
  ~TGIFImage() override;
  TGIFImage(const TGIFImage&) = delete;
  TGIFImage& operator=(const TGIFImage&) = delete;

  void ResetImage();
  // Imports a graphic into a new frame; answers the frame's index.
  int AddFrame(const vcl::TGraphic& source);
  // Adopts a frame made for this image; answers its index.
  int AddFrame(std::unique_ptr<TGIFSubImage> frame);
  void Assign(const vcl::TGraphic* source);
  void AssignTo(vcl::TBitmap& destination);
  vcl::TBitmap* CompositeBitmap();

  int Width() const override { return header_.ScreenWidth; }
  int Height() const override { return header_.ScreenHeight; }
  bool Empty() const override { return frames_.ItemCount() == 0; }
  // The logical screen; smaller than a frame's extent raises.
  void ScreenWidthLimit(int value);
  void ScreenHeightLimit(int value);

  TGIFImageList& Frames() { return frames_; }
  const TGIFImageList& Frames() const { return frames_; }
  TGIFHeader& Header() { return header_; }
  const TGIFHeader& Header() const { return header_; }
  TGIFGlobalColorMap& GlobalColorMap() { return header_.ColorMap(); }

  TGIFPalette Palette();
  void SetPalette(TGIFPalette palette);

  int RequiredVersion() const;
  int MaxBitsPerPixel() const;
  int MaxColorResolution() const;
  void SaveToStream(std::ostream& stream);
  // Writes the file through a temporary file renamed into place, so a failed write leaves any
  // earlier file as it was.
  void SaveToFile(const std::string& fileName);

  void OptimizeFrames(TFrameOptimizeOptions options, TReductionMethod reduction,
                      TDitherMethod dither, int bits);
  void MergeColorMaps();

  void ReportWarning(const void* sender, int severity, const std::string& message);
  void Progress(const void* sender, TProgressStage stage, int percent, bool redrawNow,
                const std::string& message);
  void NotifyChanged(const void* sender);

  bool UsesDisplayDither() const {
    return (PaintOptions & 0x0200) && (!(PaintOptions & 0x0400) || DisplayNeedsDither);
  }
  bool PaletteModified() const { return paletteModified_; }
  void SetPaletteModified(bool value) { paletteModified_ = value; }

  TReductionMethod ReductionMethod = rdWeb216;
  int QuantizerBits = DefaultQuantizerBits;
  TDitherMethod DitherMethod = dtNearest;
  // 0 = LZW, 1 = run-length codes.
  std::uint8_t Encoder = 0;
  std::uint16_t PaintOptions = 0x060F;
  // Settings of the painting side, copied along with an image.
  std::uint8_t ThreadPriority = 3;
  std::int32_t ForcedFrame = 0x1FFFFFFF;
  TGIFWarningEvent OnGIFWarning;
  TProgressEvent OnProgress;

 private:
  friend class TGIFStreamWriter;
  void SetScreenSize(int value, bool width);

  // Frames a streamed save wrote and took out of the list: the header still answers for them.
  struct TWrittenFrames {
    int Count = 0;
    int Version = 0;
    int Bits = 0;
  };
  TWrittenFrames written_;
  TGIFImageList frames_{this};
  TGIFHeader header_{this};
  std::unique_ptr<vcl::TBitmap> composite_;
  TGIFPalette palette_;
  bool paletteModified_ = false;
  bool inPalette_ = false;
};

class TGIFFileBuffer;

// A file written without a name in its destination's folder and given its name only when
// complete, so a failed write leaves any earlier file as it was and a killed one leaves nothing.
// Where the file system has no unnamed files it is written under a hidden name beside its
// destination, "." + name + ".~stillex-" + six letters or digits, which RemoveLeftovers clears;
// of a name too long for that, as many of its first whole characters as fit.
class TGIFTemporaryFile {
 public:
  // Raises when the file cannot be made.
  explicit TGIFTemporaryFile(const std::string& fileName);
  ~TGIFTemporaryFile();
  TGIFTemporaryFile(const TGIFTemporaryFile&) = delete;
  TGIFTemporaryFile& operator=(const TGIFTemporaryFile&) = delete;
  // A write that fails raises the system's error (std::system_error) through it.
  std::ostream& Stream();
  // Flushes and puts the file at its destination; raises when a write fails.
  void Commit();

  // Removes what writes of fileName cut short by a kill left under the hidden name: regular
  // files of this user with no other link that no write holds any more; links are not followed.
  static void RemoveLeftovers(const std::string& fileName);

 private:
  // Gives the unnamed file a new hidden name beside its destination; 0 or errno.
  int LinkHidden();

  std::string fileName_;
  std::string folder_;
  std::string hiddenHead_;  // the hidden name's part before its six letters
  std::string temp_;        // the hidden name while one stands in the folder
  int fd_ = -1;
  std::unique_ptr<TGIFFileBuffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Optimises and writes an animation frame by frame, as OptimizeFrames on the whole image and
// then SaveToStream would, byte for byte, while holding only the frames a later one can still
// change: the frame before the newest, the frames cropped away behind it, the first frame until
// another one is sure to stay, and a copy of the frame the next one is compared with. A frame
// leaves the image once written. For images without a global colour map (so no MergeColorMaps);
// frames that use none of their own are held to the end.
class TGIFStreamWriter {
 public:
  // The image must have no frames yet; the stream must allow seeking back to the header.
  TGIFStreamWriter(TGIFImage& image, std::ostream& stream, TFrameOptimizeOptions options,
                   TReductionMethod reduction);
  ~TGIFStreamWriter();
  // The image's newest frame is complete, extensions included.
  void FrameAdded();
  // After the last frame: the frames held back, the trailer, and the header over the space kept
  // for it, with the progress of a save. Raises "Unsupported GIF version" when no frame remains.
  void Finish();

 private:
  // What the optimiser must still know of a frame after its own steps.
  struct TPending {
    int Index = 0;         // in the order the frames came
    bool Survivor = true;  // not cropped away
    int SurvivorIndex = 0;
    int Delay = 0;         // of a frame cropped away: the delay it passes on
    bool Decided = false;  // redundant extensions dropped
    bool Goes = false;     // carries nothing and is not written
  };
  void PassOnDelays(int end);
  void WriteDecided();
  void Write(TGIFSubImage& frame);

  TGIFImage& image_;
  std::ostream& stream_;
  TFrameOptimizeOptions options_;
  TReductionMethod reduction_;
  std::streampos start_;
  std::vector<TPending> pending_;  // one a frame of the image's list
  int arrived_ = 0;
  int survivors_ = 0;
  // The newest frame as it came (before its merge and crop): its bounds and disposal, and a copy
  // when it may be the frame later ones are compared with.
  vcl::TRect previousRect_;
  int previousDisposal_ = -1;
  std::unique_ptr<TGIFSubImage> previous_;
  std::unique_ptr<TGIFSubImage> earlier_;
};

// Progress reports that always end, with 0 % when an exception is passing.
class TProgressScope {
 public:
  TProgressScope(TGIFImage* image, const void* sender, std::string text, bool redrawAtEnd);
  ~TProgressScope() noexcept(false);
  void Running(const void* sender, int percent);
  // The redraw value of the ending report.
  void SetRedrawAtEnd(bool value) { redrawAtEnd_ = value; }

 private:
  TGIFImage* image_;
  const void* sender_;
  std::string text_;
  bool redrawAtEnd_;
  int uncaught_;
};

// a x b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

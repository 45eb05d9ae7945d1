/*
 * Tests TPictureIO's save paths. Covered are choosing a writer by file extension, errors when
 * creating or writing fails, and keeping the existing file when a save fails or is cancelled. Also
 * covered are permissions, the order of progress and finish events, size limits, work on a view's
 * bitmap, JPEG marker preparation, and saving through symbolic links. Many tests swap entries of
 * io.Writers for lambdas that record a name and write it as the file's content, so the file shows
 * which writer ran. The JPEG and BMP writers are left in place and leave their real signatures.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "writers/PictureIO.h"
#include "writers/tests/TestFiles.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using testfiles::ReadFile;
using testfiles::TempDir;

namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Stand-in writers: each writes its format's name, so the file shows which one ran.
void UseStandIns(TPictureIO& io, std::vector<std::string>& calls) {
  // The lambdas capture calls by reference, so io must not save after calls is destroyed.
  auto plain = [&calls](const char* name) {
    return [&calls, name](vcl::TStream& s, const TPicBitmap&, TIOParamsVals&, TPicWriterProgress&) {
      calls.push_back(name);
      s.WriteBuffer(name, std::strlen(name));
    };
  };
  auto masked = [&calls](const char* name) {
    return [&calls, name](vcl::TStream& s, const TPicBitmap&, TIOParamsVals&, const pic::TPicMask*,
                          TPicWriterProgress&) {
      calls.push_back(name);
      s.WriteBuffer(name, std::strlen(name));
    };
  };
  io.Writers.Pcx = plain("PCX");
  io.Writers.Dcx = plain("DCX");
  io.Writers.Pxm = plain("PXM");
  io.Writers.Gif = plain("GIF");
  io.Writers.Tga = masked("TGA");
  io.Writers.Png = masked("PNG");
  // The file save must call the TIFF writer with append false and a bitmap.
  io.Writers.Tiff = [&calls](vcl::TStream& s, bool append, const TPicBitmap* b, TIOParamsVals&,
                             TPicWriterProgress&) {
    EXPECT_FALSE(append);
    EXPECT_NE(b, nullptr);
    calls.push_back("TIFF");
    s.WriteBuffer("TIFF", 4);
  };
  // Records the number of icon sizes passed, so "ICO1" means one size.
  io.Writers.Ico = [&calls](vcl::TStream& s, const TPicBitmap&, TIOParamsVals&, const int*,
                            const TIconSize*, int count, TPicWriterProgress&) {
    calls.push_back("ICO" + std::to_string(count));
    s.WriteBuffer("ICO", 3);
  };
  // Format 0 writes JP2 and any other value writes J2K; the codes in the table show .jp2 alone
  // taking 0.
  io.Writers.Jpeg2000 = [&calls](vcl::TStream& s, const TPicBitmap&, TIOParamsVals&, int format,
                                 TPicWriterProgress&) {
    std::string name = format == 0 ? "JP2" : "J2K";
    calls.push_back(name);
    s.WriteBuffer(name.data(), name.size());
  };
}

void Fill(TPictureIO& io, int w = 16, int h = 8) {
  *io.PicBitmap() = testfiles::Gradient(w, h);
}

}  // namespace

// The extension match ignores case (.JPEG, .TIFF, .Dib, .PPM). Each save sets FileType to the
// format's code and FileName to the full name.
TEST(TPictureIO, SaveToFilePicksTheWriterByExtension) {
  struct Case {
    const char* ext;
    const char* signature;
    int code;
  };
  const Case cases[] = {
      {".jpg", "\xFF\xD8\xFF", 3}, {".JPEG", "\xFF\xD8\xFF", 3},
      {".jpe", "\xFF\xD8\xFF", 3}, {".jif", "\xFF\xD8\xFF", 3},
      {".jp2", "JP2", 13},         {".j2k", "J2K", 14},
      {".jpc", "J2K", 14},         {".J2C", "J2K", 14},
      {".pcx", "PCX", 4},          {".dcx", "DCX", 19},
      {".gif", "GIF", 2},          {".tif", "TIFF", 1},
      {".TIFF", "TIFF", 1},        {".fax", "TIFF", 1},
      {".g3f", "TIFF", 1},         {".g3n", "TIFF", 1},
      {".png", "PNG", 8},          {".bmp", "BM", 5},
      {".Dib", "BM", 5},           {".rle", "BM", 5},
      {".tga", "TGA", 11},         {".targa", "TGA", 11},
      {".vda", "TGA", 11},         {".icb", "TGA", 11},
      {".vst", "TGA", 11},         {".win", "TGA", 11},
      {".pxm", "PXM", 12},         {".pbm", "PXM", 12},
      {".pgm", "PXM", 12},         {".PPM", "PXM", 12},
      {".ico", "ICO", 6},
  };
  TempDir dir;
  TPictureIO io;
  std::vector<std::string> calls;
  UseStandIns(io, calls);
  Fill(io);
  for (const Case& c : cases) {
    std::string name = dir / (std::string("Pic") + c.ext);
    io.SaveToFile(name);
    std::string file = Text(ReadFile(name));
    EXPECT_EQ(file.substr(0, std::strlen(c.signature)), c.signature) << c.ext;
    EXPECT_EQ(io.Params.FileType, c.code) << c.ext;
    EXPECT_EQ(io.Params.FileName, name) << c.ext;
    EXPECT_FALSE(io.Aborting) << c.ext;
  }
  // The ICO writer is called once, with one size, which is the record's default.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ICO1"), 1);  // one icon size by default
  // Nothing but the targets was left in the folder.
  EXPECT_EQ(dir.Entries().size(), std::size(cases));
}

// Each name has an unknown extension or none in its last component ("folder.jpg/picture" and
// "picture." included). Each sets Aborting, creates nothing and leaves FileType at 0.
TEST(TPictureIO, UnknownOrMissingExtensionsWriteNothing) {
  TempDir dir;
  TPictureIO io;
  Fill(io);
  for (const char* name : {"picture", "picture.wbmp", "picture.ps", "picture.eps", "picture.pdf",
                           "picture.psd", "picture.xyz", "folder.jpg/picture", "picture."}) {
    io.Aborting = false;
    io.SaveToFile(dir / name);
    EXPECT_TRUE(io.Aborting) << name;
  }
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_EQ(io.Params.FileType, 0);
  // An empty name does nothing at all.
  int finished = 0;
  io.OnFinishWork = [&](vcl::TObject*) { ++finished; };
  io.Aborting = false;
  // An empty name returns early: Aborting is not set and OnFinishWork doesn't fire.
  io.SaveToFile("");
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(finished, 0);
}

// A relative name in a missing folder raises EFCreateError, whose message carries the absolute
// path and the system error text. Both saves set Aborting and leave FileName and FileType as they
// were.
TEST(TPictureIO, CreateErrorNamesTheFullPath) {
  TPictureIO io;
  Fill(io);
  std::string name = "no-such-folder-q/picture.jpg";
  std::string full = (std::filesystem::current_path() / name).string();
  int finished = 0;
  io.OnFinishWork = [&](vcl::TObject*) { ++finished; };
  for (auto save : {&TPictureIO::SaveJpegFile, &TPictureIO::SaveBmpFile}) {
    try {
      (io.*save)(name);
      ADD_FAILURE() << "no error";
    } catch (const vcl::EFCreateError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot create file \"" + full + "\". No such file or directory");
    }
    EXPECT_TRUE(io.Aborting);
  }
  EXPECT_EQ(finished, 1);  // the JPEG save reports its end; the BMP save fails before its body
  EXPECT_EQ(io.Params.FileType, 0);
  EXPECT_EQ(io.Params.FileName, "");
}

namespace {

// Files may grow to `bytes` only while this lives: writes past it fail as on a full device.
class FileSizeLimit {
 public:
  // Keeps the old limit and the old SIGXFSZ handler for the destructor. SIGXFSZ is ignored so that
  // a write past the limit fails with "File too large" instead of ending the process. Only the
  // soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit first and then the handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int);
};

}  // namespace

// A 400x300 gradient at JPEG quality 100 passes 1024 bytes in every format, so each save hits the
// limit. The save must raise EWriteError naming the file, keep the old content, and leave FileName
// and FileType as set before.
TEST(TPictureIO, AFullDeviceRaisesNamingTheFileAndKeepsTheOldOne) {
  TPictureIO io;
  Fill(io, 400, 300);
  io.Params.JpegQuality = 100;
  io.Params.IconSizes[0] = {64, 64};
  for (const char* ext : {".jpg", ".jp2", ".j2k", ".pcx", ".dcx", ".gif", ".tif", ".png", ".bmp",
                          ".tga", ".ppm", ".ico"}) {
    TempDir dir;
    std::string name = dir / (std::string("old") + ext);
    std::ofstream(name) << "old picture";
    io.Params.FileName = "before";
    io.Params.FileType = 0;
    try {
      // The limit lives inside the try block, so it is lifted before the handler and the checks
      // run.
      FileSizeLimit limit(1024);
      io.SaveToFile(name);
      ADD_FAILURE() << ext << ": no error";
    } catch (const vcl::EWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + name + "\". File too large") << ext;
    }
    EXPECT_TRUE(io.Aborting) << ext;
    EXPECT_EQ(Text(ReadFile(name)), "old picture") << ext;
    EXPECT_EQ(io.Params.FileName, "before");
    EXPECT_EQ(io.Params.FileType, 0);
    EXPECT_EQ(dir.Entries().size(), 1u) << ext;  // no temporary file is left
  }
}

// A writer that writes part of a file and then throws lets its own exception through unchanged.
// The old file keeps its content and no second entry is left in the folder.
TEST(TPictureIO, AFailedWriterKeepsTheFileItWasToReplace) {
  TempDir dir;
  TPictureIO io;
  Fill(io);
  std::string name = dir / "keep.jpg";
  std::ofstream(name) << "old picture";
  io.Writers.Jpeg = [](vcl::TStream& s, const TPicBitmap&, TIOParamsVals&, TPicWriterProgress&) {
    s.WriteBuffer("partial", 7);
    throw EPicJpegException("Bogus marker length");
  };
  EXPECT_THROW(io.SaveJpegFile(name), EPicJpegException);
  EXPECT_EQ(Text(ReadFile(name)), "old picture");
  EXPECT_EQ(dir.Entries().size(), 1u);
  // A writer that stops early (the user's cancel) leaves no file either, and raises nothing.
  io.Writers.Jpeg = [](vcl::TStream& s, const TPicBitmap&, TIOParamsVals&, TPicWriterProgress& p) {
    s.WriteBuffer("partial", 7);
    p.Abort();
  };
  // A cancel sets Aborting without raising anything, leaves no new.jpg, and leaves FileType at 0.
  io.SaveJpegFile(dir / "new.jpg");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(dir.Entries().size(), 1u);
  EXPECT_EQ(io.Params.FileType, 0);
}

// Replacing a file keeps its mode of 0640. A new file gets 0666 narrowed by umask 027, which is
// also 0640.
TEST(TPictureIO, ReplacingAFileKeepsItsPermissions) {
  TempDir dir;
  TPictureIO io;
  Fill(io);
  std::string name = dir / "p.bmp";
  std::ofstream(name) << "old";
  std::filesystem::permissions(name, std::filesystem::perms(0640));
  io.SaveBmpFile(name);
  EXPECT_EQ(Text(ReadFile(name)).substr(0, 2), "BM");
  EXPECT_EQ(std::filesystem::status(name).permissions(), std::filesystem::perms(0640));
  // A new file gets the usual mode, narrowed by the umask.
  mode_t old = ::umask(027);
  io.SavePngFile(dir / "new.png");
  ::umask(old);
  EXPECT_EQ(std::filesystem::status(dir / "new.png").permissions(), std::filesystem::perms(0640));
}

// The BMP save reports 0, 25, 50, 75 and 100 for its four rows and then finishes. The JPEG path
// reports no 0 and reports 100 twice.
TEST(TPictureIO, ProgressAndFinishFireInOrderAlsoWhenAWriterRaises) {
  TempDir dir;
  TPictureIO io;
  Fill(io, 4, 4);
  std::vector<std::string> events;
  io.OnProgress = [&](vcl::TObject* sender, int per) {
    EXPECT_EQ(sender, &io);
    events.push_back(std::to_string(per));
  };
  io.OnFinishWork = [&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &io);
    events.push_back("finish");
  };
  io.SaveBmpFile(dir / "a.bmp");
  EXPECT_EQ(events, (std::vector<std::string>{"0", "25", "50", "75", "100", "finish"}));
  events.clear();
  io.SaveJpegFile(dir / "a.jpg");
  EXPECT_EQ(events, (std::vector<std::string>{"25", "50", "75", "100", "100", "finish"}));

  events.clear();
  io.Writers.Tiff = [](vcl::TStream&, bool, const TPicBitmap*, TIOParamsVals&,
                       TPicWriterProgress& p) {
    p.Start(2);
    p.RowCounter = 1;
    p.Report();
    throw EPicException("broken");
  };
  EXPECT_THROW(io.SaveTiffFile(dir / "a.tif"), EPicException);
  EXPECT_EQ(events, (std::vector<std::string>{"50", "100", "finish"}));
  EXPECT_EQ(io.Params.FileType, 3);  // still the JPEG's
}

namespace {

// Every extension of the save table.
const char* const kSaveExtensions[] = {
    ".jpg", ".jpeg", ".jpe", ".jif", ".jp2", ".j2k", ".jpc", ".j2c", ".pcx", ".dcx", ".gif",
    ".tif", ".tiff", ".fax", ".g3f", ".g3n", ".png", ".bmp", ".dib", ".rle", ".tga", ".targa",
    ".vda", ".icb",  ".vst", ".win", ".pxm", ".pbm", ".pgm", ".ppm", ".ico"};

}  // namespace

// Zero width or height fails in every format with "no pixels". A width of 70000 fails, with "at
// most" in the message, in every format missing from the holdsIt list. Each failure raises
// EPicSizeError before the old file is touched and sets Aborting.
TEST(TPictureIO, SizesAFileCannotHoldRaiseAndKeepTheOldFile) {
  struct Size {
    int width, height;
    const char* holdsIt;  // extensions that can hold the size
  };
  const Size sizes[] = {
      {0, 0, ""},
      {5, 0, ""},
      {0, 5, ""},
      {70000, 2,
       ".jp2 .j2k .jpc .j2c .tif .tiff .fax .g3f .g3n .png .bmp .dib .rle .pxm .pbm .pgm .ppm "
       ".ico"},
  };
  TempDir dir;
  TPictureIO io;
  for (const Size& size : sizes) {
    *io.PicBitmap() = TPicBitmap(size.width, size.height, TPicPixelFormat::pf24Bgr);
    for (const char* ext : kSaveExtensions) {
      std::string name = dir / (std::string("old") + ext);
      std::ofstream(name) << "old picture";
      io.Params.FileName = "before";
      io.Params.FileType = 0;
      std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + ext;
      // Padding both sides with spaces makes each extension match only whole, so ".tif" doesn't
      // match ".tiff".
      bool holds = (std::string(" ") + size.holdsIt + " ").find(std::string(" ") + ext + " ") !=
                   std::string::npos;
      if (holds) {
        io.SaveToFile(name);
        EXPECT_NE(Text(ReadFile(name)), "old picture") << what;
        EXPECT_EQ(io.Params.FileName, name) << what;
      } else {
        try {
          io.SaveToFile(name);
          ADD_FAILURE() << what << ": no error";
        } catch (const EPicSizeError& e) {
          std::string text = e.what();
          // rfind(..., 0) == 0 checks that the message starts with the "Cannot save file" prefix.
          EXPECT_EQ(text.rfind("Cannot save file \"" + name + "\". ", 0), 0u) << text;
          EXPECT_NE(text.find(size.width == 0 || size.height == 0 ? "no pixels" : "at most"),
                    std::string::npos)
              << text;
        }
        EXPECT_EQ(Text(ReadFile(name)), "old picture") << what;
        EXPECT_EQ(io.Params.FileName, "before") << what;
        EXPECT_EQ(io.Params.FileType, 0) << what;
        EXPECT_TRUE(io.Aborting) << what;
      }
      EXPECT_EQ(dir.Entries().size(), 1u) << what;  // no temporary file is left
      // Removing the file lets the next extension start again from exactly one entry.
      std::filesystem::remove(name);
    }
  }
}

// The stream saves check the size before writing anything, so the memory stream stays empty.
TEST(TPictureIO, StreamSavesAndIconSizesFollowTheSameRule) {
  TPictureIO io;
  *io.PicBitmap() = TPicBitmap(0, 3, TPicPixelFormat::pf24Bgr);
  vcl::TMemoryStream memory;
  EXPECT_THROW(io.SaveBmpStream(memory), EPicSizeError);
  EXPECT_THROW(io.WriteDcxToStream(memory), EPicSizeError);
  EXPECT_THROW(io.WriteJpeg2000ToStream(memory, 0), EPicSizeError);
  EXPECT_EQ(memory.Size(), 0);
  // An icon entry holds each side in one byte, 0 meaning 256.
  TempDir dir;
  Fill(io);
  io.Params.IconSizes[0] = {256, 256};
  io.SaveIcoFile(dir / "a.ico");
  // Byte 6 is the width byte of the first directory entry after the 6-byte ICO header; 256 is
  // stored as 0.
  EXPECT_EQ(ReadFile(dir / "a.ico").at(6), 0);
  std::ofstream(dir / "a.ico") << "old";
  // 300 doesn't fit in one byte, so the save raises and the old "old" content stays.
  io.Params.IconSizes[0] = {300, 300};
  EXPECT_THROW(io.SaveIcoFile(dir / "a.ico"), EPicSizeError);
  EXPECT_EQ(Text(ReadFile(dir / "a.ico")), "old");
  // The OS/2 header of a BMP holds 16-bit sizes.
  *io.PicBitmap() = TPicBitmap(70000, 1, TPicPixelFormat::pf24Bgr);
  // BMP version 2 selects the OS/2 header, whose 16-bit width can't hold 70000.
  io.Params.BmpVersion = 2;
  EXPECT_THROW(io.SaveBmpFile(dir / "a.bmp"), EPicSizeError);
  EXPECT_EQ(dir.Entries().size(), 1u);
}

// ViewIO makes one TPictureIO per view and returns it again on later calls. The IO works on the
// view's own bitmap, and its size is read again at each save.
TEST(TPictureIO, WorksOnTheViewsBitmapAndFollowsItsResolution) {
  TempDir dir;
  pic::TPictureBox view;
  TPictureIO& io = ViewIO(view);
  EXPECT_EQ(&ViewIO(view), &io);  // made once, owned by the view
  EXPECT_EQ(io.AttachedView(), &view);
  EXPECT_EQ(io.Bitmap(), &view.Bitmap());
  EXPECT_EQ(io.Params.DpiX, 300);
  EXPECT_EQ(view.DpiX(), 0);  // the defaults ran before the IO object was attached
  // The application draws on the bitmap and saves; the size is read again at the save.
  io.Bitmap()->SetSize(5, 3);
  io.Bitmap()->Fill(vcl::RGB(200, 10, 10));
  io.SaveBmpFile(dir / "v.bmp");
  auto bmp = ReadFile(dir / "v.bmp");
  ASSERT_GE(bmp.size(), 26u);
  // Header bytes 18 and 22 are the low bytes of the BMP width (5) and height (3).
  EXPECT_EQ(bmp[18], 5);
  EXPECT_EQ(bmp[22], 3);
  // A change announced by the view copies its resolution, still 0, into the record.
  view.Update();
  EXPECT_EQ(io.Params.DpiX, 0);
  EXPECT_EQ(io.Params.ExifXResolution, 0.0);
  // A resolution set while attached reaches the view and comes back.
  io.Params.SetDpiX(96);
  io.Params.SetDpiY(0);
  view.Update();
  EXPECT_EQ(io.Params.DpiX, 96);
  EXPECT_EQ(io.Params.DpiY, 0);
}

// A JPEG save turns XmpText into an APP1 payload made of the 29-byte namespace prefix, a NUL and
// the 12-byte text, 41 bytes in all. A second save replaces that marker rather than adding
// another.
TEST(TPictureIO, JpegSavePreparesTheMarkerList) {
  TempDir dir;
  TPictureIO io;
  Fill(io);
  io.Params.XmpText = "<x:xmpmeta/>";
  io.SaveJpegFile(dir / "a.jpg");
  io.SaveJpegFile(dir / "a.jpg");
  // The XMP block replaces its predecessor, so the list does not grow.
  ASSERT_EQ(io.Params.JpegMarkers.Count(), 1);
  std::string payload(reinterpret_cast<const char*>(io.Params.JpegMarkers.MarkerData(0)),
                      io.Params.JpegMarkers.MarkerLength(0));
  EXPECT_EQ(payload, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
  std::string file = Text(ReadFile(dir / "a.jpg"));
  // Offset 20 is 2 bytes of SOI plus the 18-byte JFIF APP0.
  EXPECT_EQ(file.find("\xFF\xE1"), 20u);  // right after SOI and the 18-byte JFIF APP0

  // The EXIF block joins the XMP block and goes first among the APP1 markers.
  io.Params.ExifPresent = true;
  io.SaveJpegFile(dir / "b.jpg");
  ASSERT_EQ(io.Params.JpegMarkers.Count(), 2);
  EXPECT_TRUE(
      IsExifBlock(io.Params.JpegMarkers.MarkerData(0), io.Params.JpegMarkers.MarkerLength(0)));
  // "Exif" sits at 24: the APP1 begins at 20, followed by 2 marker bytes and 2 length bytes.
  EXPECT_EQ(Text(ReadFile(dir / "b.jpg")).find("Exif"), 24u);
}

// A save through a symlink writes the file it points to and leaves the link in place, even when
// the target doesn't exist yet. A link into a missing folder fails with an error naming the link.
// FileName keeps the last successful name, and a directory in the way is left standing.
TEST(TPictureIO, SavingThroughALinkReplacesWhatItPointsTo) {
  TempDir dir;
  TPictureIO io;
  Fill(io);
  std::ofstream(dir / "real.bmp") << "old";
  std::filesystem::create_symlink(dir / "real.bmp", dir / "link.bmp");
  io.SaveBmpFile(dir / "link.bmp");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(Text(ReadFile(dir / "real.bmp")).substr(0, 2), "BM");
  // A link to a file not made yet: the picture goes where it points and the link stays.
  std::filesystem::remove(dir / "real.bmp");
  io.SaveBmpFile(dir / "link.bmp");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bmp"));
  EXPECT_EQ(Text(ReadFile(dir / "real.bmp")).substr(0, 2), "BM");
  // One into a missing folder fails naming the link, which stays as it was.
  std::filesystem::create_symlink(dir / "missing/p.png", dir / "away.png");
  try {
    io.SavePngFile(dir / "away.png");
    ADD_FAILURE() << "no error";
  } catch (const vcl::EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + dir / "away.png" + "\". No such file or directory");
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "away.png"));
  EXPECT_EQ(io.Params.FileName, dir / "link.bmp");
  // A folder in the way is not replaced.
  std::filesystem::create_directory(dir / "folder.bmp");
  EXPECT_THROW(io.SaveBmpFile(dir / "folder.bmp"), vcl::EFCreateError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.bmp"));
}

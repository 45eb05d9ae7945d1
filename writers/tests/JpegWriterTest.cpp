/*
 * Checks the baseline and progressive JPEG encoder by parsing the segments it writes, by decoding
 * its output with djpeg, and by comparing it byte for byte with cjpeg. Segments walks the marker
 * segments from SOI up to the first SOS, and Find picks one by marker code. Encode runs EncodeJpeg
 * over a memory stream with an abort flag, and MeanError measures the decoded error per channel.
 * Other tests cover the record's density, quality, colour space and extra markers, and the
 * library's error texts. They also cover memory shortage in a child process under an address-space
 * limit, progress reports, aborts, and streams that write short or throw.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "platform/os/Sanitizers.h"
#include "writers/JpegWriter.h"
#include "writers/tests/TestFiles.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using testfiles::Gradient;

namespace {

// One marker segment: the code byte after 0xFF, and the payload without its two length bytes.
struct Segment {
  int marker;
  std::vector<std::uint8_t> payload;
};

// The segments from SOI up to and including SOS, and whether the file ends with EOI.
std::vector<Segment> Segments(const std::vector<std::uint8_t>& f, bool* endsWithEoi = nullptr) {
  std::vector<Segment> out;
  // The walk starts after the 2-byte SOI. It stops after SOS, since entropy-coded data follows, or
  // at any position that does not hold 0xFF.
  std::size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    int marker = f[i + 1];
    // Each length counts its own two bytes but not the marker. An APP0 of length 16 at i = 2 gives
    // a 14-byte payload from 6 to 20, and the next marker at 20.
    std::size_t len = f[i + 2] << 8 | f[i + 3];
    out.push_back({marker, {f.begin() + i + 4, f.begin() + i + 2 + len}});
    i += 2 + len;
    if (marker == 0xDA) break;
  }
  // EOI is checked on the file's last two bytes, apart from the walk.
  if (endsWithEoi) *endsWithEoi = f.size() >= 2 && f[f.size() - 2] == 0xFF && f.back() == 0xD9;
  return out;
}

const Segment* Find(const std::vector<Segment>& s, int marker) {
  for (const auto& seg : s)
    if (seg.marker == marker) return &seg;
  return nullptr;
}

// The encoder is always given an abort flag. When the caller passes one, it can see afterwards
// whether the encoder set it.
std::vector<std::uint8_t> Encode(const TPicBitmap& picture, TIOParamsVals& params,
                                 bool* aborted = nullptr) {
  vcl::TMemoryStream stream;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = aborted != nullptr ? aborted : &aborting;
  EncodeJpeg(stream, picture, params, progress);
  return stream.Bytes();
}

// Decodes with djpeg, an independent reader.
testfiles::Rgb Decode(const std::vector<std::uint8_t>& jpeg) {
  testfiles::TempDir dir;
  std::ofstream(dir / "a.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  // Writes the bytes to a temporary file and parses the PNM that djpeg prints to standard output.
  return testfiles::ParsePnm(testfiles::Run("djpeg -pnm '" + (dir / "a.jpg") + "'"));
}

double MeanError(const TPicBitmap& picture, const testfiles::Rgb& decoded) {
  double sum = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      auto a = picture.Pixel(x, y), b = decoded.At(x, y);
      sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  // The mean absolute difference per channel over all pixels, in 0 to 255 units; decoded must be
  // at least as large as the picture.
  return sum / (3.0 * picture.Width() * picture.Height());
}

}  // namespace

TEST(EncodeJpeg, DefaultsGiveBaselineJfifAt300Dpi) {
  TIOParamsVals params;  // no IO object: resolution 0 falls back to 300
  ASSERT_EQ(params.DpiX, 0);
  auto file = Encode(Gradient(64, 48), params);
  bool eoi = false;
  auto seg = Segments(file, &eoi);
  ASSERT_FALSE(seg.empty());
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  EXPECT_TRUE(eoi);
  ASSERT_EQ(seg[0].marker, 0xE0);
  const auto& app0 = seg[0].payload;
  // APP0 payload offsets: 0 to 4 hold the identifier, 5 and 6 the version, 7 the unit, and 8-9 and
  // 10-11 the X and Y density, big-endian.
  EXPECT_EQ(std::string(app0.begin(), app0.begin() + 5), std::string("JFIF\0", 5));
  EXPECT_EQ(app0[5], 1);  // version 1.01
  EXPECT_EQ(app0[6], 1);
  EXPECT_EQ(app0[7], 1);  // dots per inch
  EXPECT_EQ(app0[8] << 8 | app0[9], 300);
  EXPECT_EQ(app0[10] << 8 | app0[11], 300);
  const Segment* sof = Find(seg, 0xC0);
  ASSERT_NE(sof, nullptr);
  // SOF0 payload: byte 0 holds the sample precision, 1-2 the height, 3-4 the width and 5 the
  // component count.
  EXPECT_EQ(sof->payload[1] << 8 | sof->payload[2], 48);
  EXPECT_EQ(sof->payload[3] << 8 | sof->payload[4], 64);
  EXPECT_EQ(sof->payload[5], 3);
}

TEST(EncodeJpeg, DensityTakesEachResolutionOrFallsBack) {
  TIOParamsVals params;
  params.DpiX = 72;
  // A zero resolution falls back to 300 for that axis only.
  params.DpiY = 0;
  auto app0 = Segments(Encode(Gradient(8, 8), params))[0].payload;
  EXPECT_EQ(app0[8] << 8 | app0[9], 72);
  EXPECT_EQ(app0[10] << 8 | app0[11], 300);
  params.DpiX = 65536 + 96;  // only the low 16 bits count
  app0 = Segments(Encode(Gradient(8, 8), params))[0].payload;
  EXPECT_EQ(app0[8] << 8 | app0[9], 96);
}

TEST(EncodeJpeg, QualityScalesTheQuantisationTables) {
  // The first entry of the standard luminance table is 16; quality q scales it by
  // 5000 / q (below 50) or 200 - 2q percent, rounded.
  for (auto [quality, expected] : {std::pair{80, 6}, {50, 16}, {25, 32}, {100, 1}}) {
    TIOParamsVals params;
    params.JpegQuality = quality;
    auto seg = Segments(Encode(Gradient(16, 16), params));
    const Segment* dqt = Find(seg, 0xDB);
    ASSERT_NE(dqt, nullptr);
    // Payload byte 0 holds the table's precision and number; byte 1 is the table's first entry.
    EXPECT_EQ(dqt->payload[1], expected) << "quality " << quality;
  }
}

TEST(EncodeJpeg, ColourSpacesGiveTheirMarkersAndComponents) {
  struct Case {
    int code;
    bool jfif;
    bool adobe;
    std::vector<int> ids;
  };
  // Codes 0 and 9 give an Adobe marker, no JFIF marker, and components R, G, B. Code 1 gives one
  // component and code 2 three, both with JFIF only. Code 3 gives both markers with C, M, Y, K,
  // and code 4 four numbered components with Adobe only.
  for (const Case& c :
       {Case{0, false, true, {'R', 'G', 'B'}}, Case{1, true, false, {1}},
        Case{2, true, false, {1, 2, 3}}, Case{3, true, true, {'C', 'M', 'Y', 'K'}},
        Case{4, false, true, {1, 2, 3, 4}}, Case{9, false, true, {'R', 'G', 'B'}}}) {
    TIOParamsVals params;
    params.JpegColorSpace = static_cast<std::uint8_t>(c.code);
    auto file = Encode(Gradient(16, 16), params);
    auto seg = Segments(file);
    EXPECT_EQ(Find(seg, 0xE0) != nullptr, c.jfif) << "code " << c.code;
    EXPECT_EQ(Find(seg, 0xEE) != nullptr, c.adobe) << "code " << c.code;
    const Segment* sof = Find(seg, 0xC0);
    ASSERT_NE(sof, nullptr);
    ASSERT_EQ(sof->payload[5], c.ids.size()) << "code " << c.code;
    for (std::size_t i = 0; i < c.ids.size(); ++i)
      EXPECT_EQ(sof->payload[6 + 3 * i], c.ids[i]) << "code " << c.code << " component " << i;
  }
}

TEST(EncodeJpeg, DecodesToTheSourceInEveryColourSpace) {
  TPicBitmap source = Gradient(40, 30);
  // At quality 95, the mean error stays below 3 levels in each colour space that the reader turns
  // back into RGB.
  for (int code : {0, 2, 3, 4}) {
    TIOParamsVals params;
    params.JpegColorSpace = static_cast<std::uint8_t>(code);
    params.JpegQuality = 95;
    auto decoded = Decode(Encode(source, params));
    ASSERT_EQ(decoded.width, 40);
    ASSERT_EQ(decoded.height, 30);
    EXPECT_LT(MeanError(source, decoded), 3.0) << "code " << code;
  }
  // Gray: the reader's gray of the source's colours.
  TIOParamsVals params;
  params.JpegColorSpace = 1;
  params.JpegQuality = 95;
  auto decoded = Decode(Encode(source, params));
  double sum = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      auto c = source.Pixel(x, y);
      // The weights are 0.299, 0.587 and 0.114 of red, green and blue; 1200 is the pixel count, 40
      // * 30.
      sum += std::abs(0.299 * c.r + 0.587 * c.g + 0.114 * c.b - decoded.At(x, y).r);
    }
  EXPECT_LT(sum / 1200, 3.0);
}

TEST(EncodeJpeg, OtherFormatsAreWrittenFromA24BitCopy) {
  TPicBitmap bits(16, 8, TPicPixelFormat::pf1Bit);
  for (int x = 8; x < 16; ++x)
    for (int y = 0; y < 8; ++y) bits.SetPixel(x, y, {255, 255, 255});
  TIOParamsVals params;
  params.JpegQuality = 100;
  // The right half is white and the left black. The check that follows shows the source is still
  // 1-bit, so the 24-bit conversion works on a copy.
  auto decoded = Decode(Encode(bits, params));
  EXPECT_EQ(bits.PixelFormat(), TPicPixelFormat::pf1Bit);
  EXPECT_LT(MeanError(bits, decoded), 4.0);
}

TEST(EncodeJpeg, ProgressiveWritesSof2AndManyScans) {
  TIOParamsVals params;
  params.JpegProgressive = true;
  auto file = Encode(Gradient(32, 32), params);
  auto seg = Segments(file);
  EXPECT_NE(Find(seg, 0xC2), nullptr);
  EXPECT_EQ(Find(seg, 0xC0), nullptr);
  int scans = 0;
  for (std::size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) ++scans;
  EXPECT_GT(scans, 1);
  EXPECT_LT(MeanError(Gradient(32, 32), Decode(file)), 4.0);
}

TEST(EncodeJpeg, MarkersFollowTheLibrarysOwnInSortedOrderWithoutApp14) {
  TIOParamsVals params;
  const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  const std::uint8_t adobe[] = {'A', 'd', 'o', 'b', 'e'};
  const std::uint8_t note[] = {'h', 'i'};
  // The markers are added out of order: 254 (COM), 238 (APP14) and 225 (APP1).
  params.JpegMarkers.AddMarker(254, note, sizeof note);
  params.JpegMarkers.AddMarker(238, adobe, sizeof adobe);
  params.JpegMarkers.AddMarker(225, exif, sizeof exif);
  auto seg = Segments(Encode(Gradient(8, 8), params));
  ASSERT_GE(seg.size(), 3u);
  EXPECT_EQ(seg[0].marker, 0xE0);
  EXPECT_EQ(seg[1].marker, 0xE1);
  EXPECT_EQ(seg[1].payload, std::vector<std::uint8_t>(exif, exif + sizeof exif));
  EXPECT_EQ(seg[2].marker, 0xFE);
  // The APP14 from the list is dropped, and in the default colour space the library writes no
  // Adobe marker of its own.
  EXPECT_EQ(Find(seg, 0xEE), nullptr);
  // The list itself keeps its sorted order.
  EXPECT_EQ(params.JpegMarkers.MarkerCode(0), 225);
}

TEST(EncodeJpeg, ErrorsCarryTheLibrarysTexts) {
  TIOParamsVals params;
  // A segment's length field counts its own two bytes and holds at most 65535, so a 65534-byte
  // payload would need 65536.
  std::vector<std::uint8_t> big(65534, 'x');
  params.JpegMarkers.AddMarker(226, big.data(), big.size());
  bool aborted = false;
  try {
    Encode(Gradient(8, 8), params, &aborted);
    FAIL() << "no exception";
  } catch (const EPicJpegException& e) {
    EXPECT_STREQ(e.what(), "Bogus marker length");
  }
  // A payload one byte shorter fits a segment.
  TIOParamsVals fits;
  big.resize(65533);
  fits.JpegMarkers.AddMarker(226, big.data(), big.size());
  EXPECT_NO_THROW(Encode(Gradient(8, 8), fits));

  // Sizes the library cannot code are refused before it sees them.
  struct Case {
    int w, h;
    const char* text;
  };
  // Sizes are checked before the library is called: zero in either side, or a width above 65500,
  // raises EPicSizeError, and nothing reaches the stream.
  for (const Case& c : {Case{0, 8, "The picture has no pixels (0 x 8)."},
                        Case{8, 0, "The picture has no pixels (8 x 0)."},
                        Case{65501, 1,
                             "A JPEG file holds at most 65500 x 65500 pixels; the picture has "
                             "65501 x 1."}}) {
    vcl::TMemoryStream stream;
    TIOParamsVals bad;
    TPicWriterProgress progress;
    try {
      EncodeJpeg(stream, TPicBitmap(c.w, c.h, TPicPixelFormat::pf24Bgr), bad, progress);
      ADD_FAILURE() << "no exception for " << c.w << "x" << c.h;
    } catch (const EPicSizeError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    EXPECT_EQ(stream.Size(), 0);
  }
}

// The library's own shortage (a progressive picture keeps all its coefficients) is raised as a
// shortage, with the library's text, so that a run can try again with less.
TEST(EncodeJpeg, TheLibrarysShortageOfMemoryIsRaisedAsSuch) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer's shadow cannot live under an address-space limit";
  const TPicBitmap picture = Gradient(4000, 4000);  // progressive: about 100 MB of coefficients
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // In the child, the address space is limited to what the process now maps plus 32 MiB, then the
  // picture is encoded progressively. The exit code tells the parent which outcome happened.
  if (child == 0) {
    // Room for the small buffers, not for the coefficients.
    rlimit room{};
    ::getrlimit(RLIMIT_AS, &room);
    // The first field of /proc/self/statm is the process's total size in pages.
    std::ifstream status("/proc/self/statm");
    long pages = 0;
    status >> pages;
    room.rlim_cur = pages * ::sysconf(_SC_PAGESIZE) + (32 << 20);
    ::setrlimit(RLIMIT_AS, &room);
    TIOParamsVals params;
    params.JpegProgressive = true;
    try {
      // _exit ends the child at once, without atexit handlers or stdio flushing, so the forked
      // copy of the test runner goes no further.
      Encode(picture, params);
      ::_exit(1);
    } catch (const EPicJpegOutOfMemory& e) {
      ::_exit(std::string(e.what()) == "Insufficient memory (case ?)" ? 0 : 2);
    } catch (const EPicJpegException&) {
      ::_exit(3);
    } catch (...) {
      ::_exit(4);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here rather than at the exit-code check.
  ASSERT_TRUE(WIFEXITED(status));
  // 1: written after all; 2: another text; 3: an ordinary library error; 4: another exception.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(EncodeJpeg, MessageTableCoversTheLibraryCodes) {
  // Codes below zero or past 123 give "Corrupted", and code 73 has an empty entry.
  EXPECT_EQ(JpegMessageText(0), "Bogus message code ?");
  EXPECT_EQ(JpegMessageText(11), "Bogus marker length");
  EXPECT_EQ(JpegMessageText(73), "");
  EXPECT_EQ(JpegMessageText(81), "Define Quantization Table ?  precision ?");
  EXPECT_EQ(JpegMessageText(123), "Application transferred too many scanlines");
  EXPECT_EQ(JpegMessageText(124), "Corrupted");
  EXPECT_EQ(JpegMessageText(-1), "Corrupted");
}

TEST(EncodeJpeg, ProgressAndAbort) {
  TIOParamsVals params;
  TPicBitmap one = Gradient(20, 1);
  std::vector<int> reports;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](vcl::TObject*, int per) { reports.push_back(per); };
  vcl::TMemoryStream stream;
  // A one-row picture gets a single report, 100 percent.
  EncodeJpeg(stream, one, params, progress);
  EXPECT_EQ(reports, std::vector<int>{100});

  // Abort during row 3 of a picture whose data fits one buffer: nothing past the headers
  // reaches the stream and there is no end marker.
  reports.clear();
  // Row 3 of 32 is 3 / 32 = 9.375 percent, reported as 9.
  progress.OnProgress = [&](vcl::TObject*, int per) {
    if (per >= 9) aborting = true;  // after row 3 of 32
  };
  vcl::TMemoryStream cut;
  EncodeJpeg(cut, Gradient(32, 32), params, progress);
  EXPECT_TRUE(aborting);
  // When the abort is seen, the whole output still sits in the library's buffer, so the stream
  // stays empty.
  EXPECT_EQ(cut.Size(), 0);
}

namespace {

// A stream that takes at most `room` bytes.
class TinyStream : public vcl::TMemoryStream {
 public:
  explicit TinyStream(std::size_t room) : room_(room) {}
  // Writes at most the remaining room and returns how many bytes it took, so once the room runs
  // out every write returns 0: a short write.
  std::size_t Write(const void* buffer, std::size_t count) override {
    std::size_t n = std::min(count, room_);
    room_ -= n;
    return vcl::TMemoryStream::Write(buffer, n);
  }

 private:
  std::size_t room_;
};

}  // namespace

TEST(EncodeJpeg, ShortWriteSetsTheAbortFlagWithoutRaising) {
  TIOParamsVals params;
  params.JpegQuality = 100;
  TinyStream stream(1000);
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  // Large enough for several output buffers.
  EXPECT_NO_THROW(EncodeJpeg(stream, Gradient(600, 400), params, progress));
  EXPECT_TRUE(aborting);
  // The first 1000 bytes are kept, and the rest are refused.
  EXPECT_EQ(stream.Size(), 1000);
}

TEST(EncodeJpeg, MatchesCjpegOnTheSamePixels) {
  // Same library, same settings (baseline forced): only the JFIF density differs, as cjpeg
  // writes no unit and 1 x 1.
  TPicBitmap source = Gradient(45, 29);
  testfiles::TempDir dir;
  {
    // A binary PPM of the same pixels for cjpeg: the header, then RGB bytes row by row from the
    // top.
    std::ofstream ppm(dir / "a.ppm", std::ios::binary);
    ppm << "P6 45 29 255\n";
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 45; ++x) {
        auto c = source.Pixel(x, y);
        ppm.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
      }
  }
  for (int quality : {10, 80, 97}) {
    TIOParamsVals params;
    params.JpegQuality = quality;
    auto ours = Encode(source, params);
    testfiles::Run("cjpeg -baseline -quality " + std::to_string(quality) + " -outfile '" +
                   (dir / "b.jpg") + "' '" + (dir / "a.ppm") + "'");
    auto theirs = testfiles::ReadFile(dir / "b.jpg");
    // The sizes must match before the bytes are compared.
    ASSERT_EQ(ours.size(), theirs.size()) << quality;
    // Bytes 13 to 17 are the JFIF unit and the X and Y density (after SOI 2, the APP0 marker and
    // length 4, the identifier 5 and the version 2). They are the only bytes the two encoders
    // write differently.
    for (std::size_t i = 13; i < 18; ++i) theirs[i] = ours[i];
    EXPECT_TRUE(ours == theirs) << "quality " << quality;
  }
}

TEST(EncodeJpeg, AStreamThatRaisesPassesItsErrorOn) {
  struct Raising : vcl::TMemoryStream {
    // Every write throws, so the first attempt to flush the library's buffer ends the encode.
    std::size_t Write(const void*, std::size_t) override { throw std::runtime_error("gone"); }
  } stream;
  TIOParamsVals params;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  try {
    EncodeJpeg(stream, Gradient(300, 300), params, progress);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "gone");
  }
  // The abort flag is set as well as the error being passed on.
  EXPECT_TRUE(aborting);
}

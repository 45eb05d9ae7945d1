/*
 * Exercises the PNG encoder by encoding bitmaps into memory streams, splitting the output into
 * chunks and checking the header fields, the presence of PLTE, tRNS, bKGD, pHYs and tEXt, and the
 * pixels that pngcheck, Pillow and ImageMagick decode. Encode feeds EncodePng, Chunks parses its
 * bytes, and Find and CountOf query the parsed list. Further tests cover progress reporting,
 * aborting, how library and stream errors propagate, and how a memory shortage surfaces, the last
 * in a forked child whose data segment is limited.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#include "platform/os/Sanitizers.h"
#include "platform/vcl/Graphics.h"
#include "writers/PngWriter.h"
#include "writers/tests/Readers.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readers::Bytes;

namespace {

// Encodes into a fresh memory stream and returns its bytes. Without a caller's progress object, a
// local one whose abort flag starts false is passed instead. Params is non-const because the
// encoder may rewrite fields such as BitsPerSample.
Bytes Encode(const TPicBitmap& picture, TIOParamsVals& params, const pic::TPicMask* mask = nullptr,
             TPicWriterProgress* progress = nullptr) {
  vcl::TMemoryStream stream;
  bool aborting = false;
  TPicWriterProgress own;
  own.Aborting = &aborting;
  EncodePng(stream, picture, params, mask, progress != nullptr ? *progress : own);
  return stream.Bytes();
}

// Reads a big-endian 32-bit value. at() throws std::out_of_range when fewer than four bytes
// remain. Example: bytes 00 00 2E 23 give 11811.
std::uint32_t U32Big(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 |
         b.at(at + 3);
}

struct Chunk {
  std::string type;
  Bytes data;
};

// Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte
// CRC, so the next chunk starts 12 + length bytes on. The loop stops once fewer than 12 bytes
// remain. CRCs are not checked here; pngcheck covers them.
std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::uint32_t length = U32Big(png, at);
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
            Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)};
    chunks.push_back(c);
    at += 12 + length;
  }
  return chunks;
}

// Returns the first chunk of the type, or nullptr. The pointer refers into the vector and is valid
// only while that vector lives.
const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

int CountOf(const std::vector<Chunk>& chunks, const std::string& type) {
  int n = 0;
  // The bool comparison adds 1 for each matching chunk.
  for (const Chunk& c : chunks) n += c.type == type;
  return n;
}

// pngcheck's verdict: empty when it finds the file valid.
std::string PngCheck(const Bytes& png) {
  testfiles::TempDir dir;
  std::string path = readers::Store(dir, "a.png", png);
  try {
    // The quiet run reports nothing. A failing check reaches this function as an exception from
    // Run.
    testfiles::Run("pngcheck -q '" + path + "' >/dev/null 2>&1");
    return {};
  } catch (const std::exception&) {
    // Reruns verbosely to capture the explanation; "|| true" keeps the exit status zero, so Run
    // returns the text as the verdict.
    return testfiles::Run("pngcheck '" + path + "' 2>&1 || true");
  }
}

void Set(TIOParamsVals& params, int bits, int samples) {
  params.BitsPerSample = bits;
  params.SamplesPerPixel = samples;
}

TPicBitmap GrayPicture(int width, int height) {
  TPicBitmap b(width, height, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Equal R, G and B give a gray pixel whose level varies across the picture, e.g. (2,1) gives
      // 26 + 29 = 55.
      auto v = static_cast<std::uint8_t>((x * 13 + y * 29) % 256);
      b.SetPixel(x, y, {v, v, v});
    }
  return b;
}

}  // namespace

TEST(EncodePng, ColourTypeDepthAndPaletteFollowTheParameters) {
  TPicBitmap colour = readers::Blocks(30, 8, 40);
  TPicBitmap gray = GrayPicture(30, 8);
  TPicBitmap bits(30, 8, TPicPixelFormat::pf1Bit);
  TPicBitmap alpha;
  pic::TPicMask mask = readers::PatternMask(30, 8, alpha);
  pic::TPicMask opaque = mask;
  opaque.SetFull(true);
  struct Case {
    const char* what;
    int bits, samples;
    const TPicBitmap* picture;
    const pic::TPicMask* mask;
    int colourType, depth;
    std::size_t paletteEntries;
    bool trns;
    int bitsAfter;
  };
  // bitsAfter is what params.BitsPerSample must hold after encoding. "4 bits become 8" expects it
  // to be rewritten to 8, while "one bit with three samples" keeps 1 even though RGB at depth 8 is
  // written.
  const Case cases[] = {
      {"RGB", 8, 3, &colour, nullptr, 2, 8, 0, false, 8},
      {"RGBA", 8, 3, &colour, &mask, 6, 8, 0, false, 8},
      {"opaque mask", 8, 3, &colour, &opaque, 2, 8, 0, false, 8},
      {"palette", 8, 1, &colour, nullptr, 3, 8, 256, false, 8},
      {"4 bits become 8", 4, 1, &colour, nullptr, 3, 8, 256, false, 8},
      {"gray", 8, 1, &gray, nullptr, 0, 8, 0, false, 8},
      {"gray 16", 16, 1, &gray, nullptr, 0, 16, 0, false, 16},
      {"transparent palette", 8, 1, &colour, &mask, 3, 8, 256, true, 8},
      {"transparent gray", 8, 1, &gray, &mask, 3, 8, 256, true, 8},
      {"one bit", 1, 1, &colour, nullptr, 0, 1, 0, false, 1},
      {"one-bit source as RGB", 8, 3, &bits, nullptr, 2, 8, 0, false, 8},
      {"one bit with three samples", 1, 3, &colour, nullptr, 2, 8, 0, false, 1},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    Set(params, c.bits, c.samples);
    Bytes png = Encode(*c.picture, params, c.mask);
    EXPECT_EQ(PngCheck(png), "") << c.what;
    std::vector<Chunk> chunks = Chunks(png);
    ASSERT_FALSE(chunks.empty()) << c.what;
    ASSERT_EQ(chunks[0].type, "IHDR") << c.what;
    // IHDR data is width (4 bytes), height (4), then bit depth at offset 8 and colour type at
    // offset 9.
    EXPECT_EQ(chunks[0].data[9], c.colourType) << c.what;
    EXPECT_EQ(chunks[0].data[8], c.depth) << c.what;
    const Chunk* plte = Find(chunks, "PLTE");
    // Each PLTE entry takes three bytes, so 768 bytes mean 256 entries.
    EXPECT_EQ(plte != nullptr ? plte->data.size() / 3 : 0, c.paletteEntries) << c.what;
    const Chunk* trns = Find(chunks, "tRNS");
    EXPECT_EQ(trns != nullptr, c.trns) << c.what;
    if (trns != nullptr) {
      // A single tRNS byte of 0 makes palette entry 0 fully transparent and leaves every other
      // entry opaque.
      EXPECT_EQ(trns->data, Bytes{0}) << c.what;
    }
    EXPECT_EQ(params.BitsPerSample, c.bitsAfter) << c.what;
    EXPECT_EQ(chunks.back().type, "IEND") << c.what;
  }
}

TEST(EncodePng, ReadersSeeThePixels) {
  TPicBitmap gradient = testfiles::Gradient(47, 13);
  TPicBitmap few = readers::Blocks(40, 9, 60);
  TPicBitmap gray = GrayPicture(33, 10);
  TPicBitmap bits(21, 6, TPicPixelFormat::pf1Bit);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 21; ++x)
      if ((x / 2 + y) % 3 == 0) bits.ScanLine(y)[x >> 3] |= 0x80 >> (x & 7);
  TPicBitmap gray8(17, 5, TPicPixelFormat::pf8Gray);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 17; ++x) gray8.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 15 + y);
  TPicBitmap paletted(12, 4, TPicPixelFormat::pf8Palette);
  for (int i = 0; i < 256; ++i)
    paletted.Palette()[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 77};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) paletted.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 20 + y);
  TPicBitmap alpha;
  pic::TPicMask mask = readers::PatternMask(47, 13, alpha);
  struct Case {
    const char* what;
    int bits, samples;
    bool interlaced;
    const TPicBitmap* picture;
    const pic::TPicMask* mask;
    bool pillow = true;  // Pillow clips 16-bit gray when it converts to RGBA
  };
  const Case cases[] = {
      {"RGB", 8, 3, false, &gradient, nullptr},
      {"RGB interlaced", 8, 3, true, &gradient, nullptr},
      {"RGBA", 8, 3, false, &gradient, &mask},
      {"palette", 8, 1, false, &few, nullptr},
      {"palette interlaced", 8, 1, true, &few, nullptr},
      {"gray", 8, 1, false, &gray, nullptr},
      {"gray from 8-bit gray", 8, 1, false, &gray8, nullptr},
      {"gray 16", 16, 1, true, &gray, nullptr, false},
      {"one bit", 1, 1, false, &bits, nullptr},
      {"one bit interlaced", 1, 1, true, &bits, nullptr},
      {"one bit with three samples", 1, 3, false, &gradient, nullptr},
      {"palette source as RGB", 8, 3, false, &paletted, nullptr},
      {"palette source as palette", 8, 1, false, &paletted, nullptr},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    Set(params, c.bits, c.samples);
    params.PngInterlaced = c.interlaced;
    Bytes png = Encode(*c.picture, params, c.mask);
    EXPECT_EQ(PngCheck(png), "") << c.what;
    // The expected RGBA comes from the source picture, plus the alpha bitmap that PatternMask
    // filled when a mask is used.
    readers::Rgba want = readers::Expected(*c.picture, c.mask != nullptr ? &alpha : nullptr);
    if (c.pillow) {
      EXPECT_EQ(readers::Difference(readers::Pillow(png, ".png"), want), "") << c.what << " Pillow";
    }
    EXPECT_EQ(readers::Difference(readers::Magick(png, ".png"), want), "")
        << c.what << " ImageMagick";
  }
}

// One-sample output with a mask becomes a palette whose entry 0 is both the transparent colour and
// the background.
TEST(EncodePng, TransparentOneSamplePicturesUseEntryZeroForTheBackground) {
  TPicBitmap picture = readers::Blocks(20, 6, 30);
  TPicBitmap alpha;
  pic::TPicMask mask = readers::PatternMask(20, 6, alpha);
  TIOParamsVals params(nullptr);
  Set(params, 8, 1);
  params.PngBackground = {10, 20, 30};
  Bytes png = Encode(picture, params, &mask);
  std::vector<Chunk> chunks = Chunks(png);
  ASSERT_NE(Find(chunks, "PLTE"), nullptr);
  // PLTE stores red, green, blue, while TPicRGB lists blue first, so {10,20,30} appears as 30, 20,
  // 10.
  EXPECT_EQ(Bytes(Find(chunks, "PLTE")->data.begin(), Find(chunks, "PLTE")->data.begin() + 3),
            (Bytes{30, 20, 10}));
  ASSERT_NE(Find(chunks, "bKGD"), nullptr);
  EXPECT_EQ(Find(chunks, "bKGD")->data, Bytes{0});
  // Pixels not fully opaque are entry 0, transparent; the others keep their colours.
  readers::Rgba got = readers::Pillow(png, ".png");
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 20; ++x) {
      // Only alpha 255 counts as opaque. Every partly transparent pixel is expected as the
      // background with alpha 0.
      std::uint32_t want = alpha.ScanLine(y)[x] == 255 ? readers::Pack(picture.Pixel(x, y))
                                                       : readers::Pack({10, 20, 30}, 0);
      EXPECT_EQ(got.At(x, y), want) << x << "," << y;
    }
}

TEST(EncodePng, TwoColoursAtOneBitPutTheDarkerAsBlack) {
  TPicBitmap picture(9, 3, TPicPixelFormat::pf24Bgr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      picture.SetPixel(x, y, (x + y) % 2 == 0 ? TPicRGB{0, 0, 255} : TPicRGB{255, 0, 0});
  TIOParamsVals params(nullptr);
  Set(params, 1, 1);
  readers::Rgba got = readers::Pillow(Encode(picture, params), ".png");
  // Pillow's mode "1" means the file decoded as a bilevel image.
  EXPECT_EQ(got.mode, "1");
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)  // blue is darker than red
      EXPECT_EQ(got.At(x, y), (x + y) % 2 == 0 ? 0xFFFFFFFFu : 0x000000FFu) << x << "," << y;
}

TEST(EncodePng, SixteenBitGrayKeepsItsSamples) {
  TPicBitmap picture(5, 2, TPicPixelFormat::pf16Gray);
  const std::uint16_t samples[] = {0, 1, 0x1234, 0xABCD, 65535, 300, 0x8000, 0x00FF, 7, 0xFF00};
  // Copies each sample in native byte order into row i / 5, column i % 5, two bytes per pixel.
  for (int i = 0; i < 10; ++i) std::memcpy(picture.ScanLine(i / 5) + 2 * (i % 5), &samples[i], 2);
  TIOParamsVals params(nullptr);
  Set(params, 16, 1);
  Bytes png = Encode(picture, params);
  testfiles::TempDir dir;
  // convert prints raw big-endian 16-bit gray samples, so ten pixels give 20 bytes.
  std::string raw = testfiles::Run("/usr/bin/convert '" + readers::Store(dir, "a.png", png) +
                                   "' -depth 16 -endian MSB gray:-");
  ASSERT_EQ(raw.size(), 20u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(
        static_cast<std::uint8_t>(raw[2 * i]) << 8 | static_cast<std::uint8_t>(raw[2 * i + 1]),
        samples[i])
        << i;
  // 8-bit levels written at 16 bits span the whole range: white stays white.
  TPicBitmap white = GrayPicture(2, 1);
  // Pixel 1 is 8-bit white. Written at 16 bits it must read 0xFFFF, not 0xFF00.
  white.SetPixel(1, 0, {255, 255, 255});
  png = Encode(white, params);
  raw = testfiles::Run("/usr/bin/convert '" + readers::Store(dir, "b.png", png) +
                       "' -depth 16 -endian MSB gray:-");
  // Skips pixel 0's two bytes and checks only the white pixel.
  EXPECT_EQ(Bytes(raw.begin() + 2, raw.end()), (Bytes{0xFF, 0xFF}));
}

TEST(EncodePng, ResolutionFilterBackgroundAndTexts) {
  TPicBitmap picture = testfiles::Gradient(16, 4);
  struct Case {
    const char* what;
    int dpi;
    TPicRGB background;
    std::vector<std::string> keys, texts;
    int filter;
    bool bkgd;
    int textChunks;
  };
  // textChunks counts the keys that have a text: three keys with two texts expect two tEXt chunks.
  const Case cases[] = {
      {"defaults", 300, {}, {}, {}, 0, true, 0},
      {"red background", 72, {0, 0, 255}, {}, {}, 1, false, 0},
      {"three keys, two texts", 96, {}, {"Title", "Author", "Comment"}, {"a", "b"}, 2, true, 2},
      {"free filter", 0, {}, {}, {}, 3, true, 0},
  };
  for (const Case& c : cases) {
    TIOParamsVals params(nullptr);
    params.SetDpiX(c.dpi);
    params.SetDpiY(c.dpi);
    params.PngBackground = c.background;
    params.PngTextKeys = c.keys;
    params.PngTexts = c.texts;
    params.PngFilter = c.filter;
    Bytes png = Encode(picture, params);
    EXPECT_EQ(PngCheck(png), "") << c.what;
    std::vector<Chunk> chunks = Chunks(png);
    const Chunk* phys = Find(chunks, "pHYs");
    ASSERT_NE(phys, nullptr) << c.what;
    // Dots per inch become dots per metre, rounded. For example, 72 gives 2834.6, which rounds to
    // 2835, and 0 gives 0.
    auto perMetre = static_cast<std::uint32_t>(std::nearbyint(c.dpi * 100 / 2.54));
    EXPECT_EQ(U32Big(phys->data, 0), perMetre) << c.what;
    EXPECT_EQ(U32Big(phys->data, 4), perMetre) << c.what;
    // Unit byte 1 marks the values as per metre.
    EXPECT_EQ(phys->data[8], 1) << c.what;
    EXPECT_EQ(Find(chunks, "bKGD") != nullptr, c.bkgd) << c.what;
    EXPECT_EQ(CountOf(chunks, "tEXt"), c.textChunks) << c.what;
  }
  TIOParamsVals params(nullptr);
  params.SetDpiX(300);
  // Only the X resolution is set here, and pHYs X must still be 300 dpi, i.e. 11811 per metre.
  EXPECT_EQ(U32Big(Find(Chunks(Encode(picture, params)), "pHYs")->data, 0), 11811u);

  // The filter choice shows in the filter byte of each row (no interlacing, one IDAT).
  for (int filter : {0, 1, 2}) {
    params.PngFilter = filter;
    params.PngCompression = 0;  // stored blocks: the row bytes stand in the zlib stream
    Bytes idat = Find(Chunks(Encode(picture, params)), "IDAT")->data;
    // Maps the parameter values 0, 1 and 2 to PNG filter types None, Sub and Paeth.
    const int kFilterByte[] = {0, 1, 4};
    // zlib header (2) and the stored block's header (5) come before the first row.
    EXPECT_EQ(idat.at(7), kFilterByte[filter]) << filter;
    // The second row starts after one filter byte plus 16 pixels of 3 bytes, i.e. at 7 + 49 = 56.
    EXPECT_EQ(idat.at(7 + 1 + 3 * 16), kFilterByte[filter]) << filter;
  }
}

TEST(EncodePng, InterlacedProgressRisesOverAllPasses) {
  TPicBitmap picture = testfiles::Gradient(8, 10);
  TIOParamsVals params(nullptr);
  params.PngInterlaced = true;
  std::vector<int> reports;
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  progress.OnProgress = [&](vcl::TObject*, int per) { reports.push_back(per); };
  Encode(picture, params, nullptr, &progress);
  // 70 is seven interlace passes times the picture's ten rows.
  ASSERT_EQ(reports.size(), 70u);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.front(), 1);
  EXPECT_EQ(reports.back(), 100);
}

TEST(EncodePng, AbortEndsTheRowsWithoutTheEndChunk) {
  TPicBitmap picture = testfiles::Gradient(8, 10);
  TIOParamsVals params(nullptr);
  bool aborting = false;
  int rows = 0;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  // Raises the abort flag on the third progress call. rows staying at 3 shows that no row is
  // reported after the abort.
  progress.OnProgress = [&](vcl::TObject*, int) { aborting = ++rows == 3; };
  Bytes png = Encode(picture, params, nullptr, &progress);
  EXPECT_EQ(rows, 3);
  std::vector<Chunk> chunks = Chunks(png);
  EXPECT_EQ(Find(chunks, "IEND"), nullptr);
}

TEST(EncodePng, LibraryErrorsAndStreamErrorsLeaveTheWriter) {
  // A colourful picture at 16 bits a sample needs a 16-bit palette, which PNG has not.
  TIOParamsVals params(nullptr);
  Set(params, 16, 1);
  try {
    Encode(readers::Blocks(6, 6, 20), params);
    ADD_FAILURE() << "no error";
  } catch (const vcl::EInvalidGraphic& e) {
    // The library's failure reaches the caller as EInvalidGraphic with this fixed message.
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
  // A keyword PNG cannot hold.
  TIOParamsVals texts(nullptr);
  // An empty keyword with a text must also raise EInvalidGraphic.
  texts.PngTextKeys = {""};
  texts.PngTexts = {"text"};
  EXPECT_THROW(Encode(testfiles::Gradient(4, 4), texts), vcl::EInvalidGraphic);

  // A stream that raises: its own error reaches the caller.
  struct RaisingStream : vcl::TMemoryStream {
    // Every write throws, so the failure occurs at the first write the encoder makes.
    std::size_t Write(const void*, std::size_t) override { throw vcl::EWriteError("disk gone"); }
  } raising;
  TIOParamsVals plain(nullptr);
  bool aborting = false;
  TPicWriterProgress progress;
  progress.Aborting = &aborting;
  try {
    EncodePng(raising, testfiles::Gradient(4, 4), plain, nullptr, progress);
    ADD_FAILURE() << "no error";
  } catch (const vcl::EWriteError& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
  // The stream's exception also leaves the shared abort flag set.
  EXPECT_TRUE(aborting);
}

// Short of memory, wherever the save runs short (the library's structures, its compressor, the
// palette, the rows), the writer raises a shortage: the system's ENOMEM where the library found no
// memory, the allocator's bad_alloc where the writer did; never the library's error text, which a
// caller would not try again. The process's data is limited to a page more each time, until the
// save goes through and writes what it writes with memory enough.
TEST(EncodePng, AShortageOfMemoryIsRaisedAsSuch) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow cannot live under a data limit";
  const TPicBitmap picture = readers::Blocks(200, 150, 200);
  TIOParamsVals params(nullptr);
  Set(params, 8, 1);  // 256 colours, as the run saves a PNG
  const Bytes expected = Encode(picture, params);
  // The limits are applied in a child process so that the test process keeps its own memory limit.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The heap grows by what each block needs, and no more than it holds now is free.
    mallopt(M_TOP_PAD, 0);
    malloc_trim(0);
    // VmData is read in kilobytes. It is the baseline from which the data limit grows.
    std::int64_t data = 0;
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;)
      if (key == "VmData:") status >> data;
    rlimit limit{};
    ::getrlimit(RLIMIT_DATA, &limit);
    int libraryShortages = 0;
    // Raises the limit one 4 KiB page per attempt, up to 64 MiB above the baseline.
    for (std::int64_t extra = 0; extra < (std::int64_t{64} << 20); extra += 4096) {
      // data * 1024 converts the kilobyte figure to bytes.
      limit.rlim_cur = static_cast<rlim_t>(data * 1024 + extra);
      ::setrlimit(RLIMIT_DATA, &limit);
      try {
        const Bytes written = Encode(picture, params);
        // Lifts the limit before comparing the bytes and exiting, so these steps cannot themselves
        // run short.
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_DATA, &limit);
        ::_exit(written != expected ? 1 : libraryShortages == 0 ? 2 : 0);
      } catch (const std::system_error& e) {
        // Any system error other than ENOMEM fails the run with exit 3.
        if (e.code() != std::errc::not_enough_memory) ::_exit(3);
        ++libraryShortages;
      } catch (const std::bad_alloc&) {
      } catch (const vcl::EInvalidGraphic&) {
        ::_exit(4);
      } catch (...) {
        ::_exit(5);
      }
    }
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A signal instead of a normal exit, such as a crash under the limit, fails here.
  ASSERT_TRUE(WIFEXITED(status));
  // 1: other bytes than with memory enough; 2: no limit reached the library; 3: another system
  // error; 4: the library's error text; 5: another exception; 6: never written.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

/*
 * Checks the ICO encoder in two ways: by reading its output bytes directly, and by reading the
 * file back with Pillow and ImageMagick. Encode runs EncodeIco over a memory stream, taking one
 * bit count and one size per image from an Icon. Get and DirectoryEntry decode little-endian
 * fields of the 6-byte header and of the 16-byte directory entries. Quarters builds a 24-bit
 * picture whose four quarters differ in colour. The encoder writes back into the TIOParamsVals it
 * is given (palette, bits and samples), so some tests check what it left there.
 */
#include <gtest/gtest.h>

#include "writers/IcoWriter.h"
#include "writers/PictureIO.h"
#include "writers/tests/ReadBack.h"

using pic::TPicBitmap;
using pic::TPicPixelFormat;
using pic::TPicRGB;
using readback::ReadWithPillow;
using testfiles::TempDir;

namespace {

// The two vectors run in parallel: bits[i] is the bit count of the image of size sizes[i]. Encode
// passes the number of sizes as the image count, so bits needs at least that many entries.
struct Icon {
  std::vector<int> bits;
  std::vector<TIconSize> sizes;
};

// Returns everything written to the stream. Without a progress argument, a default-built progress
// object is passed.
std::vector<std::uint8_t> Encode(const TPicBitmap& picture, TIOParamsVals& params, const Icon& icon,
                                 TPicWriterProgress* reporting = nullptr) {
  TPicWriterProgress none;
  TPicWriterProgress& progress = reporting != nullptr ? *reporting : none;
  vcl::TMemoryStream stream;
  EncodeIco(stream, picture, params, icon.bits.data(), icon.sizes.data(),
            static_cast<int>(icon.sizes.size()), progress);
  return stream.Bytes();
}

// Reads a little-endian unsigned value of `bytes` bytes (2 or 4 here) at `at`, building it from
// the last byte down; bytes 0x16 0x00 0x00 0x00 give 22. b.at throws std::out_of_range past the
// end, so a short file fails the test rather than being read beyond.
std::uint32_t Get(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

// One directory entry as DirectoryEntry decodes it; width and height hold the raw byte, so a
// 256-pixel side reads 0.
struct Entry {
  int width, height, colours, reserved, planes, bitCount;
  std::uint32_t bytes, offset;
};

// Entries follow the 6-byte header, 16 bytes each, so entry 1 starts at 22. The first four fields
// are single bytes, then planes and bit count take 2 bytes each, then the image's byte count and
// file offset take 4 bytes each.
Entry DirectoryEntry(const std::vector<std::uint8_t>& f, int i) {
  std::size_t at = 6 + 16 * static_cast<std::size_t>(i);
  return {f[at],
          f[at + 1],
          f[at + 2],
          f[at + 3],
          static_cast<int>(Get(f, at + 4, 2)),
          static_cast<int>(Get(f, at + 6, 2)),
          Get(f, at + 8, 4),
          Get(f, at + 12, 4)};
}

// A 24-bit picture of four colour quarters.
TPicBitmap Quarters(int width, int height) {
  TPicBitmap b(width, height, TPicPixelFormat::pf24Bgr);
  const TPicRGB colours[4] = {{10, 200, 30}, {250, 20, 0}, {0, 0, 255}, {90, 90, 90}};
  // The colour index is (x*2/width) + 2*(y*2/height). In a 40-wide picture, x below 20 gives 0 and
  // x from 20 gives 1, and the lower half adds 2, so colours[0] fills the top-left quarter and
  // colours[3] the bottom-right.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      b.SetPixel(x, y, colours[(x * 2 / width) + 2 * (y * 2 / height)]);
  return b;
}

std::string SaveIco(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
  return readback::WriteBytes(dir, bytes, "p.ico");
}

}  // namespace

// Each case writes one image of the 40x40 picture and checks the 6-byte header (reserved 0, type
// 1, count 1), the directory entry and the 40-byte info header at offset 22.
TEST(EncodeIco, ByteLayoutOfHeaderDirectoryAndImages) {
  struct Case {
    int bits;
    int size;
    int dirColours, dirPlanes, dirBitCount;
    std::uint32_t infoImageSize;
    std::uint32_t bytes;  // info header, palette, XOR rows, AND rows
  };
  // XOR rows are padded to 4 bytes, and the AND mask has one bit per pixel, also padded to 4 bytes
  // a row. At 4 bits and 16 pixels a row is 8 bytes and a mask row 4, plus a 64-byte palette of 16
  // entries; at 1 bit and 48 pixels both rows are 6 bytes padded to 8. Palette images carry 0
  // planes and bit count in the entry but an image size in the info header; true-colour images do
  // the reverse.
  const Case cases[] = {
      {32, 32, 0, 1, 32, 0, 40 + 32 * 128 + 32 * 4},
      {24, 32, 0, 1, 24, 0, 40 + 32 * 96 + 32 * 4},
      {4, 16, 16, 0, 0, 16 * (8 + 4), 40 + 64 + 16 * 8 + 16 * 4},
      {8, 16, 255, 0, 0, 16 * (16 + 4), 40 + 1024 + 16 * 16 + 16 * 4},
      {1, 48, 2, 0, 0, 48 * (8 + 8), 40 + 8 + 48 * 8 + 48 * 8},
      {7, 20, 0, 1, 24, 0, 40 + 20 * 60 + 20 * 4},  // any other entry: 24 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    TIOParamsVals params;
    params.SetDpiX(96);
    params.SetDpiY(300);
    std::vector<std::uint8_t> f = Encode(Quarters(40, 40), params, {{c.bits}, {{c.size, c.size}}});
    EXPECT_EQ(Get(f, 0, 2), 0u);
    EXPECT_EQ(Get(f, 2, 2), 1u);
    EXPECT_EQ(Get(f, 4, 2), 1u);
    Entry e = DirectoryEntry(f, 0);
    EXPECT_EQ(e.width, c.size);
    EXPECT_EQ(e.height, c.size);
    EXPECT_EQ(e.colours, c.dirColours);
    EXPECT_EQ(e.reserved, 0);
    EXPECT_EQ(e.planes, c.dirPlanes);
    EXPECT_EQ(e.bitCount, c.dirBitCount);
    EXPECT_EQ(e.bytes, c.bytes);
    // With one image, its data starts right after the header and the single entry: 6 + 16 = 22.
    EXPECT_EQ(e.offset, 22u);
    EXPECT_EQ(f.size(), 22 + c.bytes);
    const std::size_t h = 22;
    EXPECT_EQ(Get(f, h, 4), 40u);
    EXPECT_EQ(Get(f, h + 4, 4), std::uint32_t(c.size));
    // The info header's height is twice the image height, covering the XOR image and the AND mask
    // below it.
    EXPECT_EQ(Get(f, h + 8, 4), std::uint32_t(2 * c.size));
    EXPECT_EQ(Get(f, h + 12, 2), 1u);
    // The bit count 7 is written as 24, as its directory entry already showed.
    EXPECT_EQ(Get(f, h + 14, 2), std::uint32_t(c.bits == 7 ? 24 : c.bits));
    EXPECT_EQ(Get(f, h + 16, 4), 0u);
    EXPECT_EQ(Get(f, h + 20, 4), c.infoImageSize);
    EXPECT_EQ(Get(f, h + 24, 4), 3780u);   // 96 / 2.54 * 100 = 3779.5 -> 3780
    EXPECT_EQ(Get(f, h + 28, 4), 11811u);  // 300 / 2.54 * 100 = 11811.02
    EXPECT_EQ(Get(f, h + 32, 4), 0u);
    EXPECT_EQ(Get(f, h + 36, 4), 0u);
  }
}

TEST(EncodeIco, ThirtyTwoBitsWithoutAlphaAreOpaqueWithAnEmptyMask) {
  TIOParamsVals params;
  std::vector<std::uint8_t> f = Encode(Quarters(32, 32), params, {{32}, {{32, 32}}});
  // The 32-bit XOR image follows the info header with no palette, at 128 bytes a row for 32
  // pixels; the AND mask follows its 32 rows.
  const std::size_t xorAt = 22 + 40, andAt = xorAt + 32 * 128;
  // Byte 3 of each 4-byte pixel is alpha, and a picture with no alpha channel writes 255
  // everywhere.
  for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(f[xorAt + 4 * i + 3], 255) << i;
  for (std::size_t i = andAt; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
  // Rows go bottom first: the first row written is the bottom row (blue, then gray).
  EXPECT_EQ((std::vector<int>{f[xorAt], f[xorAt + 1], f[xorAt + 2]}),
            (std::vector<int>{0, 0, 255}));
}

TEST(EncodeIco, OneNotOpaquePixelAtEachBitCount) {
  // Alpha 128 at (5, 2) of a picture written at its own size, so the pixels stay as they are.
  TPicBitmap picture = Quarters(16, 16);
  // SetFull(false) marks the alpha channel as not all opaque, which is what makes the encoder use
  // it.
  picture.AlphaChannel().ScanLine(2)[5] = 128;
  picture.SetFull(false);
  TempDir dir;
  struct Case {
    int bits;
    int alphaThere;  // alpha Pillow reads at (5, 2)
  };
  // Palette and 1-bit images can show the pixel only as fully transparent, through its AND bit, so
  // Pillow reads 0. A 32-bit image keeps 128. A 24-bit image sets no mask bit, so the pixel reads
  // opaque.
  for (Case c : {Case{4, 0}, Case{8, 0}, Case{32, 128}, Case{24, 255}, Case{1, 0}}) {
    SCOPED_TRACE(c.bits);
    TIOParamsVals params;
    std::vector<std::uint8_t> f = Encode(picture, params, {{c.bits}, {{16, 16}}});
    // XOR row lengths: 4 bits give (64 + 31) / 32 * 4 = 8 bytes, 8 bits give 16, 24 bits give 48
    // and 1 bit gives 4; the 32-bit row is 16 * 4 = 64. A 16-bit mask row pads to 4 bytes.
    std::size_t andRow = 4, xorRow = c.bits == 32 ? 64 : (16 * c.bits + 31) / 32 * 4;
    // The palette has 2^bits entries of 4 bytes each: 8 bytes at 1 bit, 64 at 4 bits, 1024 at 8
    // bits, and none above 8 bits.
    std::size_t palette = c.bits <= 8 ? 4u << c.bits : 0;
    std::size_t xorAt = 22 + 40 + palette, andAt = xorAt + 16 * xorRow;
    // Row 2 from the top is stored 13th; bit 5 is mask 0x04 of its first byte.
    const std::uint8_t andByte = f[andAt + (15 - 2) * andRow];
    EXPECT_EQ(andByte, c.bits == 24 ? 0x00 : 0x04);
    const std::uint8_t* xorRowThere = &f[xorAt + (15 - 2) * xorRow];
    // The masked pixel's colour is written as palette index 0. At 8 bits that is byte 5 of the
    // row; at 4 bits it is the low nibble of byte 2, which holds pixels 4 and 5.
    if (c.bits == 8) {
      EXPECT_EQ(xorRowThere[5], 0);
    } else if (c.bits == 4) {
      EXPECT_EQ(xorRowThere[2] & 0x0F, 0);
    } else if (c.bits == 32) {
      EXPECT_EQ(xorRowThere[4 * 5 + 3], 128);
    }
    // Pillow: the pixel's alpha as the file tells it, every other pixel as the picture.
    readback::Picture p = ReadWithPillow(SaveIco(dir, f), "16 16");
    ASSERT_EQ(p.width, 16);
    EXPECT_EQ(p.At(5, 2)[3], c.alphaThere);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        if (x == 5 && y == 2) continue;
        TPicRGB e = picture.Pixel(x, y);
        const std::uint8_t* q = p.At(x, y);
        EXPECT_EQ(q[3], 255);
        // A 1-bit image reduces the colours to its two-entry palette, so only alpha is compared
        // there.
        if (c.bits != 1) {
          ASSERT_EQ((std::vector<int>{q[0], q[1], q[2]}), (std::vector<int>{e.r, e.g, e.b}))
              << x << "," << y;
        }
      }
  }
}

TEST(EncodeIco, EveryImageReadsBackAtItsSizeAndBitCount) {
  // Left third transparent; the rest of four colours (exact in every palette).
  TPicBitmap picture = Quarters(96, 96);
  TPicBitmap& alpha = picture.AlphaChannel();
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 32; ++x) alpha.ScanLine(y)[x] = 0;
  picture.SetFull(false);
  // Six images with different bit counts and sizes, including the non-square 24x40 and the 256x256
  // that the directory stores as 0.
  Icon icon{{1, 4, 8, 24, 32, 32}, {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {24, 40}, {256, 256}}};
  TIOParamsVals params;
  TempDir dir;
  std::vector<std::uint8_t> f = Encode(picture, params, icon);
  std::string file = SaveIco(dir, f);
  EXPECT_EQ(DirectoryEntry(f, 5).width, 0);  // 256 is stored as 0
  EXPECT_EQ(DirectoryEntry(f, 5).height, 0);
  for (std::size_t i = 0; i < icon.sizes.size(); ++i) {
    TIconSize s = icon.sizes[i];
    SCOPED_TRACE(std::to_string(s.Width) + "x" + std::to_string(s.Height));
    readback::Picture p =
        ReadWithPillow(file, std::to_string(s.Width) + " " + std::to_string(s.Height) + " " +
                                 std::to_string(icon.bits[i] == 24 ? 24 : icon.bits[i]));
    ASSERT_EQ(p.width, s.Width);
    ASSERT_EQ(p.height, s.Height);
    // Well inside the transparent third and well inside each quarter.
    int left = s.Width / 6, right = s.Width * 5 / 6, top = s.Height / 6, bottom = s.Height * 5 / 6;
    // A 24-bit image has no alpha in its pixels and sets no mask bits, so its transparent strip
    // reads opaque.
    EXPECT_EQ(p.At(left, top)[3], icon.bits[i] == 24 ? 255 : 0);
    for (auto [x, y] : {std::pair{right, top}, {right, bottom}}) {
      const std::uint8_t* q = p.At(x, y);
      EXPECT_EQ(q[3], 255);
      TPicRGB e = picture.Pixel(x * 96 / s.Width, y * 96 / s.Height);
      if (icon.bits[i] == 1) {
        // One bit: black or white.
        EXPECT_TRUE(q[0] == q[1] && q[1] == q[2] && (q[0] == 0 || q[0] == 255));
      } else if (icon.bits[i] <= 8) {
        // Resampling blends the edges, so the palette is computed: close to the colour.
        EXPECT_NEAR(q[0], e.r, 12);
        EXPECT_NEAR(q[1], e.g, 12);
        EXPECT_NEAR(q[2], e.b, 12);
      } else {
        EXPECT_EQ((std::vector<int>{q[0], q[1], q[2]}), (std::vector<int>{e.r, e.g, e.b}));
      }
    }
  }
  // ImageMagick lists the same six images.
  std::string listed = testfiles::Run("identify " + readback::Quote(file));
  // identify prints one line per image found in the file.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 6) << listed;
  // The record keeps the palette of the last palette image: 255 colours of 256 entries.
  EXPECT_EQ(params.ColorMapCount, 256);
  EXPECT_EQ(params.ColorMap.size(), 256u);
  EXPECT_EQ(params.ColorMap[255], TPicRGB{});
}

TEST(EncodeIco, OneBitPicturesAreResampledWithoutSmoothing) {
  TPicBitmap checks(32, 32, TPicPixelFormat::pf1Bit);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      checks.SetPixel(x, y, (x / 2 + y / 2) % 2 ? TPicRGB{255, 255, 255} : TPicRGB{});
  TPicBitmap smooth(32, 32, TPicPixelFormat::pf24Bgr);
  // The 24-bit copy holds the same black and white pixels, so any gray in its output can come only
  // from smoothing.
  smooth.Assign(checks);
  smooth.ConvertTo(TPicPixelFormat::pf24Bgr);
  TempDir dir;
  for (bool oneBit : {true, false}) {
    TIOParamsVals params;
    std::vector<std::uint8_t> f = Encode(oneBit ? checks : smooth, params, {{32}, {{21, 21}}});
    readback::Picture p = ReadWithPillow(SaveIco(dir, f), "21 21");
    int between = 0;
    // Counts the pixels whose first channel is neither 0 nor 255.
    for (int i = 0; i < 21 * 21; ++i) between += p.rgba[4 * i] != 0 && p.rgba[4 * i] != 255;
    if (oneBit) {
      EXPECT_EQ(between, 0);
    } else {
      EXPECT_GT(between, 0);
    }
    // A one-bit picture sets the record to one bit, one sample; a 24-bit one leaves it.
    EXPECT_EQ(params.BitsPerSample, oneBit ? 1 : 8);
    EXPECT_EQ(params.SamplesPerPixel, oneBit ? 1 : 3);
  }
}

TEST(EncodeIco, BitCountZeroTakesTheKindFromTheRecord) {
  struct Case {
    int samples, bits;
    int kind;
  };
  // Samples/bits pairs and the kind each gives: 1/1 gives one bit, 1/4 four bits, 3/8 24 bits and
  // 4/8 32 bits, while 3/4 and 1/8 both give 8 bits.
  const Case cases[] = {{1, 1, 1}, {1, 4, 4}, {3, 8, 24}, {4, 8, 32}, {3, 4, 8}, {1, 8, 8}};
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.SamplesPerPixel = c.samples;
    params.BitsPerSample = c.bits;
    std::vector<std::uint8_t> f = Encode(Quarters(8, 8), params, {{0}, {{8, 8}}});
    // Offset 22 + 14 is the info header's bit count, which shows the kind even for palette images,
    // whose directory entry holds 0.
    EXPECT_EQ(Get(f, 22 + 14, 2), std::uint32_t(c.kind)) << c.samples << "/" << c.bits;
  }
  // A one-bit picture turns 0 into one bit.
  TIOParamsVals params;
  std::vector<std::uint8_t> f =
      Encode(TPicBitmap(8, 8, TPicPixelFormat::pf1Bit), params, {{0}, {{8, 8}}});
  EXPECT_EQ(Get(f, 22 + 14, 2), 1u);
}

TEST(EncodeIco, NoSizesAndAStoppedWriter) {
  TIOParamsVals params;
  // With no sizes, only the 6-byte header is written, with an image count of 0.
  EXPECT_EQ(Encode(Quarters(8, 8), params, {}), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0}));

  // No picture to resample, or a size the directory cannot hold: refused, nothing written.
  vcl::TMemoryStream stream;
  TPicWriterProgress progress;
  const int bits[] = {8};
  const TIconSize tooLarge[] = {{257, 16}};
  // The empty picture is refused even with an image count of 0. A width of 257 exceeds the 256
  // that a directory byte can hold as 0. Neither call puts a byte in the stream.
  EXPECT_THROW(EncodeIco(stream, TPicBitmap(), params, bits, tooLarge, 0, progress), EPicSizeError);
  EXPECT_THROW(EncodeIco(stream, Quarters(8, 8), params, bits, tooLarge, 1, progress),
               EPicSizeError);
  EXPECT_EQ(stream.Size(), 0);

  // Stopped before the second image: its directory entry stays zero.
  readback::Reports r([](int per, std::size_t) { return per >= 50; });
  Icon two{{8, 8}, {{8, 8}, {16, 16}}};
  std::vector<std::uint8_t> f = Encode(Quarters(8, 8), params, two, &r.progress);
  EXPECT_EQ(r.per, (std::vector<int>{0, 50}));
  EXPECT_EQ(r.progress.PerRow, 50.0);
  // The first image is complete and its entry is filled.
  EXPECT_EQ(DirectoryEntry(f, 0).width, 8);
  EXPECT_EQ(DirectoryEntry(f, 1).bytes, 0u);
  EXPECT_EQ(DirectoryEntry(f, 1).offset, 0u);
}

TEST(EncodeIco, SavedByNameThroughThePictureIO) {
  TempDir dir;
  TPictureIO io;
  *io.PicBitmap() = Quarters(50, 30);
  // The size and bit-count lists are read up to the first 0x0 size, so the 48x48 after it is not
  // written and the header counts one image.
  io.Params.IconSizes[0] = {32, 32};
  io.Params.IconBitCounts[0] = 32;
  io.Params.IconSizes[1] = {0, 0};
  io.Params.IconSizes[2] = {48, 48};  // after the end of the list
  // The upper-case extension still chooses the ICO writer, recorded as file type 6.
  io.SaveToFile(dir / "p.ICO");
  EXPECT_EQ(io.Params.FileType, 6);
  std::vector<std::uint8_t> f = testfiles::ReadFile(dir / "p.ICO");
  EXPECT_EQ(Get(f, 4, 2), 1u);
  readback::Picture p = ReadWithPillow(dir / "p.ICO");
  EXPECT_EQ(p.width, 32);
  EXPECT_EQ(p.height, 32);
}

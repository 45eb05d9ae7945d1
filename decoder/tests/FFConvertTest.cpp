// Conversions compared byte for byte with the ffmpeg tool, each bitmap ending at a page that
// may not be touched, so a write past its last byte stops the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "decoder/FFDecode.h"
#include "decoder/FFLoad.h"
#include "decoder/tests/TestTools.h"

namespace {

// The next allocation of exactly the armed size ends where an inaccessible page begins.
std::mutex guardLock;
std::size_t armedSize = 0;
struct TGuardedBlock {
  void* user = nullptr;
  void* base = nullptr;
  std::size_t length = 0;
};
TGuardedBlock guardedBlocks[8];

void* TakeGuarded(std::size_t size) {
  std::lock_guard<std::mutex> lock(guardLock);
  if (!armedSize || size != armedSize) return nullptr;
  for (TGuardedBlock& block : guardedBlocks) {
    if (block.user) continue;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page;
    const std::size_t length = (pages + 1) * page;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* guard = static_cast<char*>(base) + pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
      munmap(base, length);
      return nullptr;
    }
    block = {guard - size, base, length};
    armedSize = 0;
    return block.user;
  }
  return nullptr;
}

bool ReleaseGuarded(void* user) {
  std::lock_guard<std::mutex> lock(guardLock);
  for (TGuardedBlock& block : guardedBlocks) {
    if (!user || block.user != user) continue;
    munmap(block.base, block.length);
    block = {};
    return true;
  }
  return false;
}

// Arms the guard for the bitmap a copy makes; answers whether the copy's bitmap got it.
class TGuardedCopy {
 public:
  TGuardedCopy(int width, int height, vcl::TPixelFormat format) {
    std::lock_guard<std::mutex> lock(guardLock);
    armedSize = vcl::TBitmap::RowBytesFor(width, format) * static_cast<std::size_t>(height);
  }
  ~TGuardedCopy() { Used(); }
  bool Used() {
    std::lock_guard<std::mutex> lock(guardLock);
    bool used = armedSize == 0;
    armedSize = 0;
    return used;
  }
};

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = TakeGuarded(size)) return p;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  if (!ReleaseGuarded(p)) std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace {

class Conversion : public DecoderTest {
 protected:
  TTempFolder folder;
};

// Writes the turning part of a display matrix, in whole units, into an MP4 or MOV track header.
bool SetTrackMatrix(const std::string& file, int a, int b, int c, int d) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = bytes.find("tkhd");
  // Version 0: the matrix follows 40 bytes of times, ids and levels.
  if (at == std::string::npos || bytes.size() < at + 80 || bytes[at + 4] != 0) return false;
  const std::int32_t matrix[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k)
      bytes[at + 44 + 4 * i + k] =
          static_cast<char>(static_cast<std::uint32_t>(matrix[i]) >> (24 - 8 * k));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return true;
}

struct TDepthCase {
  int bits;
  vcl::TPixelFormat format;
  const char* ffmpegFormat;
};
constexpr TDepthCase depth32{32, vcl::TPixelFormat::pf32bit, "bgra"};
constexpr TDepthCase depth24{24, vcl::TPixelFormat::pf24bit, "bgr24"};
constexpr TDepthCase depth16{16, vcl::TPixelFormat::pf16bit, "rgb565le"};
constexpr TDepthCase depth15{15, vcl::TPixelFormat::pf15bit, "rgb555le"};
constexpr TDepthCase depth8{8, vcl::TPixelFormat::pf8bit, "bgr8"};

// Copies the stored picture at each depth into a bitmap of its own that ends at the guard page,
// and compares it with the ffmpeg tool's first picture of the file, converted in one run.
void ExpectGuardedCopiesLikeTheTool(TFFDecoder& decoder, const std::string& file,
                                    const std::vector<TDepthCase>& depths, int width, int height) {
  std::string outputs;
  for (const TDepthCase& depth : depths)
    outputs += std::string(" -frames:v 1 -f rawvideo -pix_fmt ") + depth.ffmpegFormat + " " +
               Quote(file + "." + depth.ffmpegFormat);
  RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(file) + outputs);
  for (const TDepthCase& depth : depths) {
    SCOPED_TRACE(std::to_string(depth.bits) + " bits");
    decoder.SetBitsPixel(depth.bits);
    vcl::TBitmap bitmap;
    TGuardedCopy guard(width, height, depth.format);
    ASSERT_TRUE(decoder.CopyFrameToBitmap(bitmap)) << decoder.LastMessage();
    EXPECT_TRUE(guard.Used());
    ASSERT_EQ(bitmap.Width(), width);
    ASSERT_EQ(bitmap.Height(), height);
    std::ifstream in(file + "." + depth.ffmpegFormat, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(PictureBytes(bitmap) == expected);
  }
}

}  // namespace

// The scaler's vector code writes rows in blocks of pixels: at these widths the blocks run past
// the picture's last row, or leave its last columns unwritten; rows of whole blocks (640 wide,
// also once turned) are written straight into the bitmap.
TEST_F(Conversion, EveryWidthMatchesTheFfmpegToolWithinTheBitmap) {
  struct {
    int width, height;
    bool turned;  // by a quarter turn clockwise, as portrait phone video is
  } clips[] = {
      {854, 480, false}, {1366, 768, false}, {426, 240, false},
      {322, 240, false}, {1920, 1080, true}, {640, 360, true},
      {240, 426, true},  {640, 362, false},  {362, 640, true},
  };
  for (const auto& clip : clips) {
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    SCOPED_TRACE(size + (clip.turned ? " turned" : ""));
    const std::string file = folder / (size + ".mp4");
    ASSERT_TRUE(MakeClip(file, "-f lavfi -i testsrc2=size=" + size +
                                   ":rate=25 -frames:v 2 -c:v libx264 -preset ultrafast "
                                   "-pix_fmt yuv420p"));
    if (clip.turned) {
      ASSERT_TRUE(SetTrackMatrix(file, 0, 1, -1, 0));
    }
    ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
    ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
    const int width = clip.turned ? clip.height : clip.width;
    const int height = clip.turned ? clip.width : clip.height;
    ExpectGuardedCopiesLikeTheTool(decoder, file, {depth32, depth24, depth16, depth15}, width,
                                   height);
  }
}

// The four mirrors a quarter-turn matrix can hold: left to right, top to bottom, and the two
// diagonals (a mirror turned a quarter either way is one of these). Planar pictures are mirrored
// before converting; packed 4:2:2 ones are converted first, except top to bottom.
TEST_F(Conversion, MirroredClipsMatchTheFfmpegTool) {
  struct {
    const char* name;
    int a, b, c, d;  // the matrix's turning part
    int rotation;
    bool hflip, vflip;
  } mirrors[] = {
      {"hflip", -1, 0, 0, 1, 0, true, false},
      {"vflip", 1, 0, 0, -1, 0, false, true},
      {"hflip+90", 0, -1, -1, 0, 270, true, false},
      {"hflip+270", 0, 1, 1, 0, 90, true, false},
  };
  const struct {
    const char* name;
    int height;
    const char* encoding;
  } sources[] = {
      {"upright.mp4", 64, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
      {"upright.mov", 64, "-c:v rawvideo -pix_fmt yuyv422"},
      // Its last chroma row serves one row of pixels.
      {"odd.mov", 63, "-c:v ffv1 -pix_fmt yuv420p"},
  };
  for (const auto& source : sources) {
    const std::string upright = folder / source.name;
    const std::string scale = "-vf scale=96:" + std::to_string(source.height) + " ";
    ASSERT_TRUE(MakeClip(
        upright, "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 2 " + scale + source.encoding));
    for (const auto& c : mirrors) {
      SCOPED_TRACE(std::string(source.name) + " " + c.name);
      const std::string file = folder / (std::string(c.name) + "_" + source.name);
      std::filesystem::copy_file(upright, file);
      ASSERT_TRUE(SetTrackMatrix(file, c.a, c.b, c.c, c.d));
      ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
      TVideoStreamInfo info;
      decoder.GetVideoStreamInfo(info);
      EXPECT_EQ(info.Rotation, c.rotation);
      EXPECT_EQ(info.HFlip, c.hflip);
      EXPECT_EQ(info.VFlip, c.vflip);
      ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
      const bool across = c.rotation % 180 != 0;
      ExpectGuardedCopiesLikeTheTool(decoder, file, {depth32, depth15}, across ? source.height : 96,
                                     across ? 96 : source.height);
    }
  }
}

// The ffmpeg tool flips the palette indexes, then converts; the dither of the small depths
// lands where it does.
TEST_F(Conversion, PalettePictureTurnedHalfwayMatchesTheFfmpegTool) {
  const std::string file = folder / "palette.mov";
  ASSERT_TRUE(MakeClip(file,
                       "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 2 -c:v png "
                       "-pix_fmt pal8"));
  ASSERT_TRUE(SetTrackMatrix(file, -1, 0, 0, -1));
  ASSERT_TRUE(decoder.OpenFile(file)) << decoder.LastMessage();
  TVideoStreamInfo info;
  decoder.GetVideoStreamInfo(info);
  ASSERT_EQ(info.PixFmt, AV_PIX_FMT_PAL8);
  EXPECT_EQ(info.Rotation, 180);
  ASSERT_TRUE(decoder.Decode()) << decoder.LastMessage();
  ExpectGuardedCopiesLikeTheTool(decoder, file, {depth8, depth15, depth16, depth32}, 96, 64);
}

// The turned copy of a picture is handed to the scaler with its rows padded; at 15 and 16 bits
// the scaler reads on past an odd width into the padding for the last column. A fresh process
// whose memory starts out otherwise (each allocation filled with another byte) gives the same
// picture, the ffmpeg tool's.
TEST_F(Conversion, TurnedPictureOfOddWidthIsTheSameWhateverTheMemoryHeld) {
  const std::string file = folder / "deep.mov";
  ASSERT_TRUE(MakeClip(file,
                       "-f lavfi -i testsrc2=size=320x240:rate=25 -vf scale=64:47 -frames:v 2 "
                       "-c:v png -pix_fmt rgba64be"));
  ASSERT_TRUE(SetTrackMatrix(file, 0, 1, -1, 0));  // a quarter turn: 47 pixels wide
  for (const TDepthCase& depth : {depth16, depth15}) {
    const std::string expected = FfmpegFirstPicture(file, depth.ffmpegFormat);
    ASSERT_EQ(expected.size(), 47u * 64 * 2);
    for (int fill : {0xAA, 0x00}) {
      SCOPED_TRACE(std::to_string(depth.bits) + " bits, memory filled with " +
                   std::to_string(fill));
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string copy = RunCommand(
          "MALLOC_PERTURB_=" + std::to_string(fill ^ 0xFF) + " ASAN_OPTIONS=" +
          Quote(std::string(asan ? asan : "") + ":malloc_fill_byte=" + std::to_string(fill) +
                ":max_malloc_fill_size=100000000") +
          " " + Quote(COPY_FIRST_PICTURE) + " " + Quote(file) + " " + std::to_string(depth.bits));
      EXPECT_TRUE(copy == expected);
    }
  }
}

/*
 * Checks what TGIFImage writes and how it saves to a file. It compares a small animation byte for
 * byte with the expected blocks, checks when the header says 87a or 89a, the global table and
 * screen descriptor, an empty frame, and the progress calls of a save. It checks the refusals: no
 * frames, sizes beyond 16 bits, an index beyond its map. The file tests check that SaveToFile
 * keeps the old file when a save fails and leaves no temporary file. They also check that
 * RemoveLeftovers clears only the leftovers of killed writes, up to the longest names. Several
 * tests decode the result with Pillow through the shared helpers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gifwriter/GIFException.h"
#include "gifwriter/tests/GIFTestUtil.h"

using giftest::Bytes;

namespace {

// One OnProgress call, kept so the order and the arguments of every call can be checked
// afterwards.
struct ProgressCall {
  const void* sender;
  TProgressStage stage;
  int percent;
  bool redraw;
  std::string text;
};

// Copies n bytes from at; the caller keeps at + n within b.
Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + at, b.begin() + at + n);
}

}  // namespace

TEST(GIFWrite, TwoFrameAnimationByteForByte) {
  TGIFImage image;
  Bytes pixels(16);
  // Rows alternate 0,1,0,1 and 1,0,1,0: a checkerboard of the two indices.
  for (int i = 0; i < 16; ++i) pixels[i] = (i / 4 + i) % 2;
  TGIFSubImage* f0 = giftest::AddRawFrame(image, 0, 0, 4, 4, {vcl::RGB(255, 0, 0), 0}, pixels);
  giftest::AddLoop(f0);
  giftest::AddControl(f0, 10);
  TGIFSubImage* f1 = giftest::AddRawFrame(image, 0, 0, 4, 4, {vcl::RGB(0, 0, 255), 0}, pixels);
  giftest::AddControl(f1, 10);
  Bytes file = giftest::SaveBytes(image);

  Bytes expected = giftest::ToBytes("GIF89a");
  // Screen 4 by 4, little-endian, packed byte 0 for no global table, then background and aspect 0.
  expected.insert(expected.end(), {4, 0, 4, 0, 0x00, 0, 0});
  Bytes loop{0x21, 0xFF, 11};
  for (char c : std::string("NETSCAPE2.0")) loop.push_back(c);
  // Sub-block of 3 bytes: id 1, loop count 0 (loop forever), then the block terminator.
  loop.insert(loop.end(), {3, 1, 0, 0, 0});
  // Control block: size 4, packed 0, delay 10 little-endian, transparent index 0, terminator.
  Bytes gce{0x21, 0xF9, 4, 0, 10, 0, 0, 0};
  // Packed 0x80 sets a local table with size field 0, that is 2 entries.
  Bytes descriptor{0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0x80};
  std::ostringstream data;
  // Both frames share these pixels, so frame 0's compressed data stands for both.
  f0->EncodeFrame(data);
  Bytes imageData = giftest::ToBytes(data.str());
  // GIF data starts with a minimum code size of at least 2, even for two colours.
  EXPECT_EQ(imageData[0], 2) << "minimum code size";

  for (Bytes block : {loop, gce, descriptor, Bytes{255, 0, 0, 0, 0, 0}, imageData})
    expected.insert(expected.end(), block.begin(), block.end());
  for (Bytes block : {gce, descriptor, Bytes{0, 0, 255, 0, 0, 0}, imageData})
    expected.insert(expected.end(), block.begin(), block.end());
  // 0x3B is the trailer.
  expected.push_back(0x3B);
  EXPECT_EQ(file, expected);
  EXPECT_EQ(giftest::SaveBytes(image), file) << "writing again gives the same file";

  giftest::Decoded d = giftest::DecodeWithPillow(file, "two_frames");
  ASSERT_EQ(d.Frames.size(), 2u);
  // The first row starts at index 0 then 1, blue then 0,0,0.
  EXPECT_EQ(Slice(d.Frames[1], 0, 6), (Bytes{0, 0, 255, 0, 0, 0}));
}

TEST(GIFWrite, VersionFollowsTheFrames) {
  TGIFImage image;
  TGIFSubImage* frame = giftest::AddRawFrame(image, 0, 0, 2, 1, {1, 2}, {0, 1});
  Bytes file = giftest::SaveBytes(image);
  EXPECT_EQ(Slice(file, 0, 6), giftest::ToBytes("GIF87a"));
  // Header 6 + screen 7 = 13 bytes with no global table, so the descriptor's packed byte is at 13
  // + 9.
  EXPECT_EQ(file[13 + 9], 0x80) << "unsorted local table of 2 colours";

  // A sorted local map is an 89a field, shown by bit 5 of the descriptor.
  frame->PixelData()[1] = 0;
  frame->PixelData()[0] = 1;
  frame->ColorMap().AppendColor(3);
  frame->PixelData()[1] = 1;
  // After the edits both pixels use index 1, so sorting by use reorders the map and sets its sort
  // flag.
  ASSERT_TRUE(frame->ColorMap().SortByUse());
  file = giftest::SaveBytes(image);
  EXPECT_EQ(Slice(file, 0, 6), giftest::ToBytes("GIF89a"));
  // 0x20 is the descriptor's sort flag, which 87a lacks.
  EXPECT_EQ(file[13 + 9], 0x80 | 0x20 | 0);

  // So does a sorted global map, which the merge of colour maps leaves.
  TGIFImage merged;
  giftest::AddRawFrame(merged, 0, 0, 2, 1, {1, 2}, {0, 1});
  merged.MergeColorMaps();
  file = giftest::SaveBytes(merged);
  EXPECT_EQ(Slice(file, 0, 6), giftest::ToBytes("GIF89a"));
  // file[10] is the screen descriptor's packed byte; 0x08 marks the global table sorted.
  EXPECT_EQ(file[10] & 0x08, 0x08) << "sort flag of the global table";

  // Any extension asks for 89a.
  TGIFImage withExtension;
  TGIFSubImage* other = giftest::AddRawFrame(withExtension, 0, 0, 1, 1, {1}, {0});
  giftest::AddControl(other, 0);
  EXPECT_EQ(Slice(giftest::SaveBytes(withExtension), 0, 6), giftest::ToBytes("GIF89a"));
}

TEST(GIFWrite, GlobalTableAndScreenDescriptor) {
  TGIFImage image;
  for (vcl::TColor c : {vcl::RGB(1, 2, 3), vcl::RGB(4, 5, 6), vcl::RGB(7, 8, 9)})
    image.GlobalColorMap().AppendColor(c);
  giftest::AddRawFrame(image, 0, 0, 3, 2, {}, {0, 1, 2, 2, 1, 0});
  Bytes file = giftest::SaveBytes(image);
  // Packed 0x80 global table, 0x10 colour resolution field 1, size field 1 = 4 entries.
  EXPECT_EQ(Slice(file, 6, 7), (Bytes{3, 0, 2, 0, 0x80 | 0x10 | 0x01, 0, 0}));
  // Three colours are padded with a zero entry to the 4 the size field gives.
  EXPECT_EQ(Slice(file, 13, 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
  // Descriptor at 13 + 12 = 25; packed 0 since the frame uses the global table.
  EXPECT_EQ(Slice(file, 25, 10), (Bytes{0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0}));
  giftest::Decoded d = giftest::DecodeWithPillow(file, "global");
  ASSERT_EQ(d.Frames.size(), 1u);
  // Pixels 0,1,2,2,1,0 shown through the global colours.
  EXPECT_EQ(d.Frames[0], (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 8, 9, 4, 5, 6, 1, 2, 3}));
}

TEST(GIFWrite, EmptyFrameWritesOnlyItsExtensions) {
  TGIFImage image;
  TGIFSubImage* first = giftest::AddRawFrame(image, 0, 0, 1, 1, {1}, {0});
  (void)first;
  TGIFSubImage* empty = giftest::AddRawFrame(image, 0, 0, 0, 0, {}, {});
  giftest::AddControl(empty, 7);
  Bytes file = giftest::SaveBytes(image);
  Bytes tail = Slice(file, file.size() - 9, 9);
  // The 0x0 frame leaves only its control block (delay 7) before the trailer.
  EXPECT_EQ(tail, (Bytes{0x21, 0xF9, 4, 0, 7, 0, 0, 0, 0x3B}));
}

TEST(GIFWrite, ProgressReportsEveryFrame) {
  TGIFImage image;
  for (int i = 0; i < 3; ++i) giftest::AddRawFrame(image, 0, 0, 1, 1, {1}, {0});
  std::vector<ProgressCall> calls;
  image.OnProgress = [&](const void* sender, TProgressStage stage, int percent, bool redraw,
                         const std::string& text) {
    calls.push_back({sender, stage, percent, redraw, text});
  };
  giftest::SaveBytes(image);
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].stage, TProgressStage::psStarting);
  EXPECT_EQ(calls[0].percent, 0);
  EXPECT_EQ(calls[0].sender, &image);
  const int percents[] = {33, 67, 100};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[1 + i].stage, TProgressStage::psRunning);
    // Three frames give 100 * k / 3 rounded: 33, 67, 100; these calls are sent by the frame list.
    EXPECT_EQ(calls[1 + i].percent, percents[i]);
    EXPECT_EQ(calls[1 + i].sender, &image.Frames());
    EXPECT_FALSE(calls[1 + i].redraw);
  }
  EXPECT_EQ(calls[4].stage, TProgressStage::psEnding);
  EXPECT_EQ(calls[4].percent, 100);
  EXPECT_TRUE(calls[4].redraw);
  for (const auto& c : calls) EXPECT_EQ(c.text, "Saving...");
}

TEST(GIFWrite, NoFramesRaisesAndMakesNoFile) {
  TGIFImage image;
  std::vector<std::pair<TProgressStage, int>> calls;
  image.OnProgress = [&](const void*, TProgressStage stage, int percent, bool, const std::string&) {
    calls.emplace_back(stage, percent);
  };
  std::ostringstream out;
  // The save must fail with this text and write nothing, yet report start and end at 0.
  EXPECT_THROW(
      {
        try {
          image.SaveToStream(out);
        } catch (const GIFException& e) {
          EXPECT_STREQ(e.what(), "Unsupported GIF version");
          throw;
        }
      },
      GIFException);
  EXPECT_TRUE(out.str().empty());
  EXPECT_EQ(calls, (std::vector<std::pair<TProgressStage, int>>{{TProgressStage::psStarting, 0},
                                                                {TProgressStage::psEnding, 0}}));

  const testfiles::TempDir dir("gifwriter_");
  const std::string path = dir / "noframes.gif";
  // SaveToFile must not create the file when there is nothing to write.
  EXPECT_THROW(image.SaveToFile(path), GIFException);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GIFWrite, FailedSaveKeepsTheFileItWasToReplace) {
  namespace fs = std::filesystem;
  const testfiles::TempDir dir("gifwriter_");
  const fs::path folder = dir.Path();
  fs::path path = folder / "out.gif";
  giftest::WriteFile(path.string(), giftest::ToBytes("earlier file"));

  TGIFImage image;
  giftest::AddRawFrame(image, 0, 0, 2, 1, {1, 2}, {0, 1});
  // Index 2 lies beyond this frame's 2-colour map, so the save fails.
  TGIFSubImage* bad = giftest::AddRawFrame(image, 0, 0, 2, 1, {1, 2}, {0, 2});
  (void)bad;
  EXPECT_THROW(image.SaveToFile(path.string()), GIFException);
  EXPECT_EQ(giftest::ReadFile(path.string()), giftest::ToBytes("earlier file"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no temporary file is left";

  // Without the bad frame the save succeeds, replaces the file and leaves it the only name in the
  // folder.
  image.Frames().FreeItemAt(1);
  image.SaveToFile(path.string());
  Bytes written = giftest::ReadFile(path.string());
  EXPECT_EQ(written, giftest::SaveBytes(image));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_read, fs::perms::none);
}

TEST(GIFWrite, SizesBeyondSixteenBitsAreRefused) {
  TGIFImage image;
  TGIFSubImage frame(&image);
  // Width 65536 and right edge 65000 + 600 = 65600 both exceed 16 bits; the image width stays 0.
  EXPECT_THROW(frame.SetFrameRect(0, 0, 65536, 1), GIFException);
  EXPECT_THROW(frame.SetFrameRect(65000, 0, 600, 1), GIFException);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_THROW(image.ScreenWidthLimit(70000), GIFException);
  frame.SetFrameRect(0, 0, 65535, 1);
  // 65535 is accepted, and the image's width follows the frame.
  EXPECT_EQ(image.Width(), 65535);
}

// What a killed write left under the hidden name goes; anything else of a like name stays, the
// user's own files above all.
TEST(GIFWrite, OnlyLeftoversOfTheHiddenNameAreRemoved) {
  namespace fs = std::filesystem;
  const testfiles::TempDir dir("gifwriter_");
  const fs::path folder = dir.Path();
  auto file = [&](const std::string& name) {
    giftest::WriteFile((folder / name).string(), giftest::ToBytes("kept"));
  };
  // Leftovers are "." + the file name + ".~stillex-" + six letters or digits; the kept names below
  // miss that pattern by length, hyphen, dot, tilde or name.
  const std::set<std::string> leftovers = {".out.gif.~stillex-aB3xY9", ".out.gif.~stillex-000000"};
  for (const std::string& name : leftovers) file(name);
  // The user's own files of like names, those the hidden name had before among them.
  std::set<std::string> kept = {"out.gif",
                                "victim",
                                ".out.gif.backup",
                                ".out.gif.frames",
                                ".out.gif.aB3xY9",
                                ".out.gif.~stillex-abc12",
                                ".out.gif.~stillex-abc1234",
                                ".out.gif.~stillex-ab-123",
                                ".out.gif.stillex-abcdef",
                                "out.gif.~stillex-abcdef",
                                ".other.gif.~stillex-abcdef",
                                ".out.gif.frames.abcdef",
                                ".out.gif.~stillex-busy12"};
  for (const std::string& name : kept) file(name);
  // A link (followed nowhere), a second link to a file, a FIFO and a folder of the pattern.
  fs::create_symlink("victim", folder / ".out.gif.~stillex-link12");
  fs::create_hard_link(folder / "victim", folder / ".out.gif.~stillex-hard12");
  ASSERT_EQ(::mkfifo((folder / ".out.gif.~stillex-fifo12").c_str(), 0600), 0);
  fs::create_directory(folder / ".out.gif.~stillex-dir123");
  kept.insert({".out.gif.~stillex-link12", ".out.gif.~stillex-hard12", ".out.gif.~stillex-fifo12",
               ".out.gif.~stillex-dir123"});
  // Another user's file, where this process may give one away.
  file(".out.gif.~stillex-theirs");
  // Giving the file to another user needs privilege; if that fails the file goes, so the
  // expectation holds either way.
  if (::chown((folder / ".out.gif.~stillex-theirs").c_str(), 65534, 65534) == 0)
    kept.insert(".out.gif.~stillex-theirs");
  else
    fs::remove(folder / ".out.gif.~stillex-theirs");
  // A write still going holds its file's lock.
  const int busy = ::open((folder / ".out.gif.~stillex-busy12").c_str(), O_RDWR | O_CLOEXEC);
  // An exclusive lock on this file marks a write still going; RemoveLeftovers must skip it.
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  TGIFTemporaryFile::RemoveLeftovers((folder / "out.gif").string());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, kept);
  // The links' target keeps its content, so no link was followed.
  EXPECT_EQ(giftest::ReadFile((folder / "victim").string()), giftest::ToBytes("kept"));

  // Once the write is gone, so is its file.
  ::close(busy);
  TGIFTemporaryFile::RemoveLeftovers((folder / "out.gif").string());
  // Closing the descriptor frees the lock, and the next clean-up removes the file.
  EXPECT_FALSE(fs::exists(folder / ".out.gif.~stillex-busy12"));
}

// Any name the folder takes for the GIF is written, the longest too: the hidden name keeps only
// as many of the name's first whole characters as fit. The clean-up knows that hidden name and
// still leaves alone the user's files of like names.
TEST(GIFWrite, NamesUpToTheLongestAreWrittenAndTheirLeftoversCleared) {
  namespace fs = std::filesystem;
  const std::string mark = ".~stillex-";
  std::string twoByte = "x";
  // 119 two-byte characters after "x": twoByte is 239 bytes, the name 243.
  for (int i = 0; i < 119; ++i) twoByte += "\xC3\xA9";  // é
  struct {
    const char* what;
    std::string name;
    std::string leftover;             // what a killed write of the name leaves
    std::set<std::string> userFiles;  // of like names, kept
  } cases[] = {
      {"short name",
       "out.gif",
       ".out.gif" + mark + "aB3xY9",
       {".out.gif.backup", ".out.gif" + mark + "abc12", ".out.gi" + mark + "aB3xY9"}},
      {"240 bytes",
       std::string(236, 'a') + ".gif",
       "." + std::string(236, 'a') + ".g" + mark + "aB3xY9",
       {"." + std::string(236, 'a') + "." + mark + "aB3xY9",
        "." + std::string(236, 'a') + ".gif.backup",
        "." + std::string(236, 'a') + ".g" + mark + "abc12"}},
      {"255 bytes",
       std::string(251, 'b') + ".gif",
       "." + std::string(238, 'b') + mark + "000000",
       {"." + std::string(237, 'b') + mark + "000000",
        "." + std::string(238, 'b') + mark + "0-0000"}},
      // Cut before the character the limit falls in; a name cut inside it is not the hidden one.
      {"243 bytes in two-byte characters",
       twoByte + ".gif",
       "." + twoByte.substr(0, 237) + mark + "zz9zz9",
       {"." + twoByte.substr(0, 238) + mark + "zz9zz9"}},
  };
  TGIFImage image;
  giftest::AddRawFrame(image, 0, 0, 2, 1, {1, 2}, {0, 1});
  const Bytes gif = giftest::SaveBytes(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testfiles::TempDir dir("gifwriter_");
    const fs::path folder = dir.Path();
    const std::string path = (folder / c.name).string();
    auto names = [&] {
      std::set<std::string> found;
      for (const auto& e : fs::directory_iterator(folder))
        found.insert(e.path().filename().string());
      return found;
    };
    for (const std::string& name : c.userFiles)
      giftest::WriteFile((folder / name).string(), giftest::ToBytes("kept"));
    giftest::WriteFile((folder / c.leftover).string(), giftest::ToBytes("left"));

    // Only the leftover goes; the look-alike names stay.
    TGIFTemporaryFile::RemoveLeftovers(path);
    EXPECT_EQ(names(), c.userFiles);

    image.SaveToFile(path);
    EXPECT_EQ(giftest::ReadFile(path), gif);
    // Again, over the file it wrote.
    image.SaveToFile(path);
    EXPECT_EQ(giftest::ReadFile(path), gif);
    std::set<std::string> expected = c.userFiles;
    expected.insert(c.name);
    EXPECT_EQ(names(), expected);
    for (const std::string& name : c.userFiles)
      EXPECT_EQ(giftest::ReadFile((folder / name).string()), giftest::ToBytes("kept")) << name;
  }
}

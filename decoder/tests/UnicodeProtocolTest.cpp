/*
 * Checks how non-ASCII file names reach the decoder. It covers which names need the unicode:utf8:
 * prefix, the round trip between file names and prefixed URLs, and TUnicodeFile reading through
 * such a URL with FFmpeg-style return codes for reads, seeks and failures.
 */
#include "decoder/UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "decoder/FFLoad.h"
#include "tests/TempDir.h"

// In these cases the names that take the route all hold non-ASCII characters. Of those, only the
// ones starting with a lowercase http: or pipe: are left to the library.
TEST(UnicodeProtocol, WhichNamesTakeTheRoute) {
  struct {
    const char* name;
    bool needs;
  } cases[] = {
      {"/videos/clip.avi", false},
      {"/videos/vidéo_日本.avi", true},
      {"http://host/vidéo.avi", false},  // the library reads its own schemes
      {"pipe:é", false},
      {"HTTP://host/vidéo.avi", true},  // schemes are compared as written
      {"C:/vidéo.avi", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsUnicodeProtocol(c.name), c.needs) << c.name;
}

// The prefix is added only to names that need it, and stripped only when something follows it.
TEST(UnicodeProtocol, NamesAndUrls) {
  EXPECT_EQ(FileNameToURL("/v/clip.avi"), "/v/clip.avi");
  EXPECT_EQ(FileNameToURL("/v/vidéo.avi"), "unicode:utf8:/v/vidéo.avi");
  EXPECT_EQ(URLToFileName("unicode:utf8:/v/vidéo.avi"), "/v/vidéo.avi");
  EXPECT_EQ(URLToFileName("/v/clip.avi"), "/v/clip.avi");
  // The bare prefix is no protocol URL.
  EXPECT_EQ(URLToFileName("unicode:utf8:"), "unicode:utf8:");
  EXPECT_FALSE(IsUnicodeURL("unicode:utf8:"));
  EXPECT_EQ(URLToFileName("unicode:utf8:x"), "x");
  // Long names have no length limit.
  std::string longName = "/" + std::string(5000, 'e') + "é";
  EXPECT_EQ(URLToFileName(FileNameToURL(longName)), longName);
}

class UnicodeFile : public ::testing::Test {
 protected:
  // The ten bytes 0 .. 9 go to a file whose own name and folder name are both non-ASCII.
  void SetUp() override { std::ofstream(name, std::ios::binary) << "0123456789"; }
  testfiles::TempDir dir{"unicode_file_test_ü-"};
  std::string folder = dir.String();
  std::string name = dir / "données.bin";
  TUnicodeFile file;
};

// Traced: 4 bytes are read, 6 are left, then EOF. Seeking 2 back from the end of 10 lands on 8,
// which leaves 2 bytes.
TEST_F(UnicodeFile, ReadsToTheEndAndSaysSo) {
  ASSERT_EQ(file.Open(FileNameToURL(name)), 0);
  std::uint8_t buffer[64];
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(file.Read(buffer, 64), 6);
  EXPECT_EQ(std::string(buffer, buffer + 6), "456789");
  EXPECT_EQ(file.Read(buffer, 64), AVERROR_EOF);
  EXPECT_EQ(file.Seek(0, AVSEEK_SIZE), 10);
  EXPECT_EQ(file.Seek(3, SEEK_SET), 3);
  EXPECT_EQ(file.Seek(-2, SEEK_END), 8);
  EXPECT_EQ(file.Read(buffer, 64), 2);
  EXPECT_EQ(file.Seek(-1, SEEK_SET), AVERROR(EINVAL));
  file.Close();
  // Opening is for reading only: the file is as it was.
  EXPECT_EQ(std::filesystem::file_size(name), 10u);
}

TEST_F(UnicodeFile, FailuresAnswerTheirErrorCodes) {
  EXPECT_EQ(file.Open(FileNameToURL(folder + "/missing_é.bin")), AVERROR(ENOENT));
  EXPECT_EQ(file.Open(FileNameToURL(folder)), AVERROR(EISDIR));
}

// A size past 32 bits checks that Seek reports and reaches 64-bit offsets.
TEST_F(UnicodeFile, SizeOfAFileBeyondFourGigabytes) {
  std::int64_t size = 5'000'000'000;
  std::filesystem::resize_file(name, static_cast<std::uintmax_t>(size));  // sparse
  ASSERT_EQ(file.Open(FileNameToURL(name)), 0);
  EXPECT_EQ(file.Seek(0, AVSEEK_SIZE), size);
  EXPECT_EQ(file.Seek(size - 1, SEEK_SET), size - 1);
}

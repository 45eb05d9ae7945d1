/*
 * Checks the output-format tables, the delay presets and the keys a delay field accepts, and the
 * reading, writing and locating of Setup.ini, which keeps the output choices. The format test pins
 * each serial item's text, its extension against SerialExtension and its option group, plus the
 * single animated item. The SetupIni fixture gives each test a fresh temporary folder, where the
 * tests write INI text, read it back and check the defaults for absent or malformed keys. The last
 * test switches HOME and XDG_CONFIG_HOME for each case to see where the file goes when the given
 * program folder does not exist.
 */
#include "app/run/OutputSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(OutputSettings, FormatListsAndTheirGroups) {
  const auto& serial = FormatItems(TOutputMode::SerialPictures);
  ASSERT_EQ(serial.size(), 8u);
  EXPECT_STREQ(serial[0].Text, "JPEG Bitmap (*.jpg)");
  EXPECT_STREQ(serial[2].Text, "Still GIF (*.gif)");
  EXPECT_STREQ(serial[7].Text, "Windows Icon (*.ico)");
  // Each item's extension must equal SerialExtension at the same index, so the two tables cannot
  // drift apart.
  for (int i = 0; i < std::ssize(serial); ++i) EXPECT_EQ(serial[i].Extension, SerialExtension(i));
  // The array index is the serial format index; None marks a format that has no option group.
  const TOptionGroup groups[] = {TOptionGroup::Jpeg, TOptionGroup::Bmp, TOptionGroup::None,
                                 TOptionGroup::Tga,  TOptionGroup::Tif, TOptionGroup::None,
                                 TOptionGroup::None, TOptionGroup::Ico};
  for (int i = 0; i < std::ssize(groups); ++i)
    EXPECT_EQ(OptionGroupOf(TOutputMode::SerialPictures, i), groups[i]);
  const auto& animated = FormatItems(TOutputMode::AnimatedGif);
  ASSERT_EQ(animated.size(), 1u);
  EXPECT_STREQ(animated[0].Text, "Animation GIF (*.gif)");
  EXPECT_EQ(OptionGroupOf(TOutputMode::AnimatedGif, 0), TOptionGroup::Gif);
  // An index past the single animated item yields None rather than failing.
  EXPECT_EQ(OptionGroupOf(TOutputMode::AnimatedGif, 3), TOptionGroup::None);
}

TEST(OutputSettings, DelayPresetsAndKeys) {
  const char* delays[] = {"0", "0.05", "0.1", "0.5", "0.8", "1", "2", "5"};
  ASSERT_EQ(DelayPresets().size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(DelayOfPreset(DelayPresets()[i]), delays[i]);
  EXPECT_EQ(DelayPresets()[kDefaultDelayPreset], "0.1 Sec.");
  // Text that matches no preset maps to a delay of "0".
  EXPECT_EQ(DelayOfPreset("abc"), "0");
  // Backspace is accepted along with the digits and the point; the int cast makes a failing
  // control character readable in the output.
  for (char c : std::string("0123456789.\b")) EXPECT_TRUE(DelayKeyAccepted(c)) << int(c);
  // Signs, the comma, the exponent letter, the slash and the space are all refused, so a typed
  // delay can be neither signed nor in exponent form.
  for (char c : std::string("a-, e+/")) EXPECT_FALSE(DelayKeyAccepted(c)) << c;
  EXPECT_EQ(GifQualityItems().front(), "Best Quality (slowest)");
  // The trailing space belongs to the expected item text.
  EXPECT_EQ(GifQualityItems()[5], "Windows 4 GrayScale ");
}

class SetupIni : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent runs of the test binary from sharing a
    // file.
    dir_ = fs::temp_directory_path() / ("setupini_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "Setup.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is flushed and closed at the end of the statement, so the text is on disk
  // before the next read.
  void Put(const std::string& text) { std::ofstream(path_) << text; }
  fs::path dir_;
  std::string path_;
};

TEST_F(SetupIni, DefaultsAndValues) {
  // Nothing has been written yet, so the read must fall back to its defaults.
  TOutputSettings s = ReadOutputSettings(path_);
  EXPECT_EQ(s.OutputDir, "");
  EXPECT_FALSE(s.ToFolder);
  EXPECT_EQ(s.OutputFormat, 0);
  // Any OutputOption other than 0 counts as ToFolder, even the text "yes"; an OutputFormat outside
  // 0 to 7, or one that is not a number, falls back to 0, as 8, -1 and "two" show.
  const struct {
    const char* text;
    bool toFolder;
    int format;
  } cases[] = {{"[Setup]\nOutputOption=0\nOutputFormat=4\n", false, 4},
               {"[Setup]\nOutputOption=1\nOutputFormat=7\n", true, 7},
               {"[Setup]\nOutputOption=2\n", true, 0},
               {"[Setup]\nOutputOption=yes\nOutputFormat=8\n", true, 0},
               {"[Setup]\nOutputFormat=-1\n", false, 0},
               {"[Setup]\nOutputFormat=two\n", false, 0}};
  for (const auto& c : cases) {
    Put(c.text);
    // Each case overwrites the whole file, so no key carries over from the previous case.
    s = ReadOutputSettings(path_);
    EXPECT_EQ(s.ToFolder, c.toFolder) << c.text;
    EXPECT_EQ(s.OutputFormat, c.format) << c.text;
  }
}

TEST_F(SetupIni, WritingKeepsOtherContent) {
  // The file has another section before [Setup] and a key that the settings do not know.
  Put("[Window]\nLeft=3\n[Setup]\nOutputDir=/old\nMine=keep\n");
  // The fields are given in the order OutputDir, ToFolder, OutputFormat, as the read-back below
  // confirms.
  WriteOutputSettings(path_, {"/new/out", true, 5});
  std::ifstream f(path_);
  std::stringstream ss;
  ss << f.rdbuf();
  // An existing key is updated in place, an unknown key keeps its place, and missing keys are
  // appended at the end of [Setup], which here is also the end of the file.
  EXPECT_EQ(ss.str(),
            "[Window]\nLeft=3\n[Setup]\nOutputDir=/new/out\nMine=keep\nOutputOption=1\n"
            "OutputFormat=5\n");
  const TOutputSettings s = ReadOutputSettings(path_);
  EXPECT_EQ(s.OutputDir, "/new/out");
  EXPECT_TRUE(s.ToFolder);
  EXPECT_EQ(s.OutputFormat, 5);
}

// Sets or clears an environment variable until the end of the scope.
class TScopedEnv {
 public:
  // The old value is saved before the change so that the destructor can put it back; if the
  // variable was unset, old_ stays empty.
  TScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable instead of setting it to an empty string.
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // If there was no old value, the variable is unset again, so a case that set it leaves nothing
  // behind.
  ~TScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SetupIni, ProgramFolderWhenWritableElseTheConfigFolder) {
  // An existing folder gets Setup.ini directly inside it; the folder argument already ends with a
  // slash.
  EXPECT_EQ(SetupIniPath(dir_.string() + "/"), dir_.string() + "/Setup.ini");
  // A folder that does not exist sends the file to the config folder instead.
  const std::string missing = (dir_ / "no" / "such").string() + "/";
  // An absolute XDG_CONFIG_HOME is used first, otherwise HOME plus .config, and the file always
  // goes into a Stillex subfolder.
  const struct {
    const char *home, *config, *path;
  } cases[] = {
      {"/home/u", "/cfg", "/cfg/Stillex/Setup.ini"},
      {"/home/u", nullptr, "/home/u/.config/Stillex/Setup.ini"},
      {"/home/u", "relative/cfg", "/home/u/.config/Stillex/Setup.ini"},  // only absolute counts
      {nullptr, "/cfg", "/cfg/Stillex/Setup.ini"},
      {nullptr, nullptr, "/.config/Stillex/Setup.ini"},  // no home: the root, as Qt takes it
  };
  for (const auto& c : cases) {
    // Both guards are destroyed at the end of each pass, in reverse order, so the environment is
    // restored before the next case.
    const TScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.config);
    EXPECT_EQ(SetupIniPath(missing), c.path)
        << "HOME " << (c.home ? c.home : "unset") << ", XDG_CONFIG_HOME "
        << (c.config ? c.config : "unset");
  }
}

}  // namespace

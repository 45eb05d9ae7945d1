/*
 * Exercises TIniFile on real files in a per-process temporary folder. The tests cover defaults for
 * missing entries, reading in the Windows manner, values holding '=', and writes that keep the
 * rest of the file byte for byte. They also cover creating files and folders, failures that leave
 * the file untouched, and saves that keep the mode and symbolic links and leave no temporary file.
 * Put and Get use binary mode so that line endings are compared exactly.
 */
#include "platform/vcl/IniFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class IniFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate runs of the test program from sharing a folder.
    dir_ = fs::temp_directory_path() / ("inifiles_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "Setup.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored before removal, and errors go to ec so that teardown never throws.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Get() const {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(IniFiles, MissingFileSectionOrKeyGivesTheDefault) {
  vcl::TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "none"), "none");
  Put("[Other]\nOutputDir=/x\n[Setup]\nOutputOption=1\n");
  // A key under another section does not count, and neither does a different key in the right
  // section.
  EXPECT_EQ(ini.ReadString("Setup", "OutputDir", "none"), "none");
  EXPECT_EQ(ini.ReadInteger("Setup", "OutputFormat", 7), 7);
  EXPECT_EQ(ini.ReadInteger("Setup", "OutputOption", 0), 1);
}

TEST_F(IniFiles, ReadsValuesAsWindowsDoes) {
  // Lowercase names, spaces around the key and the value, one pair of quotes and CRLF endings all
  // read as if they were absent.
  Put("; comment\r\n[setup]\r\n  outputdir = \"/home/a b/\" \r\nOutputFormat=x3\r\nEmpty=\r\n");
  vcl::TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/home/a b/");
  EXPECT_EQ(ini.ReadInteger("Setup", "OutputFormat", 0), 0);  // not a number: the default
  // An empty value is an answer in itself, not a reason to return the default.
  EXPECT_EQ(ini.ReadString("Setup", "Empty", "d"), "");
}

TEST_F(IniFiles, AValueMayHoldEqualsSigns) {
  // A folder such as the output folder may have "=" in its name: only the first one ends the key.
  Put("[Setup]\nOutputDir=/media/a=b/\n");
  vcl::TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/media/a=b/");
  ini.WriteString("Setup", "OutputDir", "/media/k=v/x=1");
  EXPECT_EQ(Get(), "[Setup]\nOutputDir=/media/k=v/x=1\n");
  EXPECT_EQ(ini.ReadString("Setup", "OutputDir", ""), "/media/k=v/x=1");
}

TEST_F(IniFiles, WritingKeepsEverythingElse) {
  Put("; made by hand\n[Window]\nLeft=10\n\n[Setup]\nOutputDir=/old\nColour=red\n\n[Tail]\nA=1");
  vcl::TIniFile ini(path_);
  ini.WriteString("Setup", "OutputDir", "/new/dir");
  ini.WriteInteger("Setup", "OutputFormat", 4);
  ini.WriteString("Extra", "K", "v");
  // The new key goes after the section's last key, before its blank line. The new section goes at
  // the end, after a newline is added to the unterminated last line.
  EXPECT_EQ(Get(),
            "; made by hand\n[Window]\nLeft=10\n\n[Setup]\nOutputDir=/new/dir\nColour=red\n"
            "OutputFormat=4\n\n[Tail]\nA=1\n[Extra]\nK=v\n");
  EXPECT_EQ(ini.ReadInteger("Setup", "OutputFormat", 0), 4);
}

TEST_F(IniFiles, NewFileAndFolderAndWindowsLineEnds) {
  vcl::TIniFile fresh((dir_ / "sub" / "Setup.ini").string());
  fresh.WriteString("Setup", "OutputOption", "0");
  EXPECT_EQ(fresh.ReadString("Setup", "OutputOption", "9"), "0");
  Put("[Setup]\r\nA=1\r\n");
  vcl::TIniFile ini(path_);
  ini.WriteString("Setup", "B", "2");
  // The added line takes the file's CRLF ending.
  EXPECT_EQ(Get(), "[Setup]\r\nA=1\r\nB=2\r\n");
}

TEST_F(IniFiles, AFailedWriteRaisesAndLeavesTheFileAsItWas) {
  Put("[Setup]\nOutputDir=/old\n");
  vcl::TIniFile ini(path_);
  EXPECT_THROW(ini.WriteString("Setup", "OutputDir", "a\nb"), vcl::EIniFileException);
  EXPECT_EQ(Get(), "[Setup]\nOutputDir=/old\n");
  // A folder that is a file cannot hold the settings.
  vcl::TIniFile blocked(path_ + "/Setup.ini");
  EXPECT_THROW(blocked.WriteString("Setup", "OutputDir", "/new"), vcl::EIniFileException);
  EXPECT_EQ(Get(), "[Setup]\nOutputDir=/old\n");
}

TEST_F(IniFiles, SavingKeepsTheModeAndLinksAndLeavesNoTemporaryFile) {
  Put("[Setup]\nOutputDir=/old\n");
  fs::permissions(path_, fs::perms(0600));
  vcl::TIniFile(path_).WriteString("Setup", "OutputDir", "/new");
  EXPECT_EQ(Get(), "[Setup]\nOutputDir=/new\n");
  // The mode stays the file's own 0600 rather than a new file's default.
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0600));

  // Behind a link, relative here, the link stays and what it points to changes.
  const fs::path real = dir_ / "real.ini";
  fs::rename(path_, real);
  fs::create_symlink("real.ini", path_);
  vcl::TIniFile(path_).WriteInteger("Setup", "OutputOption", 1);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Get(), "[Setup]\nOutputDir=/new\nOutputOption=1\n");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));

  // A link to a file not made yet makes that file; one into a missing folder fails clearly.
  fs::remove(real);
  vcl::TIniFile(path_).WriteInteger("Setup", "OutputFormat", 2);
  EXPECT_TRUE(fs::is_symlink(path_));
  // The dangling link's target is created holding only the new key, since there was nothing else
  // to keep.
  EXPECT_EQ(Get(), "[Setup]\nOutputFormat=2\n");
  const std::string away = (dir_ / "away.ini").string();
  fs::create_symlink(dir_ / "missing" / "Setup.ini", away);
  try {
    vcl::TIniFile(away).WriteInteger("Setup", "OutputFormat", 2);
    ADD_FAILURE() << "no error";
  } catch (const vcl::EIniFileException& e) {
    // The message names the link, not the folder it points into.
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + away + ": No such file or directory");
  }
  EXPECT_TRUE(fs::is_symlink(away));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  // The three entries are Setup.ini and away.ini as links, and real.ini remade through the first
  // link.
  EXPECT_EQ(entries, 3u);  // the two links and the file: no temporary file is left
}

}  // namespace

/*
 * Tests the desktop side of the os layer on the real file system. It covers XDG folder lookup and
 * how another user's home limits it, reading user-dirs.dirs only as a small plain file, and
 * desktop entry quoting checked by desktop-file-validate. It also covers launching by path, the
 * process list, and the folder and copy helpers. Each TempFolder test works in a private folder
 * made afresh and removed afterward. The tests set HOME and XDG variables on the process itself,
 * so later tests see what is left set.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/os/DesktopEntry.h"
#include "platform/os/Files.h"
#include "platform/os/Launch.h"
#include "platform/os/Processes.h"
#include "platform/os/SpecialFolders.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    // root ends in '/', so the paths below are made by appending a name.
    root = os::MakePrivateTempFolder("os-desktop-");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
};

void Write(const std::string& name, const std::string& text) {
  std::ofstream file(name, std::ios::binary);
  file << text;
}

}  // namespace

TEST_F(TempFolder, PrivateTempFolderIsOnlyOurs) {
  struct stat info {};
  ASSERT_EQ(stat(root.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(root.back(), '/');
}

TEST_F(TempFolder, SpecialFoldersFollowXdg) {
  std::string home = root + "home";
  fs::create_directories(home + "/config");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_DATA_HOME");
  // No user-dirs.dirs exists yet, so both fall back to the usual places inside HOME.
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Desktop), home + "/Desktop");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Programs),
            home + "/.local/share/applications");
  Write(home + "/config/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOCUMENTS_DIR=\"/data/Dokumente/\"\n");
  // $HOME is replaced by HOME's value and trailing slashes are dropped: "/data/Dokumente/" gives
  // "/data/Dokumente".
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Desktop), home + "/Bureau");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Documents), "/data/Dokumente");
  setenv("XDG_DESKTOP_DIR", "/elsewhere/desk/", 1);
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // The environment wins over user-dirs.dirs, and XDG_DATA_HOME gets "/applications" appended.
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Desktop), "/elsewhere/desk");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Programs), "/xdg/data/applications");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::ProgramFiles), "/opt");
  EXPECT_EQ(os::IsAdministrator(), geteuid() == 0);
  // A line break would split the uninstall list's lines.
  setenv("XDG_DESKTOP_DIR", (home + "/Desk\ntop").c_str(), 1);
  // A path with a control character gives way to the usual place inside the home.
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Desktop), home + "/Desktop");
  unsetenv("XDG_DESKTOP_DIR");
  unsetenv("XDG_DATA_HOME");
}

TEST_F(TempFolder, AnotherUsersHomeChoosesOnlyFoldersInsideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the home to another user";
  std::string home = root + "home";
  fs::create_directories(home + "/config");
  // The home is no longer this user's, so JudgeHome takes it as another user's; its environment
  // flag stays true, so these variables are still read.
  ASSERT_EQ(chown(home.c_str(), 4242, 4343), 0);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
  unsetenv("XDG_DOCUMENTS_DIR");
  setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
  Write(home + "/config/user-dirs.dirs",
        "XDG_DESKTOP_DIR=\"/etc/xdg/autostart\"\nXDG_DOCUMENTS_DIR=\"$HOME/../../etc\"\n");
  // An absolute path outside the home and a "$HOME/../.." path, whose ".." keeps it from being a
  // plain path inside, both fall back to the usual subfolder. So does XDG_DATA_HOME, which lies
  // beside the home rather than in it.
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Desktop), home + "/Desktop");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Documents), home + "/Documents");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Programs),
            home + "/.local/share/applications");
  os::TMaking making = os::MakingInHome();
  EXPECT_TRUE(making.umaskModes);
  // Owner and group are the ones the chown above gave the home.
  EXPECT_EQ(making.owner, 4242u);
  EXPECT_EQ(making.group, 4343u);
  // Inside the home they are still the user's choice.
  Write(home + "/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Desktop), home + "/Bureau");
  EXPECT_EQ(os::SpecialFolderPath(os::TSpecialFolder::Programs), home + "/data/applications");
  unsetenv("XDG_DATA_HOME");
}

namespace {

// In a child: lets the address space grow by that many bytes more at most.
void LimitMemoryGrowth(std::size_t bytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t size = 0;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) size = std::stoull(line.substr(7)) * 1024;
  // VmSize is given in kB: at 200000 kB the limit becomes 204800000 bytes plus the allowance.
  rlimit limit{size + bytes, size + bytes};
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

TEST_F(TempFolder, UserDirsIsReadOnlyAsASmallPlainFile) {
  std::string home = root + "home";
  std::string config = home + "/config";
  fs::create_directories(config);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  unsetenv("XDG_DESKTOP_DIR");
  std::string dirs = config + "/user-dirs.dirs";
  std::string line = "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  fs::create_directories(root + "dotfiles");
  Write(root + "dotfiles/user-dirs.dirs", line);
  // Endless for any reader that takes it whole: 8 GB of nothing before the line.
  std::string huge = root + "huge";
  Write(huge, "");
  // resize_file makes the file this long without writing its blocks, so the line lands just past 8
  // GiB.
  fs::resize_file(huge, std::uintmax_t{8} << 30);
  std::ofstream(huge, std::ios::binary | std::ios::app) << line;
  struct {
    const char* what;
    std::function<void()> make;
    std::string desktop;
  } cases[] = {
      {"a FIFO", [&] { mkfifo(dirs.c_str(), 0644); }, home + "/Desktop"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", dirs); }, home + "/Desktop"},
      {"a link to a file of 8 GB", [&] { fs::create_symlink(huge, dirs); }, home + "/Desktop"},
      {"the user's own link, as tools that keep dotfiles make",
       [&] { fs::create_symlink("../../dotfiles/user-dirs.dirs", dirs); }, home + "/Bureau"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Left by the case before; each make needs the name free.
    fs::remove(dirs);
    c.make();
    // In a child, which a hang or a runaway read cannot hold up for long.
    std::string desktop = RunInChild([] {
      // alarm ends a hung child after 20 seconds, and the address-space limit makes a whole-file
      // read fail rather than fill memory.
      alarm(20);
      LimitMemoryGrowth(std::size_t{512} << 20);
      rusage before{}, after{};
      getrusage(RUSAGE_SELF, &before);
      std::string found = os::SpecialFolderPath(os::TSpecialFolder::Desktop);
      getrusage(RUSAGE_SELF, &after);
      // ru_maxrss is in kilobytes, so the shift gives roughly megabytes. Growth above 64 is
      // appended to the result, so the comparison fails and shows it.
      long grown = (after.ru_maxrss - before.ru_maxrss) >> 10;
      return grown > 64 ? found + " after growing by " + std::to_string(grown) + " MB" : found;
    });
    EXPECT_EQ(desktop, c.desktop);
  }
}

TEST_F(TempFolder, DesktopEntriesQuoteWhatTheyCarry) {
  // The folder name holds characters that Exec and URL forms must escape: space, $, double quote,
  // % and backslash.
  std::string folder = root + "odd $dir \"q\" 100%\\x/";
  fs::create_directories(folder);
  std::string program = folder + "Stillex";
  Write(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms(0755));
  std::string page = folder + "Stillex Help.html";
  Write(page, "<html></html>");

  struct {
    os::TDesktopEntry entry;
    const char* expected;
  } cases[] = {
      {{"Stillex", program, "", folder, ""}, "Type=Application\n"},
      {{"Help", page, "", folder, "the help"}, "Type=Link\n"},
      {{"Web", "https://stillex.example.org/", "", "", ""}, "URL=https://stillex.example.org/\n"},
  };
  for (const auto& c : cases) {
    std::string file = root + c.entry.name + ".desktop";
    os::WriteDesktopEntry(file, c.entry);
    std::string text = os::DesktopEntryText(c.entry);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // Needs desktop-file-validate on the PATH; a nonzero status fails the case.
    std::string command = "desktop-file-validate '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
    EXPECT_EQ(access(file.c_str(), X_OK), 0);
    // Reading the target back from the text must give the path or URL that was written.
    EXPECT_EQ(os::DesktopEntryTarget(text), c.entry.target);
  }
  // Inside Exec's double quotes, $, the quote and the backslash get a backslash, and the string
  // escaping then doubles every backslash; % becomes %%.
  EXPECT_NE(os::DesktopEntryText(cases[0].entry)
                .find("Exec=\"" + root + "odd \\\\$dir \\\\\"q\\\\\" 100%%\\\\\\\\x/Stillex\"\n"),
            std::string::npos)
      << os::DesktopEntryText(cases[0].entry);
  // The Link entry's URL percent-encodes the same characters instead.
  EXPECT_NE(os::DesktopEntryText(cases[1].entry)
                .find("%20%24dir%20%22q%22%20100%25%5Cx/Stillex%20Help.html"),
            std::string::npos);
  EXPECT_THROW(os::WriteDesktopEntry(root + "no/such/x.desktop", cases[0].entry),
               std::runtime_error);
}

TEST_F(TempFolder, LaunchStartsTheProgramByPath) {
  std::string script = root + "a program";
  Write(script, "#!/bin/sh\npwd > \"" + root + "ran\"\n");
  fs::permissions(script, fs::perms(0755));
  // A bare name, not a path, is refused rather than searched for.
  EXPECT_FALSE(os::LaunchProgram("a program"));
  EXPECT_FALSE(os::LaunchProgram(root + "missing"));
  ASSERT_TRUE(os::LaunchProgram(script));
  // The program runs on its own; wait until it has left its mark.
  for (int i = 0; i < 1000 && !fs::exists(root + "ran"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream ran(root + "ran");
  std::string folder;
  std::getline(ran, folder);
  // The script's pwd shows it ran in its own folder, which is root without its last slash.
  EXPECT_EQ(folder + "/", root);
}

TEST(Processes, SnapshotSeesThisProgram) {
  auto names = os::ProcessExeNames();
  // The test binary is expected to run under the name os_desktop_tests.
  EXPECT_NE(std::find(names.begin(), names.end(), "os_desktop_tests"), names.end());
  EXPECT_EQ(os::ExtractFileName(os::OwnExecutable()), "os_desktop_tests");
}

TEST_F(TempFolder, CopyAndFolders) {
  EXPECT_TRUE(os::ForceDirectories(root + "a/b/c"));
  // Making folders that are already there still succeeds.
  EXPECT_TRUE(os::ForceDirectories(root + "a/b/c"));
  Write(root + "file", "x");
  // A file in the way of the path makes it fail.
  EXPECT_FALSE(os::ForceDirectories(root + "file/sub"));
  EXPECT_FALSE(os::ForceDirectories(""));
  Write(root + "a/old", "old");
  // The target is replaced, not appended to: only "x" is left.
  EXPECT_TRUE(os::CopyFileReplacing(root + "file", root + "a/old"));
  std::ifstream copied(root + "a/old");
  std::string text;
  copied >> text;
  EXPECT_EQ(text, "x");
  EXPECT_FALSE(os::CopyFileReplacing(root + "missing", root + "a/new"));
}

// Installs cut short by a kill or a full disk, files the uninstaller cannot remove, and paths
// that are bytes rather than UTF-8: nothing of the product may stay behind, an earlier install
// survives whole, and nothing else is touched.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "installer/Destination.h"
#include "installer/InstallRoad.h"
#include "installer/tests/SetupTest.h"
#include "installer/tests/WizardWalk.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

const QString Removed = "Stillex was successfully removed from your computer.";

class InterruptedTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    dest = root + "product/";
    group = Programs() + "Brem Stillex Converter/";
    entry = Desktop() + "/Brem Stillex Converter.desktop";
    decoys.Plant(root + "home/.ssh/authorized_keys");
    decoys.Plant(Desktop() + "/other.desktop");
    decoys.Plant(Programs() + "other.desktop");
    decoys.Plant(root + "outside/keep");
  }
  // A whole install into dest through the wizard; the boxes it showed.
  std::vector<std::string> Install() {
    std::vector<std::string> boxes;
    EXPECT_TRUE(InstallThroughWizard(installer::EmbeddedResources(), dest, boxes));
    return boxes;
  }
  // No file of the product anywhere (the folders the uninstaller leaves may stay), no menu
  // group, and every decoy as it was with no name beside it.
  void ExpectNothingLeft() {
    EXPECT_EQ(FilesUnder(dest), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(group)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
    decoys.ExpectIntact();
  }
  // Runs the helper program (see SetupOnce.cpp) with the words, after the command given (as
  // strace); what it wrote to standard error.
  std::string SetupOnce(const std::string& words, const std::string& before = "") {
    std::string out = root + "setup.err";
    std::string runtime = root + "runtime";  // else Qt says it has none
    mkdir(runtime.c_str(), 0700);
    std::string command = "XDG_RUNTIME_DIR='" + runtime + "' " + before + "'" + STILLEX_SETUP_ONCE +
                          "' " + words + " 2>'" + out + "'";
    [[maybe_unused]] int status = std::system(command.c_str());
    return ReadFile(out);
  }
  // The words that run the helper program under strace with the options, writing what it traced
  // to log.
  static std::string Strace(const std::string& options, const std::string& log) {
    // The leak checker of a sanitizer build cannot work in a traced program.
    return "ASAN_OPTIONS=detect_leaks=0 strace -f -o '" + log + "' " + options + " ";
  }
  // The install into dest under strace, which tampers with the syscall as inject says and
  // writes what it traced to log.
  std::string InstallUnderStrace(const std::string& inject, const std::string& log = "/dev/null") {
    std::string syscall = inject.substr(0, inject.find(':'));
    return SetupOnce("install '" + dest + "'",
                     Strace("-e trace=" + syscall + " -e inject=" + inject, log));
  }
  bool StraceWorks() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }
  // A whole install into dest, traced: every point at which it changes a name, as the inject
  // that kills it there ("renameat:signal=KILL:when=3") with the call traced there. More options
  // for strace go before.
  std::vector<std::pair<std::string, std::string>> TracedNameChanges(
      const std::string& before = "") {
    std::string log = root + "names.log";
    std::string shown = SetupOnce("install '" + dest + "'",
                                  Strace(before + "-e trace=renameat,renameat2,unlinkat", log));
    EXPECT_EQ(shown, "finished\n");
    std::map<std::string, int> calls;
    std::vector<std::pair<std::string, std::string>> kills;
    for (const std::string& line : ReadLines(log)) {
      std::string call = line.substr(0, line.find('('));
      call = call.substr(call.find_last_of(' ') + 1);  // after the process id
      if (call == "renameat" || call == "renameat2" || call == "unlinkat")
        kills.push_back({call + ":signal=KILL:when=" + std::to_string(++calls[call]), line});
    }
    EXPECT_NE(kills.size(), 0u) << "nothing traced";
    return kills;
  }
  std::vector<std::string> NameChanges() {
    std::vector<std::string> kills;
    for (const auto& [kill, call] : TracedNameChanges()) kills.push_back(kill);
    return kills;
  }
  // The line of Contents that tells of the path; empty when there is none.
  static std::string ContentsOf(const std::string& path) {
    for (const std::string& line : Contents({fs::path(path).parent_path().string()}))
      if (line.rfind(path + " ", 0) == 0) return line;
    return "";
  }
  // The install into dest killed as kill says; false when it ran to its end.
  bool Killed(const std::string& kill) {
    std::string shown = InstallUnderStrace(kill);
    EXPECT_EQ(shown.find("finished"), std::string::npos) << "not killed: " << shown;
    return shown.find("finished") == std::string::npos;
  }

  std::string dest;
  std::string group;
  std::string entry;
  TDecoys decoys;
};

}  // namespace

// Killed as each file's bytes are written (the n-th fsync) or as it is put in place (the n-th
// rename): the payload's first and last files, the uninstaller, the largest library, the list,
// the desktop entry, a menu entry and the finished list.
TEST_F(InterruptedTest, AKilledInstallLeavesNothingTheNextInstallAndUninstallDoNotRemove) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  struct {
    const char* syscall;
    int n;
  } cases[] = {{"fsync", 1},    {"fsync", 3},    {"fsync", 6},     {"fsync", 9},
               {"fsync", 10},   {"fsync", 12},   {"fsync", 15},    {"renameat", 1},
               {"renameat", 4}, {"renameat", 9}, {"renameat", 10}, {"renameat", 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.syscall) + " " + std::to_string(c.n));
    fs::remove_all(dest);
    std::string shown =
        InstallUnderStrace(std::string(c.syscall) + ":signal=KILL:when=" + std::to_string(c.n));
    ASSERT_EQ(shown.find("finished"), std::string::npos) << "not killed: " << shown;
    // Where the uninstaller was already in place, it alone clears the folder.
    if (fs::exists(dest + "unin00000")) {
      EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
      ExpectNothingLeft();
    }
    EXPECT_EQ(Install(), std::vector<std::string>{});
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
  }
}

// Killed wherever an install over an earlier one changes a name, between keeping the earlier list
// aside and putting its own in place too: the next install ends as one never cut short does, and
// the uninstaller alone removes both installs and nothing else.
TEST_F(InterruptedTest, AnUpdateKilledAnywhereIsFinishedByTheNextInstallOrRemoved) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  std::vector<std::string> watched = {Desktop(), Programs(), root + "home/.ssh", root + "outside"};
  std::vector<std::string> before = Contents(watched);
  EXPECT_EQ(Install(), std::vector<std::string>{});
  std::vector<std::string> kills = NameChanges();
  std::vector<std::string> installed = Contents({dest, Desktop(), Programs()});
  // The menu's "Uninstall" starts it by its name: one stands there at every moment, the earlier
  // or the new one (the same bytes, mode and owner).
  std::string uninstaller = ContentsOf(dest + "unin00000");
  ASSERT_NE(uninstaller, "");
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    ASSERT_TRUE(Killed(kill));
    EXPECT_EQ(ContentsOf(dest + "unin00000"), uninstaller);
    EXPECT_EQ(Install(), std::vector<std::string>{});
    EXPECT_EQ(Contents({dest, Desktop(), Programs()}), installed);
    ASSERT_TRUE(Killed(kill));
    EXPECT_EQ(ContentsOf(dest + "unin00000"), uninstaller);
    EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
    ExpectNothingLeft();
    EXPECT_EQ(Contents(watched), before);
    // The next round starts from the earlier install again, whatever this one left.
    fs::remove_all(dest);
    fs::remove_all(group);
    fs::remove(entry);
    EXPECT_EQ(Install(), std::vector<std::string>{});
  }
}

// On a file system that cannot swap two names (every renameat2 refused as such a file system
// does), an update killed as it puts a file of the install folders in place leaves the earlier
// one kept aside with its name free. The next install puts it back before it clears the rest, so
// that when that install fails in turn the earlier install stands as it was, its list included.
TEST_F(InterruptedTest, WhatAKilledUpdateKeptAsideIsBackBeforeTheNextInstallFails) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  const std::string noSwap = "-e inject=renameat2:error=EINVAL ";
  EXPECT_EQ(Install(), std::vector<std::string>{});
  std::vector<std::string> installed = Contents({dest, Desktop(), Programs()});
  auto withoutList = [&](std::vector<std::string> contents) {
    std::erase_if(contents, [&](const std::string& line) {
      return line.rfind(dest + "Uninstall.txt ", 0) == 0;
    });
    return contents;
  };
  std::vector<std::string> placing;  // the payload's and the list's names
  for (const char* folder : {"", "LibAV"})
    for (const std::string& name : installer::WrittenNames(folder))
      placing.push_back(", \"" + name + "\")");
  std::vector<std::string> kills;
  for (const auto& [kill, call] : TracedNameChanges(noSwap)) {
    if (kill.rfind("renameat:", 0) != 0) continue;
    for (const std::string& name : placing)
      if (call.find(name) != std::string::npos) kills.push_back(kill);
  }
  ASSERT_GE(kills.size(), installer::WrittenNames("").size());
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    std::string shown =
        SetupOnce("install '" + dest + "'", Strace(noSwap + "-e inject=" + kill, "/dev/null"));
    ASSERT_EQ(shown.find("finished"), std::string::npos) << "not killed: " << shown;
    // The next install fails at its last write, the finished list.
    EXPECT_EQ(InstallUnderStrace("fsync:error=ENOSPC:when=15"),
              "Cannot write \"" + dest +
                  "Uninstall.txt\": No space left on device.\nSetup removed what it had written; "
                  "the earlier install is as it was.\n");
    // Killed after its own list went in, the update left that one, which names the payload
    // alone; the uninstaller finds the entries by where they point.
    EXPECT_EQ(withoutList(Contents({dest, Desktop(), Programs()})), withoutList(installed));
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
    EXPECT_EQ(Install(), std::vector<std::string>{});
  }
}

// The user's own "Stillex.desktop" in the menu group (no install's entry), and a fresh install
// killed wherever it changes a name: its uninstaller removes the web page's entry with the
// others and gives the user's file back as it was.
TEST_F(InterruptedTest, AKilledInstallsWebPageEntryGoesThoughTheUsersOwnEntryStays) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  std::string theirs = group + "Stillex.desktop";
  auto plantTheirs = [&] {
    fs::remove_all(dest);
    fs::remove_all(group);
    fs::create_directories(group);
    WriteFile(theirs, "[Desktop Entry]\nType=Link\nName=the user's own\nURL=file:///\n");
    chmod(theirs.c_str(), 0640);
  };
  plantTheirs();
  std::vector<std::string> before = Contents({Desktop(), Programs()});
  // One never cut short replaces it: what stood at its names goes once it is whole.
  std::vector<std::string> kills = NameChanges();
  EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
  std::vector<std::string> removed = Contents({Desktop(), Programs()});
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    plantTheirs();
    ASSERT_TRUE(Killed(kill));
    if (!fs::exists(dest + "unin00000")) continue;  // nothing written beside the user's file yet
    EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
    // The last change is the folder's lock going, once the install is whole.
    EXPECT_EQ(Contents({Desktop(), Programs()}), kill == kills.back() ? removed : before);
  }
}

// The user's own desktop entry kept aside by a killed install, and a new file the user made at
// its name since: neither the uninstaller nor the next install (failing in turn) puts the kept
// one back over it.
TEST_F(InterruptedTest, WhatAKillKeptAsideNeverGoesBackOverAFileMadeSince) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  auto plantTheirs = [&] {
    fs::remove_all(dest);
    for (const auto& item : fs::directory_iterator(Desktop()))
      if (item.path() != Desktop() + "/other.desktop") fs::remove(item.path());
    WriteFile(entry, "[Desktop Entry]\nType=Link\nName=the user's own\nURL=file:///\n");
    chmod(entry.c_str(), 0640);
  };
  // The file at the name and what was kept aside, each with its mode, owner and bytes.
  auto theirs = [&] {
    std::vector<std::string> files;
    for (const std::string& line : Contents({Desktop()}))
      if (line.rfind(entry + " ", 0) == 0 || line.find(".desktop.kept.") != std::string::npos)
        files.push_back(line);
    return files;
  };
  plantTheirs();
  std::string putting;  // the kill as the desktop entry goes in place over theirs
  for (const auto& [kill, call] : TracedNameChanges())
    if (kill.rfind("renameat:", 0) == 0 &&
        call.find(", \"" + fs::path(entry).filename().string() + "\")") != std::string::npos)
      putting = kill;
  ASSERT_NE(putting, "");
  for (bool uninstall : {true, false}) {
    SCOPED_TRACE(uninstall ? "then the uninstaller" : "then an install that fails");
    plantTheirs();
    ASSERT_TRUE(Killed(putting));
    ASSERT_FALSE(fs::exists(entry)) << "not killed with the user's entry kept aside";
    WriteFile(entry, "made since");
    chmod(entry.c_str(), 0600);
    std::vector<std::string> since = theirs();
    ASSERT_EQ(since.size(), 2u);
    if (uninstall) {
      EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
    } else {
      EXPECT_NE(InstallUnderStrace("fsync:error=ENOSPC:when=15").find("Setup removed"),
                std::string::npos);
    }
    // Both stay: the new file at the name, the kept one aside.
    EXPECT_EQ(theirs(), since);
  }
}

TEST_F(InterruptedTest, AFailedWriteLeavesNothingOrTheEarlierInstallAsItWas) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  // The n-th file: the uninstaller, a library, the first list, the desktop entry, the first and
  // last menu entries, the finished list.
  std::pair<int, std::string> failing[] = {
      {3, dest + "unin00000"},
      {7, dest + "LibAV/libavformat.so.59"},
      {9, dest + "Uninstall.txt"},
      {10, entry},
      {11, group + "Brem Stillex Converter on the Web.desktop"},
      {14, group + "Stillex.desktop"},
      {15, dest + "Uninstall.txt"}};
  for (const auto& [n, file] : failing) {
    SCOPED_TRACE(n);
    fs::remove_all(dest);  // the folders the uninstaller left
    std::string inject = "fsync:error=ENOSPC:when=" + std::to_string(n);
    std::string shown = InstallUnderStrace(inject);
    EXPECT_EQ(shown, "Cannot write \"" + file +
                         "\": No space left on device.\nSetup removed what it had written.\n");
    EXPECT_FALSE(fs::exists(dest));
    ExpectNothingLeft();

    Install();
    std::vector<std::string> earlier = Contents({dest, Desktop(), Programs()});
    shown = InstallUnderStrace(inject);
    EXPECT_EQ(shown, "Cannot write \"" + file +
                         "\": No space left on device.\nSetup removed what it had written; the "
                         "earlier install is as it was.\n");
    EXPECT_EQ(Contents({dest, Desktop(), Programs()}), earlier);
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
  }
}

TEST_F(InterruptedTest, ADiskThatFillsWhenTheUninstallerAppearsKeepsNothing) {
  std::string disk = root + "disk";
  fs::create_directories(disk);
  dest = disk + "/product/";
  std::uint64_t room = installer::PayloadDiskBytes(installer::EmbeddedResources()) + (1 << 20);
  // Programs of their own do the work: the child is forked from a process with threads.
  std::string out = RunInChild([&] {
    if (!MountSmallDisk(disk, room)) return std::string("no mount");
    std::string result = SetupOnce("install '" + dest + "' '" + disk + "/filler'");
    for (const std::string& file : FilesUnder(disk)) result += file + "\n";
    // With room again the folder takes the install, and the uninstaller removes it.
    fs::remove(disk + "/filler");
    result += SetupOnce("install '" + dest + "'");
    result += SetupOnce("uninstall '" + dest + "'");
    for (const std::string& file : FilesUnder(disk)) result += file + "\n";
    return result;
  });
  if (out == "no mount")
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces)";
  EXPECT_EQ(out, "filled\nCannot write \"" + dest +
                     "LibAV/libavutil.so.57\": No space left on device.\nSetup removed what it "
                     "had written.\n" +
                     disk + "/filler\nfinished\n" + Removed.toStdString() + "\n");
  ExpectNothingLeft();
}

// A home that runs out of inodes while the entries are written: the last menu entry fails, and
// the install goes as any failed write takes it, a fresh one wholly, one over an earlier install
// back to that one (its entries and list included).
TEST_F(InterruptedTest, AHomeThatFillsWhileTheEntriesAreWrittenUndoesTheInstall) {
  std::string home = root + "home";
  std::string out = RunInChild([&] {
    // The home, its desktop, data and menu folders, the group and five entries: the fifth fails.
    if (!MountSmallDisk(home, 1 << 20, 9)) return std::string("no mount");
    fs::create_directories(Desktop());
    fs::create_directories(Programs());
    std::string result = SetupOnce("install '" + dest + "'");
    for (const std::string& file : FilesUnder(home)) result += file + "\n";
    if (fs::exists(group)) result += "the group stays\n";
    result += "--\n";
    // Room for one install and two entries more: the third entry of the next install fails.
    fs::remove_all(dest);
    umount(home.c_str());
    if (!MountSmallDisk(home, 1 << 20, 12)) return std::string("no second mount");
    fs::create_directories(Desktop());
    fs::create_directories(Programs());
    result += SetupOnce("install '" + dest + "'");
    std::vector<std::string> earlier = Contents({dest, home});
    result += SetupOnce("install '" + dest + "'");
    if (Contents({dest, home}) != earlier) result += "the earlier install changed\n";
    result += SetupOnce("uninstall '" + dest + "'");
    for (const std::string& file : FilesUnder(home)) result += file + "\n";
    return result;
  });
  if (out == "no mount")
    GTEST_SKIP() << "no tmpfs can be mounted here (needs root or user namespaces)";
  std::string fresh = "Setup removed what it had written.\n";
  std::string over = "Setup removed what it had written; the earlier install is as it was.\n";
  EXPECT_EQ(out, "Cannot write \"" + group + "Stillex.desktop\": No space left on device.\n" +
                     fresh + "--\nfinished\nCannot write \"" + group +
                     "Uninstall.desktop\": No space left on device.\n" + over +
                     Removed.toStdString() + "\n");
  EXPECT_EQ(FilesUnder(dest), std::vector<std::string>{});
}

TEST_F(InterruptedTest, AFileThatCannotBeRemovedIsNamedAndListedForTheNextRun) {
  Install();
  std::string library = dest + "LibAV/libavcodec.so.59";
  if (!SetFileFlag(library, FS_APPEND_FL, true))
    GTEST_SKIP() << "no append-only files here (needs root and a file system that has them)";
  // Cleared however the test ends, or the folder could not be removed.
  std::unique_ptr<const std::string, void (*)(const std::string*)> clear(
      &library, [](const std::string* file) { SetFileFlag(*file, FS_APPEND_FL, false); });
  QString told =
      QString::fromStdString("Stillex could not be removed completely:\n\"" + library +
                             "\": Operation not permitted.\nWhat is left is listed in \"" + dest +
                             "Uninstall.txt\"; run \"" + dest + "unin00000\" again to remove it.");
  std::vector<std::string> left{"Tressel Uninstall", dest + "unin00000", library,
                                dest + "Uninstall.txt"};
  // Run twice before the cause is mended: the same answer, the same list.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{told});
    EXPECT_EQ(ReadLines(dest + "Uninstall.txt"), left);
    EXPECT_TRUE(fs::exists(dest + "unin00000"));
    EXPECT_FALSE(fs::exists(dest + "Stillex"));
    EXPECT_FALSE(fs::exists(entry));
  }
  SetFileFlag(library, FS_APPEND_FL, false);
  EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
  ExpectNothingLeft();
  EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{"Uninstall error!"});
}

// The home: a Latin-1 "é" in its name, which is no UTF-8.
TEST_F(InterruptedTest, PathsThatAreNoUtf8AreListedAsTheirBytes) {
  std::string odd = root + "h\xE9me";
  setenv("HOME", odd.c_str(), 1);
  setenv("XDG_DESKTOP_DIR", (odd + "/Desktop").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (odd + "/Documents").c_str(), 1);
  fs::create_directories(odd + "/Documents");
  decoys.Plant(odd + "/Desktop/other.desktop");
  entry = odd + "/Desktop/Brem Stillex Converter.desktop";
  // Elsewhere, and the wizard's own default in the documents folder.
  for (const std::string& folder :
       {root + "product/", odd + "/Documents/Brem Stillex Converter/"}) {
    SCOPED_TRACE(folder);
    dest = folder;
    std::vector<std::string> boxes;
    ASSERT_TRUE(InstallThroughWizard(installer::EmbeddedResources(),
                                     folder == root + "product/" ? folder : "", boxes));
    std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[2], dest + "Stillex");
    EXPECT_EQ(lines[10], entry);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
  }
}

// Only the marker line, or nothing but what the uninstaller and an interrupted install leave,
// makes an earlier install; names of the temporary pattern count only as the installer's own.
TEST_F(InterruptedTest, AnEarlierInstallIsTheMarkerLineOrTheInstallersOwnLeftovers) {
  std::string keep = root + "outside/keep";
  struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool taken;
    bool needsRoot = false;  // to give a file to another user
  } cases[] = {
      {"another program's libraries in LibAV",
       [](const std::string& f) { WriteFile(f + "LibAV/libother.so.1", "ELF"); }, false},
      {"a list that starts with the marker's words",
       [](const std::string& f) { WriteFile(f + "Uninstall.txt", "Tressel Uninstaller\r\n"); },
       false},
      {"the marker with more on its line",
       [](const std::string& f) { WriteFile(f + "Uninstall.txt", "Tressel Uninstall 2\r\n"); },
       false},
      {"a link of the pattern",
       [&](const std::string& f) { fs::create_symlink(keep, f + ".Stillex.abc123"); }, false},
      {"a hard link of the pattern",
       [&](const std::string& f) {
         fs::create_hard_link(keep, f + "LibAV/.libavcodec.so.59.abc123");
       },
       false},
      {"a folder of the pattern",
       [](const std::string& f) { fs::create_directory(f + ".unin00000.abc123"); }, false},
      {"a name near the pattern",
       [](const std::string& f) { WriteFile(f + ".Stillex.abc12", "x"); }, false},
      {"a file of the pattern for a name the installer does not write",
       [](const std::string& f) { WriteFile(f + ".Setup.ini.abc123", "x"); }, false},
      {"a file with content under the lock's name",
       [](const std::string& f) { WriteFile(f + ".Setup.lock", "x"); }, false},
      {"another user's file of the pattern",
       [](const std::string& f) {
         WriteFile(f + ".Stillex.abc123", "x");
         ASSERT_EQ(chown((f + ".Stillex.abc123").c_str(), 4242, 4242), 0);
       },
       false, true},
      {"the installer's own leftovers",
       [](const std::string& f) {
         WriteFile(f + "LibAV/.libavcodec.so.59.abc123", std::string(1 << 16, 'x'));
         WriteFile(f + ".Uninstall.txt.zz99aa", "");
         WriteFile(f + ".Stillex.0a1b2c", "ELF");
         WriteFile(f + ".Setup.lock", "");
       },
       true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dest = root + "case" + std::to_string(i++) + "/";
    fs::create_directories(dest + "LibAV");
    if (c.needsRoot && geteuid() != 0) continue;
    c.make(dest);
    std::vector<std::string> before = Contents({dest});
    std::string refusal = installer::CheckDestination(dest).refusal;
    if (!c.taken) {
      EXPECT_NE(refusal.find("is not empty and holds no earlier install"), std::string::npos)
          << refusal;
      EXPECT_EQ(Contents({dest}), before);
      continue;
    }
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(Install(), std::vector<std::string>{});
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
  }
  decoys.ExpectIntact();
}

// Another user's names of the temporary pattern in an install (root can plant them) and links
// or hard links of it: neither the install nor the uninstaller removes or follows them.
TEST_F(InterruptedTest, NamesOfThePatternThatAreNotTheInstallersOwnStay) {
  Install();
  std::string keep = root + "outside/keep";
  fs::create_symlink(keep, dest + ".unin00000.aaaaaa");
  fs::create_hard_link(keep, dest + "LibAV/.libavcodec.so.59.bbbbbb");
  fs::create_symlink(keep, Desktop() + "/.Brem Stillex Converter.desktop.cccccc");
  bool root = geteuid() == 0;
  if (root) {
    WriteFile(dest + ".Stillex.dddddd", "theirs");
    ASSERT_EQ(chown((dest + ".Stillex.dddddd").c_str(), 4242, 4242), 0);
  }
  std::vector<std::string> planted = {dest + ".unin00000.aaaaaa",
                                      dest + "LibAV/.libavcodec.so.59.bbbbbb"};
  if (root) planted.push_back(dest + ".Stillex.dddddd");
  EXPECT_EQ(Install(), std::vector<std::string>{});
  EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
  std::vector<std::string> left = FilesUnder(dest);
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(left, planted);
  EXPECT_TRUE(fs::is_symlink(Desktop() + "/.Brem Stillex Converter.desktop.cccccc"));
  EXPECT_EQ(ReadFile(keep), "decoy " + keep);
  for (const std::string& file : planted) fs::remove(file);
  fs::remove(Desktop() + "/.Brem Stillex Converter.desktop.cccccc");
  ExpectNothingLeft();
}

// A folder where the install puts a file is no file of the product: the install stops there and
// leaves it and the earlier install as they were, and the uninstaller names it and leaves it.
TEST_F(InterruptedTest, AFolderAtAFilesNameIsLeftAsItIs) {
  Install();
  fs::remove(dest + "Stillex");
  fs::create_directories(dest + "Stillex");
  WriteFile(dest + "Stillex/inside", "the user's");
  std::vector<std::string> earlier = Contents({dest, Desktop(), Programs()});
  std::vector<std::string> boxes;
  EXPECT_FALSE(InstallThroughWizard(installer::EmbeddedResources(), dest, boxes));
  EXPECT_EQ(boxes, std::vector<std::string>{"Cannot write \"" + dest +
                                            "Stillex\": Is a directory.\nSetup removed what it "
                                            "had written; the earlier install is as it was."});
  EXPECT_EQ(Contents({dest, Desktop(), Programs()}), earlier);
  EXPECT_EQ(UninstallFrom(dest),
            std::vector<QString>{QString::fromStdString(
                "Stillex could not be removed completely:\n\"" + dest +
                "Stillex\": Is a directory.\nWhat is left is listed in \"" + dest +
                "Uninstall.txt\"; run \"" + dest + "unin00000\" again to remove it.")});
  EXPECT_EQ(ReadFile(dest + "Stillex/inside"), "the user's");
  fs::remove_all(dest + "Stillex");
  EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
  ExpectNothingLeft();
}

namespace {

// Root installing with the HOME of a user who owns it (as under sudo -E): what it makes there
// must be theirs, whenever it is killed.
class UsersHomeTest : public InterruptedTest {
 protected:
  static constexpr uid_t user = 4242;
  void SetUp() override {
    InterruptedTest::SetUp();
    home = root + "home";
    // The home's folders are the user's; the decoys in it stay root's files.
    for (const std::string& folder :
         {home, Desktop(), Documents(), home + "/data", home + "/data/applications"})
      ASSERT_EQ(chown(folder.c_str(), user, user), 0) << folder;
  }
  // Every name under the folder, the folder too, is the user's; the folders with the modes the
  // umask leaves; and none is a hidden folder of a making cut short.
  void ExpectAllTheUsers(const std::string& folder) {
    mode_t mask = umask(022);
    umask(mask);
    std::vector<std::string> names;
    if (fs::exists(fs::symlink_status(folder))) names.push_back(folder);
    for (const auto& item :
         fs::recursive_directory_iterator(folder, fs::directory_options{}, ignoredError))
      names.push_back(item.path().string());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      struct stat info {};
      ASSERT_EQ(lstat(name.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, user);
      EXPECT_EQ(info.st_gid, user);
      if (S_ISDIR(info.st_mode)) {
        EXPECT_EQ(info.st_mode & 07777, 0755 & ~mask);
        if (name != folder) {
          EXPECT_NE(fs::path(name).filename().string().rfind('.', 0), 0u) << "a hidden folder";
        }
      }
    }
  }
  // The temporary entries in the folder: hidden names that end in ".desktop." and six more.
  std::vector<std::string> TemporaryEntries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder, ignoredError)) {
      std::string name = item.path().filename().string();
      if (name.front() == '.' && name.size() > 15 &&
          name.compare(name.size() - 15, 9, ".desktop.") == 0)
        found.push_back(item.path().string());
    }
    return found;
  }

  std::string home;
  std::error_code ignoredError;
};

}  // namespace

// Killed right after it made ~/.local, ~/.local/share or ~/.local/share/applications (the 2nd,
// 3rd and 4th fchown; the 1st gives the desktop entry away): no folder there is root's, then or
// after the next install and the uninstaller.
TEST_F(UsersHomeTest, AKillAsAFolderIsMadeInAUsersHomeLeavesNoneOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install with the home of another user";
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  unsetenv("XDG_DATA_HOME");
  group = home + "/.local/share/applications/Brem Stillex Converter/";
  for (int n : {2, 3, 4, 5}) {
    SCOPED_TRACE(n);
    fs::remove_all(home + "/.local");
    fs::remove_all(dest);
    std::string shown = InstallUnderStrace("fchown:signal=KILL:when=" + std::to_string(n));
    ASSERT_EQ(shown.find("finished"), std::string::npos) << "not killed: " << shown;
    // What the kill left (the hidden folder being made aside) may be root's, but no name the
    // user uses. The kill came as the (n-1)-th of these was made: the one before it stands.
    std::string made[] = {home, home + "/.local", home + "/.local/share",
                          home + "/.local/share/applications", group};
    ASSERT_TRUE(fs::is_directory(made[n - 2])) << "not killed as a folder was made";
    EXPECT_FALSE(fs::exists(made[n - 1])) << "in place before it was given away";
    for (const std::string& folder : made) {
      struct stat info {};
      if (lstat(folder.c_str(), &info) == 0) {
        EXPECT_EQ(info.st_uid, user) << folder;
      }
    }
    EXPECT_EQ(Install(), std::vector<std::string>{});
    ExpectAllTheUsers(home + "/.local");
    EXPECT_TRUE(fs::exists(group + "Stillex.desktop"));
    // What the kill left aside went with the install.
    for (const auto& item : fs::directory_iterator(home))
      EXPECT_NE(item.path().filename().string().rfind(".local.", 0), 0u) << item.path();
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
    ExpectAllTheUsers(home + "/.local");
    // The user can make their own things there again.
    EXPECT_TRUE(fs::exists(home + "/.local/share/applications"));
  }
}

// Killed while an entry's bytes go to disk (given to the user already): the temporary entry on
// the desktop or in the menu group goes with the uninstaller, or with the next install.
TEST_F(UsersHomeTest, TemporaryEntriesAKillLeavesInAUsersHomeAreCleared) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install with the home of another user";
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  // The desktop entry's write and the third menu entry's.
  for (int n : {10, 13}) {
    SCOPED_TRACE(n);
    for (bool uninstallFirst : {true, false}) {
      SCOPED_TRACE(uninstallFirst ? "then the uninstaller" : "then an install");
      fs::remove_all(dest);
      std::string killed = InstallUnderStrace("fsync:signal=KILL:when=" + std::to_string(n));
      ASSERT_EQ(killed.find("finished"), std::string::npos) << "not killed: " << killed;
      std::vector<std::string> left = TemporaryEntries(n == 10 ? Desktop() : group);
      ASSERT_EQ(left.size(), 1u) << "not killed at an entry's write";
      struct stat info {};
      ASSERT_EQ(lstat(left[0].c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, user);
      if (!uninstallFirst) {
        EXPECT_EQ(Install(), std::vector<std::string>{});
        EXPECT_EQ(TemporaryEntries(Desktop()), std::vector<std::string>{});
        EXPECT_EQ(TemporaryEntries(group), std::vector<std::string>{});
        ExpectAllTheUsers(group);
      }
      EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
      ExpectNothingLeft();
    }
  }
}

// Root installing with the HOME of a user whose own desktop entry stands at the install's name,
// killed wherever it changes a name: the uninstaller gives it back as it was, bytes, mode and
// owner, and the next install ends as one never cut short does.
TEST_F(UsersHomeTest, AKilledInstallGivesTheUsersOwnEntryBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to install with the home of another user";
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  // Each round starts from the user's entry alone, whatever the one before left.
  auto plantTheirs = [&] {
    fs::remove_all(dest);
    fs::remove_all(group);
    for (const auto& item : fs::directory_iterator(Desktop()))
      if (item.path() != Desktop() + "/other.desktop") fs::remove(item.path());
    WriteFile(entry, "[Desktop Entry]\nType=Link\nName=the user's own\nURL=file:///\n");
    chmod(entry.c_str(), 0640);
    ASSERT_EQ(chown(entry.c_str(), user, user), 0);
  };
  // The menu's files only: a kill as the group is made leaves an empty hidden folder there, which
  // the next install that makes it removes.
  std::vector<std::string> watched = {Desktop(), home + "/.ssh", root + "outside"};
  std::vector<std::string> menu = FilesUnder(Programs());
  plantTheirs();
  std::vector<std::string> before = Contents(watched);
  // One never cut short replaces it: what stood at its names goes once it is whole.
  std::vector<std::string> kills = NameChanges();
  std::vector<std::string> installed = Contents({dest, Desktop(), Programs()});
  EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
  std::vector<std::string> removed = Contents(watched);
  for (const std::string& kill : kills) {
    SCOPED_TRACE(kill);
    plantTheirs();
    ASSERT_TRUE(Killed(kill));
    // Where the uninstaller is not in place yet, no entry was written either.
    if (fs::exists(dest + "unin00000")) {
      EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
      EXPECT_EQ(FilesUnder(dest), std::vector<std::string>{});
    }
    // The last change is the folder's lock going, once the install is whole: by then the entry
    // was replaced, as by an install never cut short.
    EXPECT_EQ(Contents(watched), kill == kills.back() ? removed : before);
    EXPECT_EQ(FilesUnder(Programs()), menu);
    plantTheirs();
    ASSERT_TRUE(Killed(kill));
    EXPECT_EQ(Install(), std::vector<std::string>{});
    EXPECT_EQ(Contents({dest, Desktop(), Programs()}), installed);
    EXPECT_EQ(UninstallFrom(dest, true), std::vector<QString>{Removed});
    EXPECT_EQ(Contents(watched), removed);
    EXPECT_EQ(FilesUnder(Programs()), menu);
  }
}

// A leftover of an interrupted write or an entry that cannot be removed counts as any file does:
// it is named, and the uninstaller and its list stay to be run again.
TEST_F(InterruptedTest, AnEntryOrLeftoverThatCannotBeRemovedIsNamed) {
  struct {
    const char* what;
    std::string file;
    bool listed;  // an entry the list names stays in it
  } cases[] = {
      {"a leftover in the menu group", group + ".Stillex.desktop.abc123", false},
      {"a leftover on the desktop", Desktop() + "/.Brem Stillex Converter.desktop.abc123", false},
      {"a leftover in the install folder", dest + ".Stillex.abc123", false},
      {"a menu entry", group + "Stillex.desktop", true},
      {"the desktop entry", entry, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install();
    if (!c.listed) WriteFile(c.file, "cut short");
    if (!SetFileFlag(c.file, FS_IMMUTABLE_FL, true))
      GTEST_SKIP() << "no immutable files here (needs root and a file system that has them)";
    std::unique_ptr<const std::string, void (*)(const std::string*)> clear(
        &c.file, [](const std::string* file) { SetFileFlag(*file, FS_IMMUTABLE_FL, false); });
    std::vector<std::string> left{"Tressel Uninstall", dest + "unin00000"};
    if (c.listed) left.push_back(c.file);
    left.push_back(dest + "Uninstall.txt");
    EXPECT_EQ(UninstallFrom(dest),
              std::vector<QString>{QString::fromStdString(
                  "Stillex could not be removed completely:\n\"" + c.file +
                  "\": Operation not permitted.\nWhat is left is listed in \"" + dest +
                  "Uninstall.txt\"; run \"" + dest + "unin00000\" again to remove it.")});
    EXPECT_EQ(ReadLines(dest + "Uninstall.txt"), left);
    EXPECT_TRUE(fs::exists(dest + "unin00000"));
    EXPECT_FALSE(fs::exists(dest + "Stillex"));
    SetFileFlag(c.file, FS_IMMUTABLE_FL, false);
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
  }
}

// An install at work (stopped by strace at a write) holds its folder: a second install into it and
// the uninstaller say so and touch nothing, and the first ends whole. Among the payload's files
// of a fresh install, and among the entries of one over an earlier install.
TEST_F(InterruptedTest, AnInstallHoldsItsFolderUntilItEnds) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace programs here";
  std::string busy = "Another install or removal is at work in \"" + dest + "\" now";
  for (int n : {5, 12}) {
    SCOPED_TRACE(n);
    fs::remove_all(dest);
    if (n == 12) Install();
    // Stopped at the n-th fsync until the second install and the uninstaller have run.
    std::string log = root + "strace.log";
    fs::remove(log);
    std::string first;
    std::atomic<bool> ended{false};
    std::thread held([&] {
      first = InstallUnderStrace("fsync:signal=STOP:when=" + std::to_string(n), log);
      ended = true;
    });
    pid_t stopped = 0;
    while (stopped == 0 && !ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const std::string& line : ReadLines(log))
        if (line.find("--- stopped by SIGSTOP ---") != std::string::npos)
          stopped = std::atoi(line.c_str());
    }
    if (stopped == 0) {
      held.join();
      FAIL() << "the install was not stopped: " << first;
    }
    std::vector<std::string> boxes;
    EXPECT_FALSE(InstallThroughWizard(installer::EmbeddedResources(), dest, boxes));
    EXPECT_EQ(boxes, std::vector<std::string>{
                         busy + ". Please wait until it has finished, then click Install again."});
    // The earlier install's list and uninstaller are there to run.
    if (n == 12) {
      EXPECT_EQ(UninstallFrom(dest),
                std::vector<QString>{QString::fromStdString(
                    busy + "; nothing was removed. Please run the uninstaller again when it has "
                           "finished.")});
    }
    kill(stopped, SIGCONT);
    held.join();
    EXPECT_EQ(first, "finished\n");
    EXPECT_EQ(ReadLines(dest + "Uninstall.txt").size(), 16u);
    EXPECT_EQ(UninstallFrom(dest), std::vector<QString>{Removed});
    ExpectNothingLeft();
  }
}

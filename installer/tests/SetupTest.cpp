/*
 * Shared helpers for the installer tests. HomeTest gives each test its own temporary root and
 * points HOME and the XDG variables into it, so installs and removals touch only that tree, which
 * TearDown deletes. TDecoys records files planted where nothing may change, then checks their
 * bytes, mode, owner and neighbours. Contents and FilesUnder both rest on Walk, a sorted lstat
 * listing that does not follow links, so two listings of the same tree compare line by line.
 * RunRemoval and UninstallFrom drive the uninstaller window with a recording prompt and an empty
 * process list.
 */
#include "installer/tests/SetupTest.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/Files.h"
#include "platform/os/Launch.h"

void HomeTest::SetUp() {
  // Every other path is root plus a suffix, so an empty result would turn them into relative
  // paths; the assertion stops the test before that.
  root = os::MakePrivateTempFolder("setup-test-");
  ASSERT_FALSE(root.empty());
  std::filesystem::create_directories(Documents());
  std::filesystem::create_directories(Desktop());
  // Set only after the folders exist; the overwrite flag 1 replaces any values from the real
  // environment, so code that reads them lands in the temporary home.
  setenv("HOME", (root + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "home/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "home/data").c_str(), 1);
  setenv("XDG_DESKTOP_DIR", Desktop().c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", Documents().c_str(), 1);
}

void HomeTest::TearDown() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(root, error);
}

// An empty text becomes "decoy " plus the path, so each decoy's contents differ; the owner is
// taken from lstat after the write, so later checks compare against whoever actually created the
// file.
std::string TDecoys::Plant(const std::string& path, std::string text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (text.empty()) text = "decoy " + path;
  WriteFile(path, text);
  // The fixed mode is the one ExpectIntact demands, whatever the umask left.
  chmod(path.c_str(), 0600);
  struct stat info {};
  lstat(path.c_str(), &info);
  decoys_.push_back({path, text, info.st_uid});
  return path;
}

// Besides bytes, mode and owner, lstat and S_ISREG catch a decoy replaced by a link; the folder
// scan then flags any entry that is neither a folder nor a planted path.
void TDecoys::ExpectIntact() const {
  for (const TDecoy& decoy : decoys_) {
    EXPECT_EQ(ReadFile(decoy.path), decoy.text) << decoy.path;
    struct stat info {};
    ASSERT_EQ(lstat(decoy.path.c_str(), &info), 0) << decoy.path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << decoy.path;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << decoy.path;
    EXPECT_EQ(info.st_uid, decoy.owner) << decoy.path;
    for (const auto& item :
         std::filesystem::directory_iterator(std::filesystem::path(decoy.path).parent_path())) {
      bool known = false;
      for (const TDecoy& other : decoys_) known = known || item.path() == other.path;
      EXPECT_TRUE(known || item.is_directory()) << "new beside the decoys: " << item.path();
    }
  }
}

std::string ReadFile(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadLines(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    // Drops one trailing carriage return, so lists written with "\r\n" and with "\n" read the
    // same; a last line without an end is still kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << text;
}

namespace {

// Every name under the folder, links not followed, with what lstat tells of it.
std::vector<std::pair<std::string, struct stat>> Walk(const std::string& folder) {
  std::vector<std::pair<std::string, struct stat>> items;
  std::error_code error;
  // symlink_status lets a dangling link as the folder count as present; a missing folder gives an
  // empty list rather than an error.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) return items;
  // With the error_code overloads an unreadable entry ends the walk instead of throwing, and links
  // to folders are listed but not entered.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    lstat(it->path().c_str(), &info);
    items.push_back({it->path().string(), info});
  }
  // Sorted by path, so the order does not depend on the order of directory entries.
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return items;
}

}  // namespace

std::vector<std::string> Contents(const std::vector<std::string>& folders) {
  std::vector<std::string> contents;
  for (const std::string& folder : folders) {
    for (const auto& [path, info] : Walk(folder)) {
      // A regular file with mode 0644 gives, for example, "PATH 33188 1000:1000 " followed by its
      // size and digest; st_mode keeps the type bits.
      std::string item = path + " " + std::to_string(info.st_mode) + " " +
                         std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " ";
      // Size and digest, so that a failure shows lines, not megabytes of libraries.
      if (S_ISREG(info.st_mode)) {
        std::string bytes = ReadFile(path);
        item +=
            std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>{}(bytes));
      }
      // A link's line ends with its target as stored, not resolved.
      if (S_ISLNK(info.st_mode)) item += std::filesystem::read_symlink(path).string();
      contents.push_back(item);
    }
  }
  return contents;
}

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& [path, info] : Walk(folder))
    if (!S_ISDIR(info.st_mode)) files.push_back(path);
  return files;
}

bool SetFileFlag(const std::string& path, int flag, bool on) {
  // O_NOFOLLOW makes a link fail to open, so the flag is never put on a link's target.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only the given bit changes; if reading the flags failed, done is already false and no set is
  // attempted.
  flags = on ? flags | flag : flags & ~flag;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

void RunRemoval(uninstaller::TUninstallWindow& form) {
  if (form.Terminated) return;  // the program ends before its window shows
  form.show();
  // Fails the test if the start timer still runs after 60 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&form] { return !form.startTimer->isActive(); }, 60000));
}

// The empty process list keeps the running-program check from ever stopping this removal; the
// delimiter is added only when the folder lacks one.
std::vector<QString> UninstallFrom(const std::string& folder, bool atOnce) {
  TPromptLog log;
  uninstaller::TUninstallWindow form;
  if (atOnce) form.startTimer->setInterval(0);
  form.Prompt = log.Prompt();
  form.ProcessNames = [] { return std::vector<std::string>{}; };
  form.SetStartState(os::IncludeTrailingPathDelimiter(folder) + "unin00000");
  RunRemoval(form);
  return log.Texts();
}

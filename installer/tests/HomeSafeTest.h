// What the tests of root with a HOME that is not its own share (as under sudo -E): users listed
// in a user list of the test's own, owners and modes of what stands at a path, the install
// through the wizard, and programs run as another user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installer/SetupWizard.h"
#include "installer/tests/LaunchProbe.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/Files.h"
#include "platform/os/SpecialFolders.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace home_safety {

struct TOwner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const TOwner& other) const {
    return uid == other.uid && gid == other.gid && mode == other.mode;
  }
};

inline std::ostream& operator<<(std::ostream& out, const TOwner& owner) {
  return out << "uid " << owner.uid << " gid " << owner.gid << " mode 0" << std::oct << owner.mode
             << std::dec;
}

// Owner and mode of what stands at the path, not followed; uid -1 when nothing does.
inline TOwner OwnerOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {static_cast<uid_t>(-1), 0, 0};
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// Files that must come through as they were: bytes, owner and mode, and no new name beside them.
class TDecoys {
 public:
  // This process's file, mode 0600.
  std::string Plant(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::string text = "decoy " + path;
    WriteFile(path, text);
    chmod(path.c_str(), 0600);
    decoys_.push_back({path, text, {geteuid(), getegid(), 0600}});
    return path;
  }
  void ExpectIntact() const {
    for (const TDecoy& decoy : decoys_) {
      SCOPED_TRACE(decoy.path);
      struct stat info {};
      ASSERT_EQ(lstat(decoy.path.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(OwnerOf(decoy.path), decoy.owner);
      EXPECT_EQ(ReadFile(decoy.path), decoy.text);
      for (const auto& item : fs::directory_iterator(fs::path(decoy.path).parent_path())) {
        bool known = false;
        for (const TDecoy& other : decoys_) known = known || item.path() == other.path;
        EXPECT_TRUE(known) << "new beside the decoys: " << item.path();
      }
    }
  }

 private:
  struct TDecoy {
    std::string path;
    std::string text;
    TOwner owner;
  };
  std::vector<TDecoy> decoys_;
};

struct TLocalUser {
  std::string name;
  uid_t uid;
  gid_t gid;
  std::string home;
};

// A uid (and gid of the same number) that the system's lists do not know, from 4242 on.
inline uid_t FreeId(uid_t after = 4241) {
  for (uid_t id = after + 1;; ++id)
    if (!getpwuid(id) && !getgrgid(static_cast<gid_t>(id))) return id;
}

// A change to one entry of the user list, given its seven fields; an entry left with none goes.
using TEntryEdit = std::function<void(std::vector<std::string>&)>;

// The user list with every entry as edit leaves it.
inline std::string EditedUserList(const std::string& userList, const TEntryEdit& edit) {
  std::string out;
  for (const std::string& line : os::Lines(userList)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos; start = colon + 1)
      fields.push_back(line.substr(start, colon - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 7) {
      out += line + "\n";
      continue;
    }
    edit(fields);
    std::string joined;
    for (const std::string& field : fields) joined += (joined.empty() ? "" : ":") + field;
    if (!fields.empty()) out += joined + "\n";
  }
  return out;
}

// Every entry of uid 0 gives the home, spelt so, instead of its own.
inline TEntryEdit RootsHomeAt(const std::string& home) {
  return [home](std::vector<std::string>& fields) {
    if (fields[2] == "0") fields[5] = home;
  };
}

// In a child only: the users, with a group of their own each and all of them in the group
// "stillex-team", listed in copies of /etc/passwd and /etc/group that only this process and the
// programs it starts see (its own mount namespace); the system's own entries there as edit leaves
// them, and none of an earlier call. Why not, where it cannot; empty when done.
inline std::string ListLocalUsers(const std::string& folder, const std::vector<TLocalUser>& users,
                                  gid_t team, const TEntryEdit& edit = {}) {
  static const std::string systemUsers = ReadFile("/etc/passwd");
  static const std::string systemGroups = ReadFile("/etc/group");
  std::string userList = edit ? EditedUserList(systemUsers, edit) : systemUsers;
  std::string groupList = systemGroups;
  if (!userList.empty() && userList.back() != '\n') userList += '\n';
  if (!groupList.empty() && groupList.back() != '\n') groupList += '\n';
  std::string members;
  for (const TLocalUser& user : users) {
    userList += user.name + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
                ":Stillex test user:" + user.home + ":/bin/sh\n";
    groupList += user.name + ":x:" + std::to_string(user.gid) + ":\n";
    members += (members.empty() ? "" : ",") + user.name;
  }
  groupList += "stillex-team:x:" + std::to_string(team) + ":" + members + "\n";
  static int copies = 0;
  std::string copy = folder + "lists" + std::to_string(copies++) + "-";
  WriteFile(copy + "passwd", userList);
  WriteFile(copy + "group", groupList);
  chmod((copy + "passwd").c_str(), 0644);
  chmod((copy + "group").c_str(), 0644);
  static bool own = false;
  if (!own && (unshare(CLONE_NEWNS) != 0 ||
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
    return "no mount namespace of its own can be made here to list a second user in";
  own = true;
  if (mount((copy + "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      mount((copy + "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
    return "/etc/passwd cannot be covered here to list a second user in";
  for (const TLocalUser& user : users) {
    passwd* found = getpwnam(user.name.c_str());
    if (!found || found->pw_uid != user.uid)
      return "the user list here is not read from /etc/passwd (a name service cache?)";
  }
  return "";
}

// Runs the body in a child process, whose own mount namespace may list other users. Its
// failures are reported there and fail the test here; a reason it gives skips the test.
inline void InChild(const std::function<std::string()>& body) {
  fflush(stdout);
  std::string out = RunInChild([&] {
    std::string skip = body();
    fflush(stdout);
    if (!skip.empty()) return "skip: " + skip;
    return std::string(testing::Test::HasFailure() ? "failed, as told above" : "passed");
  });
  if (out.rfind("skip: ", 0) == 0) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "passed");
}

class HomeSafeTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    home = root + "home";
    own = root + "root's home";  // stands in for root's own home
    fs::create_directories(own);
    // As under sudo -E from a usual session: the folders follow from HOME.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR"})
      unsetenv(name);
    decoys.Plant(home + "/.ssh/authorized_keys");
  }
  std::unique_ptr<installer::TSetupWizard> Wizard() {
    auto form = std::make_unique<installer::TSetupWizard>(payload);
    form->Prompt = prompts.Prompt();
    form->IsAdministrator = [] { return true; };
    return form;  // its own Launch
  }
  // A whole install into the folder; the wizard on the page it ended on.
  std::unique_ptr<installer::TSetupWizard> Install(const std::string& folder) {
    auto form = Wizard();
    form->welcomeNext->click();
    form->acceptRadio->click();
    form->licenceNext->click();
    form->folderEdit->setText(QString::fromStdString(folder));
    form->destinationNext->click();
    form->tasksNext->click();
    form->installButton->click();
    return form;
  }
  QString LastText() const { return prompts.boxes.empty() ? "" : prompts.boxes.back().text; }
  // The user's home as they would keep it: settings that send the desktop to a folder of root's
  // outside the home, written by them.
  void SettingsSendingTheDesktopTo(const std::string& homeFolder, const std::string& outside,
                                   uid_t uid, gid_t gid) {
    std::string config = homeFolder + "/.config";
    fs::create_directories(config);
    WriteFile(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + outside + "\"\n");
    ASSERT_EQ(chown(config.c_str(), uid, gid), 0);
    ASSERT_EQ(chown((config + "/user-dirs.dirs").c_str(), uid, gid), 0);
  }
  // What the install made in the home: the desktop entry and the menu group with its entries,
  // all the user's, and the entries named in the list.
  void ExpectEntriesAs(const std::string& homeFolder, const std::string& product, uid_t uid,
                       gid_t gid) {
    std::string entry = homeFolder + "/Desktop/Brem Stillex Converter.desktop";
    std::string applications = homeFolder + "/.local/share/applications";
    mode_t folders = 0755 & ~CurrentUmask();
    for (const std::string& made : {homeFolder + "/.local", homeFolder + "/.local/share",
                                    applications, applications + "/Brem Stillex Converter"})
      EXPECT_EQ(OwnerOf(made), (TOwner{uid, gid, folders})) << made;
    for (const std::string& made : {entry, applications + "/Brem Stillex Converter/Stillex.desktop",
                                    applications + "/Brem Stillex Converter/Uninstall.desktop"})
      EXPECT_EQ(OwnerOf(made), (TOwner{uid, gid, 0755})) << made;
    std::vector<std::string> lines = ReadLines(product + "/Uninstall.txt");
    EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end());
  }
  // Gives the home to the user with the folders the entries go in, as it stays when they went.
  void GiveHomeTo(uid_t uid) {
    fs::create_directories(home + "/.local/share/applications");
    for (const std::string& theirs : {home, home + "/Desktop", home + "/.local",
                                      home + "/.local/share", home + "/.local/share/applications"})
      EXPECT_EQ(chown(theirs.c_str(), uid, uid), 0) << theirs;
  }
  static mode_t CurrentUmask() {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
  }

  std::string home;
  std::string own;
  TDecoys decoys;
  TPromptLog prompts;
  installer::TResources payload = installer::EmbeddedResources();
};

// Runs the body in a child process as the user, with their group alone; what it returned, or why
// it could not become them.
inline std::string AsUser(uid_t uid, const std::function<std::string()>& body) {
  return RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      return std::string("could not become the user");
    return body();
  });
}

// The boxes shown, a line each.
inline std::string Told(const std::vector<QString>& boxes) {
  std::string text;
  for (const QString& box : boxes) text += box.toStdString() + "\n";
  return text;
}

// What the uninstaller tells of what stays: each path with its cause, and the list to run again.
inline std::string LeftText(const std::vector<std::pair<std::string, std::string>>& left,
                            const std::string& product) {
  std::string text = "Stillex could not be removed completely:";
  for (const auto& [path, cause] : left) text += "\n\"" + path + "\": " + cause;
  return text + "\nWhat is left is listed in \"" + product + "Uninstall.txt\"; run \"" + product +
         "unin00000\" again to remove it.\n";
}

// The program runs as the user, with /dev/null for standard input, output and error and no
// other descriptor.
inline void ExpectRunsAsTheUserWithNothingOfRoots(const TProbeReport& report, uid_t uid,
                                                  gid_t gid) {
  ASSERT_TRUE(report.ran) << "the program did not start";
  EXPECT_EQ(report.uids, std::vector<uid_t>(3, uid));
  EXPECT_EQ(report.gids, std::vector<gid_t>(3, gid));
  EXPECT_EQ(report.fds,
            (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

}  // namespace home_safety

// Root with a HOME that is not its own, as under sudo -E: whose home it is (the owner's, or the
// user's the system's user list gives it to), where the entries go, as whose files, and what a
// program the installer starts is given. Decoys are checked for bytes, owner and mode.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "installer/SetupWizard.h"
#include "installer/Toolkit.h"
#include "installer/tests/LaunchProbe.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/Files.h"
#include "platform/os/SpecialFolders.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

struct TOwner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const TOwner& other) const {
    return uid == other.uid && gid == other.gid && mode == other.mode;
  }
};

std::ostream& operator<<(std::ostream& out, const TOwner& owner) {
  return out << "uid " << owner.uid << " gid " << owner.gid << " mode 0" << std::oct << owner.mode
             << std::dec;
}

// Owner and mode of what stands at the path, not followed; uid -1 when nothing does.
TOwner OwnerOf(const std::string& path) {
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
uid_t FreeId(uid_t after = 4241) {
  for (uid_t id = after + 1;; ++id)
    if (!getpwuid(id) && !getgrgid(static_cast<gid_t>(id))) return id;
}

// A change to one entry of the user list, given its seven fields; an entry left with none goes.
using TEntryEdit = std::function<void(std::vector<std::string>&)>;

// The user list with every entry as edit leaves it.
std::string EditedUserList(const std::string& userList, const TEntryEdit& edit) {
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
TEntryEdit RootsHomeAt(const std::string& home) {
  return [home](std::vector<std::string>& fields) {
    if (fields[2] == "0") fields[5] = home;
  };
}

// In a child only: the users, with a group of their own each and all of them in the group
// "stillex-team", listed in copies of /etc/passwd and /etc/group that only this process and the
// programs it starts see (its own mount namespace); the system's own entries there as edit leaves
// them, and none of an earlier call. Why not, where it cannot; empty when done.
std::string ListLocalUsers(const std::string& folder, const std::vector<TLocalUser>& users,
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
void InChild(const std::function<std::string()>& body) {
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

// The program runs as the user, with /dev/null for standard input, output and error and no
// other descriptor.
void ExpectRunsAsTheUserWithNothingOfRoots(const TProbeReport& report, uid_t uid, gid_t gid) {
  ASSERT_TRUE(report.ran) << "the program did not start";
  EXPECT_EQ(report.uids, std::vector<uid_t>(3, uid));
  EXPECT_EQ(report.gids, std::vector<gid_t>(3, gid));
  EXPECT_EQ(report.fds,
            (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
}

}  // namespace

TEST_F(HomeSafeTest, LaunchHandsTheProgramNoDescriptorOfRoots) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run with the home of another user";
  uid_t user = FreeId();  // a second user of the machine, as SafetyTest makes them
  // Root has a file only it may read open, and its output goes to a file of its own.
  std::string secret = decoys.Plant(root + "root only/secret");
  fs::create_directories(root + "root's log");
  std::string log = root + "root's log/log";
  int held = open(secret.c_str(), O_RDONLY);  // inherited by anything started without care
  ASSERT_GE(held, 3);
  int logged = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(logged, 3);
  TLaunchProbe probe;
  auto launch = [&](installer::TSetupWizard& form) {
    fflush(stdout);
    int saved = dup(1);
    dup2(logged, 1);
    TProbeReport report = probe.Run(form.Launch);
    dup2(saved, 1);
    close(saved);
    return report;
  };

  ASSERT_EQ(chown(home.c_str(), user, user), 0);
  auto form = Wizard();
  ExpectRunsAsTheUserWithNothingOfRoots(launch(*form), user, user);

  // Root's own home: root's standard descriptors stay, nothing above them.
  ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
  TProbeReport report = launch(*(form = Wizard()));
  ASSERT_TRUE(report.ran);
  EXPECT_EQ(report.uids, std::vector<uid_t>(3, 0));
  std::vector<int> fds;
  for (const auto& [fd, target] : report.fds) fds.push_back(fd);
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(report.fds[1], log);

  close(held);
  close(logged);
  EXPECT_EQ(ReadFile(log), "");
  EXPECT_EQ(OwnerOf(log), (TOwner{0, 0, 0600}));
  decoys.ExpectIntact();
}

TEST_F(HomeSafeTest, AHomeOfRootsThatTheUserListGivesToAUserIsTheirs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    gid_t team = FreeId(id);
    TLocalUser user{"stillex-second", id, id, home};
    std::string why = ListLocalUsers(root, {user}, team);
    if (!why.empty()) return why;
    // The home stays root's, as chroot SFTP setups have it; the user's settings send the desktop
    // to a folder of root's that stands for /etc/xdg/autostart.
    std::string autostart = root + "autostart";
    decoys.Plant(autostart + "/other.desktop");
    SettingsSendingTheDesktopTo(home, autostart, id, id);
    EXPECT_EQ(OwnerOf(home).uid, 0u);

    auto form = Install(root + "product");
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    decoys.ExpectIntact();  // nothing written outside the home
    ExpectEntriesAs(home, root + "product", id, id);
    // Started as the user, in their groups, and offered so.
    EXPECT_FALSE(form->launchBox->isHidden());
    EXPECT_TRUE(form->launchBox->isChecked());
    TLaunchProbe probe;
    TProbeReport report = probe.Run(form->Launch);
    ExpectRunsAsTheUserWithNothingOfRoots(report, id, id);
    std::sort(report.groups.begin(), report.groups.end());
    EXPECT_EQ(report.groups, (std::vector<gid_t>{id, team}));
    // The font library leaves the caches there alone, as in a home the user owns.
    KeepToolkitOutOfOtherHomes(own);
    EXPECT_EQ(FcConfigEnableHome(FcTrue), FcFalse);
    // The uninstaller finds the entries where they were made, and takes them again.
    UninstallFrom(root + "product");
    EXPECT_FALSE(fs::exists(home + "/Desktop/Brem Stillex Converter.desktop"));
    EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Brem Stillex Converter"));
    decoys.ExpectIntact();

    // Given to two users, it is neither's: nothing is made there and nothing started.
    fs::remove_all(home + "/.local");
    fs::remove(home + "/Desktop/Brem Stillex Converter.desktop");
    uid_t third = FreeId(team);
    why = ListLocalUsers(root, {user, {"stillex-third", third, third, home}}, team);
    if (!why.empty()) return why;
    prompts.boxes.clear();
    form = Install(root + "product2");
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    EXPECT_NE(LastText().indexOf("is the home of several users"), -1) << LastText().toStdString();
    EXPECT_FALSE(fs::exists(home + "/.local"));
    EXPECT_FALSE(fs::exists(home + "/Desktop/Brem Stillex Converter.desktop"));
    EXPECT_TRUE(form->launchBox->isHidden());
    EXPECT_FALSE(form->launchBox->isChecked());
    EXPECT_FALSE(probe.Run(form->Launch).ran);
    decoys.ExpectIntact();

    // However their entry spells it, it is the same folder on disk, and theirs.
    for (const std::string& spelt : {"/." + home, home + "/.", home + "/../home"}) {
      why = ListLocalUsers(root, {{"stillex-second", id, id, spelt}}, team);
      if (!why.empty()) return why;
      os::THomeOwner owner = os::JudgeHome();
      EXPECT_EQ(owner.kind, os::THomeOwner::TKind::Another) << spelt;
      EXPECT_EQ(owner.uid, id) << spelt;
    }
    return "";
  });
}

// A HOME typed with "." or empty parts (kept so by sudo -E), or stepping back with "..", names
// the same folder: it is judged, written into and started for as that folder.
TEST_F(HomeSafeTest, AHomeIsTheFolderItNamesHoweverHomeSpellsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    gid_t team = FreeId(id);
    std::string why = ListLocalUsers(root, {{"stillex-second", id, id, home}}, team);
    if (!why.empty()) return why;
    // A home of root's that the list gives to the user, as chroot SFTP setups have it.
    std::string autostart = root + "autostart";
    decoys.Plant(autostart + "/other.desktop");
    SettingsSendingTheDesktopTo(home, autostart, id, id);
    fs::create_directories(home + "/Desktop");
    EXPECT_EQ(chown((home + "/Desktop").c_str(), id, id), 0);
    const TOwner homeBefore = OwnerOf(home);
    EXPECT_EQ(homeBefore.uid, 0u);
    std::string parent = fs::path(home).parent_path();
    std::string name = fs::path(home).filename();
    int i = 0;
    for (const std::string& spelt : {home + "/.", home + "/./", parent + "//" + name,
                                     parent + "/./" + name, "/" + home, home + "/Desktop/.."}) {
      SCOPED_TRACE("HOME=" + spelt);
      setenv("HOME", spelt.c_str(), 1);
      os::THomeOwner owner = os::JudgeHome();
      EXPECT_EQ(owner.kind, os::THomeOwner::TKind::Another);
      EXPECT_EQ(owner.uid, id);
      EXPECT_EQ(os::HomeFolder(), home);
      std::string product = root + "product" + std::to_string(i++);
      prompts.boxes.clear();
      auto form = Install(product);
      EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
      EXPECT_TRUE(prompts.boxes.empty()) << LastText().toStdString();
      ExpectEntriesAs(home, product, id, id);
      EXPECT_FALSE(form->launchBox->isHidden());
      EXPECT_TRUE(form->launchBox->isChecked());
      TLaunchProbe probe;
      ExpectRunsAsTheUserWithNothingOfRoots(probe.Run(form->Launch), id, id);
      EXPECT_EQ(UninstallFrom(product),
                std::vector<QString>{"Stillex was successfully removed from your computer."});
      EXPECT_FALSE(fs::exists(home + "/Desktop/Brem Stillex Converter.desktop"));
      EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Brem Stillex Converter"));
      fs::remove_all(home + "/.local");
      EXPECT_EQ(OwnerOf(home), homeBefore);
      decoys.ExpectIntact();
    }
    return "";
  });
}

// Root installs with a user's HOME (sudo -E) and uninstalls with its own (sudo): the entries go
// where the list names them, as that home's, what a kill left there with them.
TEST_F(HomeSafeTest, AnUninstallWithAnotherHomeRemovesTheEntriesWhereTheyStand) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    std::string why = ListLocalUsers(root, {{"stillex-second", id, id, home}}, FreeId(id));
    if (!why.empty()) return why;
    std::string applications = home + "/.local/share/applications";
    // Root's own entry of the same name points elsewhere, and stays.
    decoys.Plant(own + "/Desktop/Brem Stillex Converter.desktop");
    decoys.Plant(own + "/.local/share/applications/Brem Stillex Converter/Stillex.desktop");
    int i = 0;
    for (bool theirs : {true, false}) {
      SCOPED_TRACE(theirs ? "a home the user owns" : "a home of root's the list gives the user");
      EXPECT_EQ(chown(home.c_str(), theirs ? id : 0, theirs ? id : 0), 0);
      // The user's own entries beside the install's.
      for (const std::string& folder : {home + "/Desktop", applications}) {
        fs::create_directories(folder);
        WriteFile(folder + "/other.desktop", "the user's own");
        for (const std::string& made : {folder, folder + "/other.desktop"})
          EXPECT_EQ(chown(made.c_str(), id, id), 0);
      }
      for (const std::string& made : {home + "/.local", home + "/.local/share"})
        EXPECT_EQ(chown(made.c_str(), id, id), 0);
      std::vector<std::string> before = Contents({home});
      setenv("HOME", home.c_str(), 1);
      std::string product = root + "product" + std::to_string(i++);
      auto form = Install(product);
      EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
      ExpectEntriesAs(home, product, id, id);
      // What a kill while writing an entry leaves in the group, the user's file.
      std::string leftover = applications + "/Brem Stillex Converter/.Stillex.desktop.k1ll3d";
      WriteFile(leftover, "cut short");
      EXPECT_EQ(chown(leftover.c_str(), id, id), 0);

      setenv("HOME", own.c_str(), 1);
      EXPECT_EQ(UninstallFrom(product),
                std::vector<QString>{"Stillex was successfully removed from your computer."});
      EXPECT_EQ(Contents({home}), before);
      EXPECT_FALSE(fs::exists(product + "/unin00000"));
      EXPECT_FALSE(fs::exists(product + "/Uninstall.txt"));
      decoys.ExpectIntact();
    }
    return "";
  });
}

// An entry the list names in a folder the uninstaller may not reach (a link the user could
// change) is named, and its line kept for another run; nothing is followed there.
TEST_F(HomeSafeTest, AListedEntryBehindALinkOthersCanChangeIsNamedAndKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a home to another user";
  uid_t id = FreeId();
  EXPECT_EQ(chown(home.c_str(), id, id), 0);
  fs::create_directories(home + "/Desktop");
  EXPECT_EQ(chown((home + "/Desktop").c_str(), id, id), 0);
  std::string product = root + "product";
  auto form = Install(product);
  EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
  std::string entry = home + "/Desktop/Brem Stillex Converter.desktop";
  // The user puts a link of theirs where the desktop was, to a folder of root's.
  std::string target = root + "roots/Desktop";
  fs::create_directories(target);
  fs::rename(entry, target + "/Brem Stillex Converter.desktop");
  fs::remove(home + "/Desktop");
  fs::create_directory_symlink(target, home + "/Desktop");
  std::vector<std::string> roots = Contents({target});

  setenv("HOME", own.c_str(), 1);
  std::vector<QString> boxes = UninstallFrom(product);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].toStdString(),
            "Stillex could not be removed completely:\n\"" + entry +
                "\": Too many levels of symbolic links.\nWhat is left is listed in \"" + product +
                "/Uninstall.txt\"; run \"" + product + "/unin00000\" again to remove it.");
  EXPECT_EQ(ReadLines(product + "/Uninstall.txt"),
            (std::vector<std::string>{"Tressel Uninstall", product + "/unin00000", entry,
                                      product + "/Uninstall.txt"}));
  EXPECT_EQ(Contents({target}), roots);
  EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Brem Stillex Converter"));
  decoys.ExpectIntact();
}

// Today's desktop and menu folders are gone over once, whatever the list's lines say of them:
// an entry removed there is not told as left, nor one that stays told twice. Root's settings put
// them in a folder another user can change (a listed folder the uninstaller would not enter on
// its own), or the list spells today's home through a link.
TEST_F(HomeSafeTest, TodaysFoldersAreToldOfOnceHoweverTheListNamesThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  uid_t id = FreeId();
  std::string theirs = root + "theirs";
  fs::create_directories(theirs + "/Desktop");
  ASSERT_EQ(chown(theirs.c_str(), id, id), 0);
  std::string real = root + "real/user";
  fs::create_directories(real + "/Desktop");
  fs::create_directories(root + "links");
  fs::create_directory_symlink(real, root + "links/user");
  std::string group = real + "/.local/share/applications/Brem Stillex Converter/";
  struct {
    const char* what;
    std::string installHome;
    std::string data;     // XDG_DATA_HOME, and the desktop beside it; unset when empty
    std::string desktop;  // where the desktop entry and the menu group stand today
    std::string group;
    std::string stuck;  // an entry that cannot be removed; none when empty
  } cases[] = {
      {"in a folder another user can change", own, theirs + "/data", theirs + "/Desktop/",
       theirs + "/data/applications/Brem Stillex Converter/", ""},
      {"in a folder another user can change, the desktop entry stuck", own, theirs + "/data",
       theirs + "/Desktop/", theirs + "/data/applications/Brem Stillex Converter/",
       theirs + "/Desktop/Brem Stillex Converter.desktop"},
      {"listed through a link to today's home, a menu entry stuck", root + "links/user", "",
       real + "/Desktop/", group, group + "Stillex.desktop"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.data.empty()) {
      unsetenv("XDG_DATA_HOME");
      unsetenv("XDG_DESKTOP_DIR");
    } else {
      setenv("XDG_DATA_HOME", c.data.c_str(), 1);
      setenv("XDG_DESKTOP_DIR", (theirs + "/Desktop").c_str(), 1);
    }
    setenv("HOME", c.installHome.c_str(), 1);
    std::string product = root + "product" + std::to_string(i++);
    prompts.boxes.clear();
    auto form = Install(product);
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    ASSERT_TRUE(fs::exists(c.group + "Stillex.desktop"));
    std::string entry = c.desktop + "Brem Stillex Converter.desktop";
    ASSERT_TRUE(fs::exists(entry));
    if (!c.stuck.empty() && !SetFileFlag(c.stuck, FS_IMMUTABLE_FL, true))
      GTEST_SKIP() << "no immutable files here (needs a file system that has them)";
    std::unique_ptr<const std::string, void (*)(const std::string*)> clear(
        &c.stuck, [](const std::string* file) { SetFileFlag(*file, FS_IMMUTABLE_FL, false); });

    setenv("HOME", (c.installHome == own ? own : real).c_str(), 1);
    std::vector<QString> boxes = UninstallFrom(product);
    if (c.stuck.empty()) {
      EXPECT_EQ(boxes,
                std::vector<QString>{"Stillex was successfully removed from your computer."});
      EXPECT_FALSE(fs::exists(product + "/unin00000"));
      EXPECT_FALSE(fs::exists(product + "/Uninstall.txt"));
    } else {
      EXPECT_EQ(boxes,
                std::vector<QString>{QString::fromStdString(
                    "Stillex could not be removed completely:\n\"" + c.stuck +
                    "\": Operation not permitted.\nWhat is left is listed in \"" + product +
                    "/Uninstall.txt\"; run \"" + product + "/unin00000\" again to remove it.")});
    }
    EXPECT_EQ(fs::exists(entry), entry == c.stuck);
    EXPECT_EQ(fs::exists(c.group + "Stillex.desktop"), c.group + "Stillex.desktop" == c.stuck);
    EXPECT_FALSE(fs::exists(c.group + "Uninstall.desktop"));
    EXPECT_EQ(fs::exists(c.group), c.stuck.rfind(c.group, 0) == 0);
    decoys.ExpectIntact();
  }
}

TEST_F(HomeSafeTest, AHomeReachedThroughALinkIsJudgedWhereItLeads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    // The user's home is a folder of root's that the list gives them, reached through a link
    // in a folder only root can change, as /home -> /usr/home.
    std::string real = root + "real/user";
    fs::create_directories(real + "/Desktop");
    std::string links = root + "links";
    fs::create_directories(links);
    fs::create_directory_symlink(real, links + "/user");
    uid_t id = FreeId();
    std::string why = ListLocalUsers(root, {{"stillex-second", id, id, real}}, FreeId(id));
    if (!why.empty()) return why;
    std::string autostart = root + "autostart";
    decoys.Plant(autostart + "/other.desktop");
    SettingsSendingTheDesktopTo(real, autostart, id, id);
    setenv("HOME", (links + "/user").c_str(), 1);
    auto form = Install(root + "product");
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    ExpectEntriesAs(links + "/user", root + "product", id, id);
    TLaunchProbe probe;
    ExpectRunsAsTheUserWithNothingOfRoots(probe.Run(form->Launch), id, id);
    decoys.ExpectIntact();
    return "";
  });
}

TEST_F(HomeSafeTest, AHomeOthersCouldSwapGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  uid_t id = FreeId();
  TLaunchProbe probe;
  // Folders another user can change: their own, and one anyone may write (as /tmp).
  std::string theirs = root + "theirs";
  std::string anyones = root + "anyone's";
  fs::create_directories(theirs);
  fs::create_directories(anyones);
  ASSERT_EQ(chown(theirs.c_str(), id, id), 0);
  ASSERT_EQ(chmod(anyones.c_str(), 01777), 0);
  std::string target = root + "target";
  decoys.Plant(target + "/Desktop/other.desktop");
  decoys.Plant(target + "/.local/share/applications/other.desktop");
  struct {
    const char* what;
    std::string home;
    std::string says;
  } cases[] = {
      // A link there leads to a folder of root's now, but could lead anywhere the next moment,
      // so it is not followed.
      {"a link in their folder", theirs + "/home",
       "\" is a symbolic link in a folder that other users can change"},
      {"a link in a folder anyone may write", anyones + "/home",
       "\" is a symbolic link in a folder that other users can change"},
      // A folder of root's in theirs: they could move it away and put one of theirs in its place.
      {"a folder of root's in their folder", theirs + "/roots",
       "\" lies in \"" + theirs + "\", which other users can change"},
  };
  fs::create_directory_symlink(target, theirs + "/home");
  fs::create_directory_symlink(target, anyones + "/home");
  fs::create_directories(theirs + "/roots/Desktop");
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("HOME", c.home.c_str(), 1);
    prompts.boxes.clear();
    std::string product = root + "product" + std::to_string(i++);
    auto form = Install(product);
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    EXPECT_TRUE(LastText().startsWith(QString::fromStdString(
        "Error! Can not create Start Menu Folder!\nYour home folder \"" + c.home + "\"")))
        << LastText().toStdString();
    EXPECT_NE(LastText().indexOf(QString::fromStdString(c.says)), -1) << LastText().toStdString();
    EXPECT_TRUE(form->launchBox->isHidden());
    EXPECT_FALSE(form->launchBox->isChecked());
    EXPECT_FALSE(probe.Run(form->Launch).ran);
    // The product alone: the marker, the slots and the list itself.
    EXPECT_EQ(ReadLines(product + "/Uninstall.txt").size(), 2u + installer::SlotCount);
    decoys.ExpectIntact();
  }
  EXPECT_TRUE(fs::is_empty(theirs + "/roots/Desktop"));
}

// Root's own home, which system accounts share on some systems (operator on Fedora and RHEL
// lists /root): root's entry lists it, so it stays root's whoever else the list gives it to,
// however root's entry spells it, the same folder on disk.
TEST_F(HomeSafeTest, RootsOwnHomeStaysRootsWhoeverElseTheListGivesItTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    uid_t third = FreeId(FreeId(id));
    TLocalUser operatorUser{"stillex-operator", id, id, own};
    TLocalUser another{"stillex-third", third, third, own};
    // A link in a folder only root can change, as /var/roothome -> /root.
    fs::create_directories(root + "links");
    fs::create_directory_symlink(own, root + "links/roothome");
    std::string name = fs::path(own).filename();
    struct {
      std::string spelt;
      std::vector<TLocalUser> users;
    } cases[] = {
        {own, {operatorUser}},
        {own, {operatorUser, another}},
        {"/." + own, {operatorUser}},
        {"/" + own, {operatorUser}},
        {own + "/.", {operatorUser}},
        {own + "/../" + name, {operatorUser}},
        {root + "links/roothome", {operatorUser}},
    };
    int i = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE("root's home listed as " + c.spelt + ", " + std::to_string(c.users.size()) +
                   " other users there");
      std::string why = ListLocalUsers(root, c.users, FreeId(id), RootsHomeAt(c.spelt));
      if (!why.empty()) return why;
      setenv("HOME", own.c_str(), 1);
      fs::create_directories(own + "/Desktop");
      EXPECT_EQ(os::JudgeHome().kind, os::THomeOwner::TKind::Own);
      std::string product = root + "product" + std::to_string(i++);
      prompts.boxes.clear();
      auto form = Install(product);
      EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
      EXPECT_TRUE(prompts.boxes.empty()) << LastText().toStdString();
      ExpectEntriesAs(own, product, 0, 0);
      TLaunchProbe probe;
      TProbeReport report = probe.Run(form->Launch);
      EXPECT_TRUE(report.ran);
      EXPECT_EQ(report.uids, std::vector<uid_t>(3, 0));
      EXPECT_EQ(report.gids, std::vector<gid_t>(3, 0));
      UninstallFrom(product);
      EXPECT_FALSE(fs::exists(own + "/Desktop/Brem Stillex Converter.desktop"));
      EXPECT_FALSE(fs::exists(own + "/.local/share/applications/Brem Stillex Converter"));
      fs::remove_all(own + "/.local");
      decoys.ExpectIntact();
    }
    return "";
  });
}

// "/" as HOME, where the user list puts system accounts without a home of their own
// (systemd-network on Debian, alone there on some minimal systems): it is no one's home. Nothing
// goes there, the box says why, and the program starts as root does, for none of those accounts.
TEST_F(HomeSafeTest, TheRootFolderIsNoOnesHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    uid_t second = FreeId(FreeId(id));
    TLocalUser network{"stillex-network", id, id, "/"};
    TLocalUser timesync{"stillex-timesync", second, second, "/"};
    // The system's own accounts at "/" leave the list, so that those listed here are alone there.
    TEntryEdit noneAtTheTop = [](std::vector<std::string>& fields) {
      if (fields[5] == "/") fields.clear();
    };
    const char* made[] = {"/Desktop", "/Documents", "/.local", "/.config"};
    for (const char* name : made)
      if (fs::exists(fs::symlink_status(name))) return std::string(name) + " is there already";
    TOwner top = OwnerOf("/");
    struct {
      const char* home;
      const char* shown;
      std::vector<TLocalUser> users;
    } cases[] = {{"/", "/", {network}},
                 {"//", "/", {network}},
                 {"/.", "/", {network}},
                 {"/", "/", {network, timesync}}};
    int i = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("HOME=") + c.home + ", " + std::to_string(c.users.size()) +
                   " users listed there");
      std::string why = ListLocalUsers(root, c.users, FreeId(second), noneAtTheTop);
      if (!why.empty()) return why;
      setenv("HOME", c.home, 1);
      std::string product = root + "product" + std::to_string(i++);
      prompts.boxes.clear();
      auto form = Install(product);
      EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
      EXPECT_EQ(prompts.Texts(),
                std::vector<QString>{QString::fromStdString(
                    std::string("Error! Can not create Start Menu Folder!\nYour home folder \"") +
                    c.shown +
                    "\" is the root folder, which is no user's home, so Setup puts no desktop or "
                    "menu entries there.")});
      // The product alone: the marker, the slots and the list itself; nothing in "/".
      EXPECT_EQ(ReadLines(product + "/Uninstall.txt").size(), 2u + installer::SlotCount);
      for (const char* name : made) EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
      EXPECT_EQ(OwnerOf("/"), top);
      // Started as root, as the installer runs.
      EXPECT_FALSE(form->launchBox->isHidden());
      TLaunchProbe probe;
      TProbeReport report = probe.Run(form->Launch);
      EXPECT_TRUE(report.ran);
      EXPECT_EQ(report.uids, std::vector<uid_t>(3, 0));
      EXPECT_EQ(report.gids, std::vector<gid_t>(3, 0));
      EXPECT_EQ(UninstallFrom(product),
                std::vector<QString>{"Stillex was successfully removed from your computer."});
      EXPECT_FALSE(fs::exists(product + "/Stillex"));
      decoys.ExpectIntact();
    }
    return "";
  });
}

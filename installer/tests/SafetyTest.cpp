// The installer and uninstaller on a machine shared with someone hostile: planted links, a
// tampered list, unsafe destinations and a full disk. Files outside the product must come
// through byte for byte.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

#include "installer/Destination.h"
#include "installer/InstallRoad.h"
#include "installer/SetupWizard.h"
#include "installer/Toolkit.h"
#include "installer/tests/LaunchProbe.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

class SafeTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    home = root + "home";
    group = Programs() + "Brem Stillex Converter/";
    desktopEntry = Desktop() + "/Brem Stillex Converter.desktop";
    decoys.Plant(home + "/.ssh/authorized_keys");
    decoys.Plant(home + "/notes.txt");
  }
  std::unique_ptr<installer::TSetupWizard> Wizard() {
    auto form = std::make_unique<installer::TSetupWizard>(payload);
    form->Prompt = prompts.Prompt();
    form->IsAdministrator = [] { return false; };
    form->Launch = [](const std::string&) { return true; };
    return form;
  }
  // Leaves the destination page with the text; true when the page let it go.
  bool LeaveDestination(installer::TSetupWizard& form, const std::string& text) {
    form.welcomeNext->click();
    form.acceptRadio->click();
    form.licenceNext->click();
    form.folderEdit->setText(QString::fromStdString(text));
    form.destinationNext->click();
    return form.CurrentPage() == form.tasksPage;
  }
  // A whole install; true when it reached the finish page.
  bool Install(const std::string& text) {
    auto form = Wizard();
    if (!LeaveDestination(*form, text)) return false;
    form->tasksNext->click();
    form->installButton->click();
    return form->CurrentPage() == form->finishPage;
  }
  QString LastText() const { return prompts.boxes.empty() ? "" : prompts.boxes.back().text; }

  std::string home;
  std::string group;
  std::string desktopEntry;
  TDecoys decoys;
  TPromptLog prompts;
  installer::TResources payload = installer::EmbeddedResources();
};

bool IsPlain(const std::string& path, bool folder) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 &&
         (folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

}  // namespace

TEST_F(SafeTest, PlantedLinksAreReplacedNeverWrittenThrough) {
  struct {
    const char* at;  // under the destination ("dest/"), the desktop or the menu group
    bool folder;
    bool kept = false;  // a name the installer never writes: the link stays as it was
  } cases[] = {{"dest/Uninstall.txt", false},
               {"dest/Stillex", false},
               {"dest/unin00000", false},
               {"dest/LibAV", true},
               {"dest/LibAV/libavcodec.so.59", false},
               {"desktop/Brem Stillex Converter.desktop", false},
               {"desktop/Brem Stillex Converter", false, true},
               {"group/Stillex.desktop", false},
               {"group/Uninstall.desktop", false},
               {"group", true}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::string dest = root + "case" + std::to_string(i) + "/";
    std::string outside = root + "outside" + std::to_string(i++) + "/";
    std::string at = c.at;
    for (auto [prefix, folder] : {std::pair<std::string, std::string>{"dest", dest},
                                  {"desktop", Desktop() + "/"},
                                  {"group", group}})
      if (at.rfind(prefix, 0) == 0) at = folder + at.substr(std::min(at.size(), prefix.size() + 1));
    if (at.back() == '/') at.pop_back();
    fs::remove_all(group);
    fs::remove(desktopEntry);
    fs::create_directories(fs::path(at).parent_path());
    // An earlier install, so the folder is taken; a link in the list's place makes none.
    bool inDest = at.rfind(dest, 0) == 0;
    bool earlier = inDest && at != dest + "Uninstall.txt";
    if (earlier) WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\r\n");
    if (c.folder) {
      // The folder a link leads to holds names the installer would write there.
      decoys.Plant(outside + "libavcodec.so.59");
      decoys.Plant(outside + "Stillex.desktop");
      fs::create_directory_symlink(outside, at);
    } else {
      fs::create_symlink(decoys.Plant(outside + "target"), at);
    }

    if (inDest && !earlier) {
      EXPECT_FALSE(Install(dest));
      EXPECT_NE(LastText().indexOf("holds no earlier install"), -1) << LastText().toStdString();
      EXPECT_TRUE(fs::is_symlink(at));
      decoys.ExpectIntact();
      continue;
    }
    ASSERT_TRUE(Install(dest)) << LastText().toStdString();
    decoys.ExpectIntact();
    EXPECT_EQ(IsPlain(at, c.folder), !c.kept) << at;
    EXPECT_EQ(fs::is_symlink(at), c.kept) << at;
    std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
    EXPECT_EQ(lines.size(), 16u);
    EXPECT_TRUE(IsPlain(dest + "LibAV/libavcodec.so.59", false));
    EXPECT_TRUE(IsPlain(group + "Stillex.desktop", false));

    // The uninstall that follows removes the product and leaves the decoys.
    UninstallFrom(dest);
    for (std::size_t line = 1; line < lines.size(); ++line)
      EXPECT_FALSE(fs::exists(fs::symlink_status(lines[line]))) << lines[line];
    decoys.ExpectIntact();
  }
}

TEST_F(SafeTest, AFolderOnTheWayThatOthersCouldHaveLinkedIsRefused) {
  // A folder anyone can write, as a shared machine has: a link there may be anyone's.
  std::string shared = root + "shared/";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);
  std::string outside = root + "outside/";
  decoys.Plant(outside + "Stillex");
  fs::create_directory_symlink(outside, shared + "link");

  auto form = Wizard();
  EXPECT_FALSE(LeaveDestination(*form, shared + "link/Brem Stillex Converter"));
  EXPECT_EQ(prompts.boxes.back().caption, "Tip");
  EXPECT_NE(LastText().indexOf("\"" + QString::fromStdString(shared) + "link\" is a symbolic link"),
            -1)
      << LastText().toStdString();
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);

  // Swapped for a link between the page and Install: refused then too.
  fs::create_directories(shared + "real");
  ASSERT_TRUE(LeaveDestination(*(form = Wizard()), shared + "real/app"));
  form->tasksNext->click();
  fs::rename(shared + "real", shared + "moved");
  fs::create_directory_symlink(outside, shared + "real");
  form->installButton->click();
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);
  EXPECT_NE(LastText().indexOf("symbolic link"), -1) << LastText().toStdString();
  EXPECT_FALSE(fs::exists(outside + "app"));
  decoys.ExpectIntact();

  // A link of the user's own, in a folder only they can write, is followed as usual; the
  // uninstaller, started from the real folder, still recognises the list's lines.
  fs::create_directories(root + "real");
  fs::create_directory_symlink(root + "real", root + "mine");
  ASSERT_TRUE(Install(root + "mine/app")) << LastText().toStdString();
  EXPECT_TRUE(IsPlain(root + "real/app/Stillex", false));
  EXPECT_EQ(ReadLines(root + "real/app/Uninstall.txt")[2], root + "mine/app/Stillex");
  UninstallFrom(root + "real/app");
  EXPECT_FALSE(fs::exists(root + "real/app/Stillex"));
  EXPECT_FALSE(fs::exists(root + "real/app/Uninstall.txt"));
}

TEST_F(SafeTest, UnsafeDestinationsAreRefusedOnLeavingThePage) {
  std::string foreign = root + "foreign";
  decoys.Plant(foreign + "/report.odt");
  std::string cwd = fs::current_path();
  fs::create_directories(root + "cwd");
  fs::current_path(root + "cwd");
  // A user's own file under one of the product's names makes no earlier install.
  for (const char* name : {"Uninstall.txt", "Setup.ini", "Stillex"})
    decoys.Plant(root + "only " + name + "/" + name, std::string("my notes in ") + name);
  for (auto [link, to] : {std::pair<const char*, std::string>{"to bin", "/usr/bin"},
                          {"to home", home},
                          {"to opt", "/opt"}})
    fs::create_directory_symlink(to, root + link);
  std::string deep;  // past the longest path, in parts of a length any file system takes
  while (deep.size() < 4200) deep += std::string(200, 'd') + "/";
  struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"/", "it is the root folder"},
      {"~", "it is your home folder"},
      {"~/", "it is your home folder"},
      {home, "it is your home folder"},
      {home + "//", "it is your home folder"},
      {root + "home/Documents/../", "goes back with \"..\""},
      {"stx", "is not a full folder path"},
      {"./stx", "is not a full folder path"},
      {"~other/stx", "is not a full folder path"},
      {"", "Please enter the folder"},
      {"/etc", "it is a system folder"},
      {"/usr/local/stx", "it lies in the system folder \"/usr\""},
      {"/lib64/stx", "it lies in the system folder \"/lib64\""},
      {"/var/tmp/stx", "it lies in the system folder \"/var\""},
      {"/tmp", "other files and programs share"},
      {"/opt/", "other files and programs share"},
      {Desktop(), "other files and programs share"},
      {"~/Documents", "other files and programs share"},
      {foreign, "is not empty and holds no earlier install"},
      {root + "only Uninstall.txt", "is not empty and holds no earlier install"},
      {root + "only Setup.ini", "is not empty and holds no earlier install"},
      {root + "only Stillex", "is not empty and holds no earlier install"},
      {root + "to bin", "it lies in the system folder \"/usr\""},
      {root + "to home", "it is your home folder"},
      {root + "to opt/", "other files and programs share"},
      {root + "new\nline", "holds a control character"},
      {root + "carriage\rreturn/stx", "holds a control character"},
      {root + std::string(256, 'n'), "name is too long"},
      {root + deep + "stx", "name is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    prompts.boxes.clear();
    auto form = Wizard();
    EXPECT_FALSE(LeaveDestination(*form, c.text));
    EXPECT_EQ(form->CurrentPage(), form->destinationPage);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].caption, "Tip");
    EXPECT_NE(LastText().indexOf(c.says), -1) << LastText().toStdString();
  }
  EXPECT_TRUE(fs::is_empty(root + "cwd"));
  fs::current_path(cwd);
  decoys.ExpectIntact();
  EXPECT_EQ(installer::CheckDestination(foreign + "/sub").refusal, "");
}

TEST_F(SafeTest, TildeMeansTheHomeFolderAndTheListHoldsOnlyFullPaths) {
  auto form = Wizard();
  ASSERT_TRUE(LeaveDestination(*form, "~/stx"));
  EXPECT_EQ(form->folderEdit->text().toStdString(), home + "/stx");
  ASSERT_TRUE(Install("~/stx"));
  std::vector<std::string> lines = ReadLines(home + "/stx/Uninstall.txt");
  ASSERT_EQ(lines.size(), 16u);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(os::IsPlainAbsolute(lines[i])) << lines[i];
  EXPECT_EQ(lines[2], home + "/stx/Stillex");
  // An earlier install is welcome again, with the user's own file beside it.
  decoys.Plant(home + "/stx/my notes.txt");
  ASSERT_TRUE(Install(home + "/stx/")) << LastText().toStdString();
  EXPECT_EQ(UninstallFrom(home + "/stx"),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(fs::exists(lines[i])) << lines[i];
  decoys.ExpectIntact();
}

TEST_F(SafeTest, UninstallerRemovesOnlyWhatTheInstallerWrote) {
  std::string dest = root + "product/";
  ASSERT_TRUE(Install(dest));
  std::vector<std::string> installed = ReadLines(dest + "Uninstall.txt");
  std::string outside = root + "outside/";
  decoys.Plant(outside + "Stillex");
  decoys.Plant(outside + "precious");
  decoys.Plant(dest + "mine.txt");
  decoys.Plant(dest + "LibAV/extra.so");
  decoys.Plant(Desktop() + "/other.desktop");
  decoys.Plant(group + "added by the user.desktop");
  fs::create_directory_symlink(outside, dest + "door");
  // The list tampered with: files outside, files inside the installer never wrote, product
  // names reached through a link or spelled with "..".
  std::vector<std::string> tampered(installed.begin(), installed.end() - 1);
  for (const std::string& line :
       {outside + "precious", home + "/.ssh/authorized_keys", dest + "mine.txt", dest + "LibAV",
        dest + "LibAV/extra.so", dest + "door/Stillex", dest + "LibAV/../Stillex",
        outside + "../product/door/Stillex", Desktop() + "/other.desktop",
        group + "added by the user.desktop", std::string("Stillex"), home})
    tampered.push_back(line);
  tampered.push_back(installed.back());
  WriteFile(dest + "Uninstall.txt", installer::ListText(tampered));

  UninstallFrom(dest);
  for (std::size_t i = 1; i < installed.size(); ++i)
    EXPECT_FALSE(fs::exists(installed[i])) << installed[i];
  decoys.ExpectIntact();
  EXPECT_TRUE(fs::is_directory(group));  // it still holds the user's entry
}

TEST_F(SafeTest, ALinkedMenuGroupIsRemovedAsALink) {
  std::string dest = root + "product/";
  ASSERT_TRUE(Install(dest));
  std::string outside = root + "outside/";
  decoys.Plant(outside + "Stillex.desktop");
  decoys.Plant(outside + "other.desktop");
  fs::remove_all(group);
  fs::create_directory_symlink(outside, Programs() + "Brem Stillex Converter");
  UninstallFrom(dest);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Programs() + "Brem Stillex Converter")));
  EXPECT_FALSE(fs::exists(dest + "Stillex"));
  decoys.ExpectIntact();
}

TEST_F(SafeTest, AListInTheHomeFolderIsRefused) {
  decoys.Plant(home + "/Stillex");
  decoys.Plant(home + "/Uninstall.txt",
               installer::ListText({"Tressel Uninstall", home + "/Stillex",
                                    home + "/.ssh/authorized_keys", home + "/Uninstall.txt"}));
  std::vector<QString> texts = UninstallFrom(home);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].startsWith("Uninstall error!\nThe list lies in")) << texts[0].toStdString();
  EXPECT_NE(texts[0].indexOf("your home folder"), -1);
  decoys.ExpectIntact();
}

TEST_F(SafeTest, TooLittleFreeSpaceIsToldBeforeAnythingIsWritten) {
  std::uint64_t bytes = 0;
  for (const auto& resource : payload) bytes += resource.size;
  std::string megabytes = std::to_string((bytes + (1 << 20) - 1) >> 20);
  auto form = Wizard();
  bool shown = false;
  for (QLabel* label : form->destinationPage->findChildren<QLabel*>())
    shown = shown || label->text().toStdString() ==
                         "The program requires at least " + megabytes + " MB of disk space.";
  EXPECT_TRUE(shown) << megabytes;

  std::string dest = root + "small/disk";
  std::vector<std::string> asked;
  form->FreeBytes = [&asked](const std::string& folder) {
    asked.push_back(folder);
    return std::uint64_t{5} << 20;
  };
  ASSERT_TRUE(LeaveDestination(*form, dest));
  form->tasksNext->click();
  form->installButton->click();
  EXPECT_EQ(asked, std::vector<std::string>{dest});
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);
  EXPECT_NE(LastText().indexOf("not enough free space"), -1) << LastText().toStdString();
  EXPECT_NE(LastText().indexOf("and 5 MB are free"), -1) << LastText().toStdString();
  EXPECT_FALSE(fs::exists(root + "small"));
}

namespace {

// A group with a member other than this user: a folder writable by that group is not ours alone.
bool GroupWithAnotherMember(gid_t& gid) {
  passwd* me = getpwuid(geteuid());
  std::string myName = me ? me->pw_name : "";
  bool found = false;
  setgrent();
  while (group* entry = getgrent()) {
    for (char** member = entry->gr_mem; *member && !found; ++member) found = myName != *member;
    if (found) {
      gid = entry->gr_gid;
      break;
    }
  }
  endgrent();
  return found;
}

struct TOwnerMode {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

TOwnerMode OwnerMode(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

}  // namespace

TEST_F(SafeTest, FoldersOthersCanChangeAreRefusedWithNothingWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
  constexpr uid_t other = 4242;  // a user of the machine; no passwd entry needed
  struct {
    std::string folder;  // made under root + "shared/", as /shared would be
    TOwnerMode owner;
    std::string destination;  // under the same
    const char* says;
  } cases[] = {
      {"m3", {other, other, 0755}, "m3/brem", "belongs to another user"},
      {"open", {other, other, 0777}, "open", "belongs to another user"},
      {"ours-open", {0, 0, 0777}, "ours-open", "can be changed by other users"},
      {"sticky", {0, 0, 01777}, "sticky", "can be changed by other users"},
  };
  std::vector<std::decay_t<decltype(cases[0])>> all(std::begin(cases), std::end(cases));
  gid_t team = 0;
  if (GroupWithAnotherMember(team))
    all.push_back({"team", {0, team, 02775}, "team/brem", "can be changed by other users"});
  else
    std::cout << "no group with another member here: the group-writable case is left out\n";
  for (const auto& c : all) {
    SCOPED_TRACE(c.folder);
    std::string folder = root + "shared/" + c.folder;
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), c.owner.uid, c.owner.gid), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.owner.mode), 0);
    prompts.boxes.clear();
    auto form = Wizard();
    EXPECT_FALSE(LeaveDestination(*form, root + "shared/" + c.destination));
    EXPECT_NE(LastText().indexOf(QString::fromStdString("\"" + folder + "\" " + c.says)), -1)
        << LastText().toStdString();
    EXPECT_TRUE(fs::is_empty(folder));
    TOwnerMode after = OwnerMode(folder);
    EXPECT_EQ(after.uid, c.owner.uid);
    EXPECT_EQ(after.gid, c.owner.gid);
    EXPECT_EQ(after.mode, c.owner.mode);
  }

  // Given away between the page and Install: refused there too, and nothing is written.
  std::string later = root + "shared/later";
  fs::create_directories(later);
  auto form = Wizard();
  ASSERT_TRUE(LeaveDestination(*form, later + "/brem"));
  form->tasksNext->click();
  ASSERT_EQ(chown(later.c_str(), other, other), 0);
  form->installButton->click();
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);
  EXPECT_NE(LastText().indexOf("belongs to another user"), -1) << LastText().toStdString();
  EXPECT_TRUE(fs::is_empty(later));
  EXPECT_FALSE(fs::exists(desktopEntry));
  EXPECT_FALSE(fs::exists(group));

  // A new folder in a sticky folder, as in /tmp, is fine; so is /opt.
  std::string tmp = root + "shared/tmp";
  fs::create_directories(tmp);
  chmod(tmp.c_str(), 01777);
  EXPECT_TRUE(Install(tmp + "/brem")) << LastText().toStdString();
  EXPECT_EQ(installer::CheckDestination("/opt/Brem Stillex Converter").refusal, "");
  decoys.ExpectIntact();
}

TEST_F(SafeTest, RootWithAUsersHomeWritesOnlyInsideItAndAsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run with the home of another user";
  constexpr uid_t user = 4242;
  // The user's settings send the desktop to a folder of root's outside the home.
  std::string autostart = root + "autostart";
  decoys.Plant(autostart + "/Brem Stillex Converter.desktop");
  fs::create_directories(home + "/config");
  WriteFile(home + "/config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + autostart + "\"\n");
  for (const std::string& mine :
       {home, home + "/config", home + "/config/user-dirs.dirs", Desktop(), Documents()})
    ASSERT_EQ(chown(mine.c_str(), user, user), 0) << mine;
  unsetenv("XDG_DESKTOP_DIR");
  unsetenv("XDG_DATA_HOME");

  std::string applications = home + "/.local/share/applications";
  std::string entry = Desktop() + "/Brem Stillex Converter.desktop";
  // What root makes there is the user's, as the umask narrows it, and never open to others.
  struct {
    mode_t umask;
    mode_t folders;
  } cases[] = {{077, 0700}, {000, 0755}, {002, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    fs::remove_all(home + "/.local");
    fs::remove(entry);
    std::string product = root + "product" + std::to_string(c.umask);
    mode_t mask = umask(c.umask);
    bool installed = Install(product);
    umask(mask);
    ASSERT_TRUE(installed) << LastText().toStdString();
    decoys.ExpectIntact();
    for (const std::string& made : {home + "/.local", home + "/.local/share", applications,
                                    applications + "/Brem Stillex Converter"}) {
      SCOPED_TRACE(made);
      TOwnerMode owner = OwnerMode(made);
      EXPECT_EQ(owner.uid, user);
      EXPECT_EQ(owner.gid, user);
      EXPECT_EQ(owner.mode, c.folders);
    }
    for (const std::string& made :
         {entry, applications + "/Brem Stillex Converter/Stillex.desktop",
          applications + "/Brem Stillex Converter/Brem Stillex Converter on the Web.desktop"}) {
      SCOPED_TRACE(made);
      TOwnerMode owner = OwnerMode(made);
      EXPECT_EQ(owner.uid, user);
      EXPECT_EQ(owner.mode, 0755u);
    }
    std::vector<std::string> lines = ReadLines(product + "/Uninstall.txt");
    EXPECT_NE(std::find(lines.begin(), lines.end(), entry), lines.end());
  }

  // A menu group another user could change is not written into.
  std::string shared = applications + "/Brem Stillex Converter";
  fs::remove_all(shared);
  decoys.Plant(shared + "/Stillex.desktop", "a third user's");
  ASSERT_EQ(chown(shared.c_str(), user, user), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_TRUE(Install(root + "product-shared")) << LastText().toStdString();
  EXPECT_NE(LastText().indexOf("Error! Can not create Start Menu Folder!\n\"" +
                               QString::fromStdString(shared) + "\" can be changed by other users"),
            -1)
      << LastText().toStdString();
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  decoys.ExpectIntact();
}

TEST_F(SafeTest, TheDesktopEntryTouchesNoOtherName) {
  // The user's own file under the entry's name without its extension.
  std::string mine = Desktop() + "/Brem Stillex Converter";
  WriteFile(mine, "the user's");
  chmod(mine.c_str(), 0600);
  ASSERT_TRUE(Install(root + "one"));
  EXPECT_EQ(ReadFile(mine), "the user's");
  EXPECT_EQ(OwnerMode(mine).mode, 0600u);
  EXPECT_TRUE(IsPlain(desktopEntry, false));

  // The entry's name taken by a folder: as at any file's name, the install ends naming it and
  // leaves it alone, and nothing is left beside it.
  fs::remove(desktopEntry);
  fs::create_directory(desktopEntry);
  EXPECT_FALSE(Install(root + "two"));
  EXPECT_EQ(LastText(), QString::fromStdString("Cannot write \"" + desktopEntry +
                                               "\": Is a directory.\nSetup removed what it had "
                                               "written."));
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(Desktop())) names.push_back(item.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{mine, desktopEntry}));
  EXPECT_TRUE(fs::is_empty(desktopEntry));
  EXPECT_FALSE(fs::exists(root + "two"));
}

TEST_F(SafeTest, AnEarlierListIsRecognisedByItsFirstLineAlone) {
  // A sparse list of 256 MB in an otherwise empty folder.
  std::string dest = root + "earlier/";
  fs::create_directories(dest);
  WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\r\n");
  fs::resize_file(dest + "Uninstall.txt", std::uintmax_t{256} << 20);
  WriteFile(dest + "mine.txt", "x");
  auto readSoFar = [] {
    std::string io = ReadFile("/proc/self/io");
    std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
  };
  std::uint64_t before = readSoFar();
  EXPECT_EQ(installer::CheckDestination(dest).refusal, "");
  if (before == 0) GTEST_SKIP() << "no read counter in /proc/self/io";
  EXPECT_LT(readSoFar() - before, std::uint64_t{1} << 20);
}

TEST_F(SafeTest, AFolderSetupCannotReachIsRefusedAsSuch) {
  // Not as a full disk, which is what the free space measured there would say.
  std::string locked = root + "locked";
  fs::create_directories(locked);
  chmod(locked.c_str(), 0);
  std::string refusal = RunInChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return std::string("no");
    return installer::CheckDestination(locked + "/brem").refusal;
  });
  chmod(locked.c_str(), 0700);
  // Root's test folder, or one above it where temporary folders are kept, is closed to the user
  // the child becomes, so the refusal may name that one.
  std::string opening = "Setup has no access to \"";
  ASSERT_EQ(refusal.rfind(opening, 0), 0u) << refusal;
  std::string named =
      refusal.substr(opening.size(), refusal.find('"', opening.size()) - opening.size());
  EXPECT_EQ((locked + "/").rfind(named + "/", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("\", so it cannot install into \"" + locked + "/brem\"."),
            std::string::npos)
      << refusal;
}

// Two installs in different folders share the shortcut names.
TEST_F(SafeTest, UninstallingOneOfTwoInstallsLeavesTheOthersShortcuts) {
  std::string a = root + "a/";
  std::string b = root + "b/";
  ASSERT_TRUE(Install(a));
  ASSERT_TRUE(Install(b));
  std::vector<std::string> entries{desktopEntry};
  for (const char* name :
       {"Stillex", "Stillex HELP", "Uninstall", "Brem Stillex Converter on the Web"})
    entries.push_back(group + name + ".desktop");
  std::vector<std::string> texts;
  for (const std::string& entry : entries) texts.push_back(ReadFile(entry));

  UninstallFrom(a);
  EXPECT_FALSE(fs::exists(a + "Stillex"));
  EXPECT_TRUE(fs::exists(b + "Stillex"));
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(ReadFile(entries[i]), texts[i]);

  UninstallFrom(b);
  for (const std::string& entry : entries) EXPECT_FALSE(fs::exists(entry)) << entry;
  EXPECT_FALSE(fs::exists(group));
  // What the uninstaller leaves, the folder and its empty "LibAV", takes the product again.
  EXPECT_TRUE(Install(a)) << LastText().toStdString();
}

// The web page's entry goes with the group's last install: another install's entry that an
// install cut short kept aside keeps it no more than the user's own file, which took that
// entry's name since, does. Both stay, as they are.
TEST_F(SafeTest, AnotherInstallsEntryKeptAsideDoesNotKeepTheWebPageEntry) {
  std::string a = root + "a/";
  std::string b = root + "b/";
  ASSERT_TRUE(Install(b));
  std::string theirs = ReadFile(group + "Stillex.desktop");
  ASSERT_TRUE(Install(a));
  WriteFile(group + ".Stillex.desktop.kept.abc123", theirs);
  WriteFile(group + "Stillex.desktop",
            "[Desktop Entry]\nType=Link\nName=the user's own\nURL=file:///\n");
  std::vector<std::string> kept = {group + ".Stillex.desktop.kept.abc123",
                                   group + "Stillex.desktop"};
  std::vector<std::string> before = Contents({group});
  std::erase_if(before, [&](const std::string& line) {
    return std::none_of(kept.begin(), kept.end(),
                        [&](const std::string& file) { return line.rfind(file + " ", 0) == 0; });
  });
  EXPECT_EQ(UninstallFrom(a),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
  EXPECT_EQ(Contents({group}), before);
  EXPECT_TRUE(fs::exists(b + "Stillex"));
}

// A disk that fills up while installing, made by a file-size limit on a child process.
class FullDiskTest : public SafeTest {
 protected:
  // Installs in a child whose files may not grow past the limit, as under "ulimit -f", with
  // SIGXFSZ left as it is; the boxes it showed. The test process has one thread here (offscreen
  // Qt starts none), so the fork is safe.
  std::vector<std::string> InstallWithLimit(const std::string& dest, rlim_t limit) {
    std::string texts = RunWithFileSizeLimit(
        limit,
        [&] {
          Install(dest);
          std::string out;
          for (const QString& text : prompts.Texts()) out += text.toStdString() + '\0';
          return out;
        },
        false);
    std::vector<std::string> boxes;
    for (std::size_t start = 0, end; (end = texts.find('\0', start)) != std::string::npos;
         start = end + 1)
      boxes.push_back(texts.substr(start, end - start));
    return boxes;
  }
  // A payload of small files but one of 1 MiB, whatever the build's own files weigh.
  void OneBigSlot(int big) {
    payload.clear();
    for (int n = 1; n <= installer::SlotCount; ++n) {
      if (!installer::PayloadSlots[n - 1].hasResource) continue;
      blobs.push_back(std::string(n == big ? 1 << 20 : 1000 + n, static_cast<char>('a' + n)));
      std::string number = std::to_string(n);
      payload.push_back({"A" + number, number + "A",
                         reinterpret_cast<const unsigned char*>(blobs.back().data()),
                         blobs.back().size()});
    }
  }
  std::deque<std::string> blobs;
};

TEST_F(FullDiskTest, BeforeTheUninstallerIsInPlaceEverythingWrittenGoesAgain) {
  OneBigSlot(2);  // the help file fits, the main program does not
  std::string dest = root + "product/";
  std::vector<std::string> boxes = InstallWithLimit(dest, 1 << 19);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Cannot write \"" + dest +
                          "Stillex\": File too large.\nSetup removed what it had written.");
  EXPECT_FALSE(fs::exists(root + "product"));
  EXPECT_FALSE(fs::exists(desktopEntry));
  EXPECT_FALSE(fs::exists(group));
}

TEST_F(FullDiskTest, OverAnEarlierInstallAFailedWriteLeavesThatInstallAsItWas) {
  std::string dest = root + "product/";
  decoys.Plant(root + "outside/keep");
  ASSERT_TRUE(Install(dest));
  WriteFile(dest + "Setup.ini", "[Output]\n");
  std::vector<std::string> earlier = Contents({dest, Desktop(), group});
  OneBigSlot(7);  // everything fits up to the codec library, the uninstaller too
  std::vector<std::string> boxes = InstallWithLimit(dest, 1 << 19);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Cannot write \"" + dest +
                          "LibAV/libavcodec.so.59\": File too large.\nSetup removed what it had "
                          "written; the earlier install is as it was.");
  // Every name, byte, mode and owner as before, and no temporary beside them.
  EXPECT_EQ(Contents({dest, Desktop(), group}), earlier);
  EXPECT_EQ(UninstallFrom(dest),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
  decoys.ExpectIntact();
}

TEST_F(FullDiskTest, ASmallDiskIsMeasuredBeforeAnythingIsWritten) {
  std::string disk = root + "disk";
  fs::create_directories(disk);
  std::string out = RunInChild([&] {
    if (!MountSmallDisk(disk, 4 << 20)) return std::string("no mount");
    Install(disk + "/product");
    std::string texts;
    for (const QString& text : prompts.Texts()) texts += text.toStdString() + "\n";
    return texts + (fs::is_empty(disk) ? "nothing written" : "written");
  });
  if (out == "no mount") GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_NE(out.find("There is not enough free space for Brem Stillex Converter in \"" + disk +
                     "/product\": it needs"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("and 4 MB are free"), std::string::npos) << out;
  EXPECT_NE(out.find("nothing written"), std::string::npos) << out;
}

namespace {

// Every name under the folder, links not followed.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    names.push_back(item.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(SafeTest, BrowsingAsRootWritesNothingInTheUsersHome) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run with the home of another user";
  constexpr uid_t user = 4242;
  std::string own = root + "root's home";  // stands in for root's own home
  fs::create_directories(own);
  std::string config = home + "/.config";
  std::string secret = decoys.Plant(root + "root only/secret");
  std::string rootFolder = root + "root folder";
  decoys.Plant(rootFolder + "/kept");
  unsetenv("XDG_CONFIG_HOME");  // as under sudo -E from a usual session
  ASSERT_EQ(chown(home.c_str(), user, user), 0);
  struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"QtProject.conf links to a file of root's",
       [&] {
         fs::create_directories(config);
         fs::create_symlink(secret, config + "/QtProject.conf");
       }},
      {"the config folder links to a folder of root's",
       [&] { fs::create_directory_symlink(rootFolder, config); }},
      {"no config folder", [] {}},
  };
  KeepToolkitOutOfOtherHomes(own);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(config);
    fs::remove_all(own + "/.config");
    c.plant();
    std::vector<std::string> before = Tree(home);
    auto form = Wizard();
    form->welcomeNext->click();
    form->acceptRadio->click();
    form->licenceNext->click();
    // Chooses root's folder, as a user would, once the dialog is up.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        dialog->setDirectory(QString::fromStdString(own));
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    answer.start(50);
    form->browseButton->click();
    answer.stop();
    EXPECT_EQ(form->folderEdit->text().toStdString(), own);
    EXPECT_EQ(Tree(home), before);
    decoys.ExpectIntact();
    // The dialog kept its history in root's own place.
    EXPECT_NE(ReadFile(own + "/.config/QtProject.conf").find("history"), std::string::npos);
  }
}

TEST_F(SafeTest, WhatStandsInTheDestinationMustBeRootsOrTheUsersAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t other = 4242;
  struct {
    const char* name;  // what stands in an earlier install's folder
    bool folder;
    TOwnerMode owner;
    const char* says;
  } cases[] = {
      {"LibAV", true, {other, other, 0755}, "belongs to another user, who could put programs"},
      {"LibAV", true, {0, 0, 0777}, "can be changed by other users, who could put programs"},
      {"LibAV/libavutil.so.57", false, {other, other, 0644}, "belongs to another user"},
      {"Stillex", false, {0, 0, 0777}, "can be changed by other users, who could change it"},
      {"Setup.ini", false, {other, other, 0644}, "belongs to another user, who could change it"},
      {"Uninstall.txt", false, {other, other, 0644}, "belongs to another user"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = root + "earlier" + std::to_string(i++) + "/";
    fs::create_directories(dest + "LibAV");
    decoys.Plant(dest + "Uninstall.txt", "Tressel Uninstall\r\n");
    // The library another user planted, which a program started by root would load.
    std::string planted = dest + "LibAV/libavutil.so.57";
    decoys.Plant(planted, "planted");
    std::string at = dest + c.name;
    if (!c.folder && !fs::exists(at)) decoys.Plant(at);
    ASSERT_EQ(chown(at.c_str(), c.owner.uid, c.owner.gid), 0);
    ASSERT_EQ(chmod(at.c_str(), c.owner.mode), 0);
    prompts.boxes.clear();
    EXPECT_FALSE(Install(dest));
    std::string named = "\"" + at + "\" " + c.says;
    EXPECT_NE(LastText().indexOf(QString::fromStdString(named)), -1) << LastText().toStdString();
    TOwnerMode after = OwnerMode(at);
    EXPECT_EQ(after.uid, c.owner.uid);
    EXPECT_EQ(after.mode, c.owner.mode);
    ASSERT_EQ(chmod(at.c_str(), c.folder ? 0755 : 0600), 0);  // as the decoys are checked
    ASSERT_EQ(chown(at.c_str(), 0, 0), 0);
    decoys.ExpectIntact();
    EXPECT_FALSE(fs::exists(dest + "Stillex Help.html"));
  }

  // What the uninstaller leaves, the folder with an empty "LibAV", is taken only while that is
  // root's alone; the road looks again as it opens "LibAV".
  std::string left = root + "left/";
  fs::create_directories(left + "LibAV");
  EXPECT_EQ(installer::CheckDestination(left).refusal, "");
  ASSERT_EQ(chown((left + "LibAV").c_str(), other, other), 0);
  EXPECT_NE(installer::CheckDestination(left).refusal.find("belongs to another user"),
            std::string::npos);
  installer::TInstallRoad road(payload, left);
  road.OpenDestination();
  try {
    road.MakeLibAV();
    ADD_FAILURE() << "another user's LibAV was taken";
  } catch (const os::EFileError& error) {
    EXPECT_EQ(error.Error(), EPERM);
    EXPECT_EQ(error.Path(), left + "LibAV");
  }
  road.RollBack();
  EXPECT_TRUE(fs::is_directory(left + "LibAV"));
}

namespace {

// A second user (a uid the system need not list) holding with flock what they can open of the
// paths, as "flock -x -n /opt/brem sleep 600" does, until this ends: a forked child of this
// process (which has one thread here), with none of its descriptors.
class TSecondUserHolds {
 public:
  TSecondUserHolds(uid_t uid, const std::vector<std::string>& paths) {
    int report[2], release[2];
    if (pipe(report) != 0 || pipe(release) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      // Else it would share the locks this process holds.
      if (dup2(release[0], 0) != 0 || dup2(report[1], 1) != 1) _exit(1);
      close_range(3, ~0U, 0);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
      std::string held;
      for (const std::string& path : paths) {
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) held += path + "\n";
      }
      if (write(1, held.data(), held.size()) < 0) _exit(1);
      close(1);
      char until;
      while (read(0, &until, 1) > 0) {
      }
      _exit(0);
    }
    close(report[1]);
    close(release[0]);
    release_ = release[1];
    std::string held;
    char buffer[4096];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
      held.append(buffer, static_cast<std::size_t>(got));
    close(report[0]);
    held_ = os::Lines(held);
  }
  ~TSecondUserHolds() {
    close(release_);
    int status = 0;
    if (child_ > 0) waitpid(child_, &status, 0);
  }
  TSecondUserHolds(const TSecondUserHolds&) = delete;
  TSecondUserHolds& operator=(const TSecondUserHolds&) = delete;
  const std::vector<std::string>& Held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  std::vector<std::string> held_;
};

}  // namespace

// A second user who may read root's install folder, not write it, holds all they can open
// there: root's install and uninstaller go on as if they did not. The lock an install or removal
// takes is on a file of root's alone, which stands only while one works there.
TEST_F(SafeTest, AUserWhoMayOnlyReadTheInstallFolderCannotHoldIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be a second user";
  constexpr uid_t second = 4242;
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);  // readable by all, as /opt
  std::string dest = root + "product/";
  std::string lock = dest + ".Setup.lock";
  ASSERT_TRUE(Install(dest)) << LastText().toStdString();
  EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
  {
    TSecondUserHolds holds(second, {dest, dest + "LibAV", dest + "Uninstall.txt", lock});
    EXPECT_EQ(holds.Held(),
              (std::vector<std::string>{dest, dest + "LibAV", dest + "Uninstall.txt"}));
    std::vector<std::string> before = Contents({dest});
    prompts.boxes.clear();
    EXPECT_TRUE(Install(dest)) << LastText().toStdString();
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{});
    EXPECT_EQ(Contents({dest}), before);  // the same install: names, bytes, modes and owners

    // While an install works there: the lock's file is root's alone, the second user cannot
    // open it, and a second install is told that another is at work.
    installer::TInstallRoad road(payload, dest);
    road.OpenDestination();
    struct stat info {};
    ASSERT_EQ(lstat(lock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    TOwnerMode owner = OwnerMode(lock);
    EXPECT_EQ(owner.uid, 0u);
    EXPECT_EQ(owner.mode, 0600u);
    EXPECT_EQ(TSecondUserHolds(second, {lock}).Held(), std::vector<std::string>{});
    installer::TInstallRoad another(payload, dest);
    try {
      another.OpenDestination();
      ADD_FAILURE() << "a second install took the folder";
    } catch (const os::EFileError& error) {
      EXPECT_EQ(error.Error(), EWOULDBLOCK);
      EXPECT_EQ(std::string(error.what()).rfind("Another install or removal is at work", 0), 0u)
          << error.what();
    }
    road.RollBack();
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    EXPECT_EQ(Contents({dest}), before);

    EXPECT_EQ(UninstallFrom(dest),
              std::vector<QString>{"Stillex was successfully removed from your computer."});
    EXPECT_EQ(FilesUnder(dest), std::vector<std::string>{});
  }

  // What stands at the lock's name in an install: a link is never followed, and an empty file
  // that another could open (and hold) makes way; a file with content is someone's and stays.
  ASSERT_TRUE(Install(dest)) << LastText().toStdString();
  std::string secret = decoys.Plant(root + "root only/secret");
  struct {
    const char* what;
    std::function<void()> plant;
    bool held;  // by the second user, as the install starts
    bool kept;
  } cases[] = {
      {"a link to a file of root's", [&] { fs::create_symlink(secret, lock); }, false, false},
      {"an empty file others may read",
       [&] {
         WriteFile(lock, "");
         chmod(lock.c_str(), 0644);
       },
       true, false},
      {"the second user's empty file",
       [&] {
         WriteFile(lock, "");
         ASSERT_EQ(chown(lock.c_str(), second, second), 0);
         chmod(lock.c_str(), 0600);
       },
       true, false},
      {"a file with content",
       [&] {
         WriteFile(lock, "someone's notes");
         chmod(lock.c_str(), 0600);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    TSecondUserHolds holds(second, {lock});
    EXPECT_EQ(holds.Held().size(), c.held ? 1u : 0u);
    prompts.boxes.clear();
    EXPECT_TRUE(Install(dest)) << LastText().toStdString();
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{});
    if (c.kept) {
      EXPECT_EQ(ReadFile(lock), "someone's notes");
      TOwnerMode kept = OwnerMode(lock);
      EXPECT_EQ(kept.uid, 0u);
      EXPECT_EQ(kept.mode, 0600u);
      fs::remove(lock);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
    decoys.ExpectIntact();
  }
}

TEST_F(SafeTest, ADestinationNothingCanBeWrittenIntoEndsTheInstall) {
  std::string dest = root + "immutable";
  fs::create_directories(dest);
  if (!SetFileFlag(dest, FS_IMMUTABLE_FL, true))
    GTEST_SKIP() << "no immutable folders here (needs root and a file system that has them)";
  // Cleared however the test ends, or the folder could not be removed.
  std::unique_ptr<const std::string, void (*)(const std::string*)> mutableAgain(
      &dest, [](const std::string* folder) { SetFileFlag(*folder, FS_IMMUTABLE_FL, false); });
  auto form = Wizard();
  ASSERT_TRUE(LeaveDestination(*form, dest)) << LastText().toStdString();
  form->tasksNext->click();
  form->installButton->click();
  EXPECT_TRUE(form->Terminated);
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{QString::fromStdString(
                                 "Cannot create folder \"" + dest +
                                 "/LibAV\": Operation not permitted.\nSetup removed what it had "
                                 "written.")});
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_FALSE(fs::exists(desktopEntry));
  EXPECT_FALSE(fs::exists(group));
}

TEST_F(SafeTest, LaunchRunsTheProgramAsTheHomesOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run with the home of another user";
  // A listed user, one in groups besides their own where the system has one.
  uid_t listed = 0;
  gid_t listedGroup = 0;
  std::vector<gid_t> listedGroups;
  setpwent();
  while (passwd* user = getpwent()) {
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    if (user->pw_uid == 0 || getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
      continue;
    groups.resize(static_cast<std::size_t>(count));
    if (listedGroups.empty() || groups.size() > listedGroups.size()) {
      listed = user->pw_uid;
      listedGroup = user->pw_gid;
      listedGroups = groups;
    }
  }
  endpwent();
  ASSERT_FALSE(listedGroups.empty()) << "no user but root is listed here";
  if (listedGroups.size() < 2)
    std::cout << "no listed user here is in a further group: only their own group is checked\n";
  std::vector<gid_t> ours(static_cast<std::size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(ours.size()), ours.data());
  ASSERT_EQ(getpwuid(4242), nullptr) << "uid 4242 is meant to be a user the system does not list";
  struct {
    const char* whose;
    uid_t uid;
    gid_t gid;
    uid_t runs;
    gid_t group;
    std::vector<gid_t> groups;
  } cases[] = {
      {"a user the system does not list", 4242, 4343, 4242, 4343, {4343}},
      {"a listed user with their groups", listed, 4343, listed, listedGroup, listedGroups},
      {"root's own, as today", 0, 0, 0, getegid(), ours},
  };
  TLaunchProbe probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whose);
    ASSERT_EQ(chown(home.c_str(), c.uid, c.gid), 0);
    auto form = std::make_unique<installer::TSetupWizard>(payload);  // its own Launch
    TProbeReport report = probe.Run(form->Launch);
    ASSERT_TRUE(report.ran);
    EXPECT_EQ(report.uids, std::vector<uid_t>(3, c.runs));
    EXPECT_EQ(report.gids, std::vector<gid_t>(3, c.group));
    std::vector<gid_t> groups = report.groups;
    std::vector<gid_t> expected = c.groups;
    std::sort(groups.begin(), groups.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(groups, expected);
    EXPECT_EQ(report.cwd + "/", probe.Folder());
  }

  // The same environment, HOME and all.
  ASSERT_EQ(chown(home.c_str(), 4242, 4343), 0);
  setenv("STILLEX_TEST_MARK", "kept as it is", 1);
  auto form = std::make_unique<installer::TSetupWizard>(payload);
  std::vector<std::string> seen = probe.Run(form->Launch).env;
  std::vector<std::string> expected;
  for (char** variable = environ; *variable; ++variable) expected.push_back(*variable);
  std::sort(seen.begin(), seen.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected);
  unsetenv("STILLEX_TEST_MARK");
}

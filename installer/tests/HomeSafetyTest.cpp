// Root with a HOME that is not its own, as under sudo -E: whose home it is (the owner's, or the
// user's the system's user list gives it to), where the entries go, as whose files, and what a
// program the installer starts is given. Decoys are checked for bytes, owner and mode.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/Toolkit.h"
#include "installer/tests/HomeSafeTest.h"

using namespace home_safety;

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
    // Owned by one of them, it is that owner's.
    EXPECT_EQ(chown(home.c_str(), third, third), 0);
    form = Install(root + "product3");
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    ExpectEntriesAs(home, root + "product3", third, third);
    UninstallFrom(root + "product3");
    fs::remove_all(home + "/.local");
    EXPECT_EQ(chown(home.c_str(), 0, 0), 0);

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

// A HOME not made yet is judged by the folder it would be made in: inside another user's home,
// or in a folder others can change (a sticky one too: they could take its name first), it gets
// nothing, the menu box says why and nothing is made; in a folder of root's alone it is made,
// root's, as any HOME of root's.
TEST_F(HomeSafeTest, AHomeNotMadeYetIsJudgedByTheFolderItWouldBeMadeIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a home to another user";
  uid_t id = FreeId();
  ASSERT_EQ(chown(home.c_str(), id, id), 0);
  std::string anyones = root + "anyone's";
  std::string open = root + "open";
  fs::create_directories(anyones);
  fs::create_directories(open);
  ASSERT_EQ(chmod(anyones.c_str(), 01777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  std::string another = " is another user's, so Setup puts no desktop or menu entries there.";
  std::string changeable =
      " can be changed by other users, who could put a folder of theirs in its place.";
  struct {
    std::string home;
    std::string madeIn;
    std::string says;  // nothing when it gets its entries
  } cases[] = {
      {home + "/nothere", home, another},
      {home + "/not/there", home, another},
      {anyones + "/nothere", anyones, changeable},
      {open + "/not/there", open, changeable},
      {own + "/nothere", own, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    setenv("HOME", c.home.c_str(), 1);
    std::vector<std::string> before = Contents({c.madeIn});
    std::string product = root + "product" + std::to_string(i++);
    prompts.boxes.clear();
    auto form = Install(product);
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    if (c.says.empty()) {
      EXPECT_EQ(prompts.Texts(), std::vector<QString>{});
      std::string group = c.home + "/.local/share/applications/Brem Stillex Converter";
      for (const std::string& made : {c.home, group, group + "/Stillex.desktop"})
        EXPECT_EQ(OwnerOf(made).uid, 0u) << made;
      continue;
    }
    EXPECT_EQ(prompts.Texts(),
              std::vector<QString>{QString::fromStdString(
                  "Error! Can not create Start Menu Folder!\nYour home folder \"" + c.home +
                  "\" is not there yet, and the folder it would be made "
                  "in, \"" +
                  c.madeIn + "\"," + c.says)});
    EXPECT_EQ(Contents({c.madeIn}), before);
    EXPECT_TRUE(form->launchBox->isHidden());
    EXPECT_EQ(ReadLines(product + "/Uninstall.txt").size(), 2u + installer::SlotCount);
  }
  decoys.ExpectIntact();
}

// A HOME whose ".." cannot be followed (through a folder that is missing, through a file, or
// through one the user may not read) names no folder that can be told: it gets no entries and no
// "Launch", and the menu box says why.
TEST_F(HomeSafeTest, AHomeWhoseDotDotCannotBeFollowedGetsNothing) {
  WriteFile(root + "file", "x");
  auto refusal = [](const std::string& spelt) {
    return "Your home folder \"" + spelt +
           "\" cannot be used: the folder its \"..\" leads to cannot be told.";
  };
  for (const std::string& spelt : {root + "missing/../home", root + "file/../home"}) {
    SCOPED_TRACE(spelt);
    setenv("HOME", spelt.c_str(), 1);
    std::vector<std::string> before = Contents({home});
    prompts.boxes.clear();
    auto form = Install(own + "/product");
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{QString::fromStdString(
                                   "Error! Can not create Start Menu Folder!\n" + refusal(spelt))});
    EXPECT_TRUE(form->launchBox->isHidden());
    EXPECT_EQ(Contents({home}), before);
    EXPECT_FALSE(fs::exists(root + "missing"));
    fs::remove_all(own + "/product");
  }
  // Root may read every folder; a user may not read this one.
  if (geteuid() != 0) return;  // no second user to be
  fs::create_directories(root + "closed");
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod((root + "closed").c_str(), 0), 0);
  std::string closed = root + "closed/../home";
  EXPECT_EQ(AsUser(FreeId(),
                   [&] {
                     setenv("HOME", closed.c_str(), 1);
                     os::THomeOwner owner = os::JudgeHome();
                     return owner.kind == os::THomeOwner::TKind::Refused ? owner.reason
                                                                         : "not refused";
                   }),
            refusal(closed));
}

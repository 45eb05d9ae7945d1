// The uninstaller of an install root made with a HOME that is not its own (as under sudo -E),
// and of one a user made: where the list names the entries, whose home they lie in, what it may
// remove there and what it names and keeps, with whose rights. Decoys are checked for bytes,
// owner and mode.
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "installer/tests/HomeSafeTest.h"

using namespace home_safety;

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
    struct {
      const char* what;
      uid_t home;
      uid_t folders;  // the desktop and menu folders and those above them in the home
    } cases[] = {
        {"a home the user owns", id, id},
        {"a home of root's the list gives the user", 0, id},
        // Made by root (under sudo -E, say): the folders are judged as the home, the user's.
        {"a home the user owns, its desktop and menu folders root's", id, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(chown(home.c_str(), c.home, c.home), 0);
      // The user's own entries beside the install's.
      for (const std::string& folder : {home + "/Desktop", applications}) {
        fs::create_directories(folder);
        WriteFile(folder + "/other.desktop", "the user's own");
        EXPECT_EQ(chown(folder.c_str(), c.folders, c.folders), 0);
        EXPECT_EQ(chown((folder + "/other.desktop").c_str(), id, id), 0);
      }
      for (const std::string& made : {home + "/.local", home + "/.local/share"})
        EXPECT_EQ(chown(made.c_str(), c.folders, c.folders), 0);
      std::vector<std::string> before = Contents({home});
      setenv("HOME", home.c_str(), 1);
      std::string product = root + "product" + std::to_string(i++);
      auto form = Install(product);
      EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
      if (c.folders == id) ExpectEntriesAs(home, product, id, id);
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
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    std::string why = ListLocalUsers(root, {{"stillex-second", id, id, home}}, FreeId(id));
    if (!why.empty()) return why;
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
    EXPECT_EQ(boxes,
              std::vector<QString>{QString::fromStdString(
                  "Stillex could not be removed completely:\n\"" + entry +
                  "\": Too many levels of symbolic links.\nWhat is left is listed in \"" + product +
                  "/Uninstall.txt\"; run \"" + product + "/unin00000\" again to remove it.")});
    EXPECT_EQ(ReadLines(product + "/Uninstall.txt"),
              (std::vector<std::string>{"Tressel Uninstall", product + "/unin00000", entry,
                                        product + "/Uninstall.txt"}));
    EXPECT_EQ(Contents({target}), roots);
    EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Brem Stillex Converter"));
    decoys.ExpectIntact();
    return "";
  });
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

// The menu's "Uninstall", run by the user whose HOME root installed with (sudo -E): they may not
// change root's install, so nothing goes, their entries neither (they start the uninstaller
// again), and they are told whose rights it takes. Nothing goes either while root's update holds
// the folder, whose lock's file they cannot open, nor while root's removal holds their own.
TEST_F(HomeSafeTest, AnUninstallerWithoutTheInstallersRightsRemovesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be a second user";
  uid_t id = FreeId();
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);  // every user may look in, as in /opt
  ASSERT_EQ(chown(home.c_str(), id, id), 0);
  std::string product = root + "product/";
  auto form = Install(product);
  EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
  ExpectEntriesAs(home, product, id, id);
  std::string busy = "Another install or removal is at work in \"" + product +
                     "\" now; nothing was removed. Please run the uninstaller again when it has "
                     "finished.\n";
  struct {
    const char* what;
    bool theirs;  // the install made over to the user, as if they had made it
    bool held;    // by root, as its update or removal holds it
    std::string told;
  } cases[] = {
      {"root's install", false, false,
       "You may not change \"" + product +
           "\", so nothing was removed: the uninstaller needs the rights of \"root\", who "
           "installed Stillex there. Please run it as that user.\n"},
      {"root's install while root's update holds it", false, true, busy},
      {"the user's own install while root's removal holds it", true, true, busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.theirs)
      for (const auto& item : fs::recursive_directory_iterator(product))
        ASSERT_EQ(lchown(item.path().c_str(), id, id), 0);
    if (c.theirs) ASSERT_EQ(chown(product.c_str(), id, id), 0);
    os::TFolder holder;
    if (c.held) {
      holder = os::TFolder::Open(product, false);
      ASSERT_TRUE(holder.TryLock(".Setup.lock"));
    }
    std::vector<std::string> before = Contents({home, product});
    EXPECT_EQ(AsUser(id, [&] { return Told(UninstallFrom(product, true)); }), c.told);
    EXPECT_EQ(Contents({home, product}), before);
  }
  EXPECT_EQ(UninstallFrom(product),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
  EXPECT_EQ(FilesUnder(product), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(home + "/Desktop/Brem Stillex Converter.desktop"));
  decoys.ExpectIntact();
}

// Root installs with a user's HOME (sudo -E), then again into the same folder with its own
// (sudo -i): the new list keeps the user's entries, which still stand, so that root's uninstaller
// removes them with its own.
TEST_F(HomeSafeTest, AnUpdateWithAnotherHomeKeepsTheEarlierEntriesListed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    std::string why = ListLocalUsers(root, {{"stillex-second", id, id, home}}, FreeId(id));
    if (!why.empty()) return why;
    GiveHomeTo(id);
    fs::create_directories(own + "/Desktop");
    std::vector<std::string> homeBefore = Contents({home});
    std::string product = root + "product/";
    auto form = Install(product);
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    std::vector<std::string> theirs = ReadLines(product + "Uninstall.txt");
    EXPECT_EQ(theirs.size(), 2u + installer::SlotCount + 5);
    setenv("HOME", own.c_str(), 1);
    form = Install(product);
    EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
    // The slots, root's entries, then the user's, and the list itself last.
    std::vector<std::string> expected(theirs.begin(), theirs.begin() + 1 + installer::SlotCount);
    std::string group = own + "/.local/share/applications/Brem Stillex Converter/";
    for (const std::string& entry :
         {own + "/Desktop/Brem Stillex Converter.desktop", group + "Stillex.desktop",
          group + "Stillex HELP.desktop", group + "Uninstall.desktop",
          group + "Brem Stillex Converter on the Web.desktop"})
      expected.push_back(entry);
    expected.insert(expected.end(), theirs.begin() + 1 + installer::SlotCount, theirs.end());
    EXPECT_EQ(ReadLines(product + "Uninstall.txt"), expected);

    EXPECT_EQ(UninstallFrom(product),
              std::vector<QString>{"Stillex was successfully removed from your computer."});
    EXPECT_EQ(Contents({home}), homeBefore);
    EXPECT_FALSE(fs::exists(own + "/Desktop/Brem Stillex Converter.desktop"));
    EXPECT_FALSE(fs::exists(own + "/.local/share/applications/Brem Stillex Converter"));
    EXPECT_EQ(FilesUnder(product), std::vector<std::string>{});
    decoys.ExpectIntact();
    return "";
  });
}

// An uninstall whose HOME gets no entries (none, empty, relative, or one in a folder others can
// change) has no menu folder to go over, and that is no failure: it removes the install and the
// listed entries where they stand, as the homes they lie in have them, and names with its cause
// what it may not remove.
TEST_F(HomeSafeTest, AnUninstallWhoseHomeGetsNoEntriesStillRemovesTheInstall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    uid_t third = FreeId(FreeId(id));
    std::string homes = root + "homes";
    std::string thirds = homes + "/third";
    fs::create_directories(thirds);
    std::string why = ListLocalUsers(
        root, {{"stillex-second", id, id, home}, {"stillex-third", third, third, thirds}},
        FreeId(id));
    if (!why.empty()) return why;
    GiveHomeTo(id);
    // A folder of root's in one another user can change: it gets no entries.
    std::string theirs = root + "theirs";
    fs::create_directories(theirs + "/roots");
    EXPECT_EQ(chown(theirs.c_str(), id, id), 0);
    fs::create_directories(thirds + "/Desktop");
    EXPECT_EQ(chown(thirds.c_str(), third, third), 0);
    EXPECT_EQ(chown((thirds + "/Desktop").c_str(), third, third), 0);
    std::optional<std::string> unset;
    struct {
      const char* what;
      std::string installHome;
      std::optional<std::string> uninstallHome;
      bool entries;    // the install made them
      bool swappable;  // their home lies in a folder others can change by then
    } cases[] = {
        {"HOME unset", home, unset, true, false},
        {"HOME empty", home, "", true, false},
        {"HOME relative", home, "home", true, false},
        {"HOME in a folder others can change", theirs + "/roots", theirs + "/roots", false, false},
        {"entries in a home others could swap by now", thirds, unset, true, true},
    };
    int i = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> homesBefore = Contents({home, homes});
      setenv("HOME", c.installHome.c_str(), 1);
      std::string product = root + "product" + std::to_string(i++) + "/";
      prompts.boxes.clear();
      auto form = Install(product);
      EXPECT_EQ(form->CurrentPage(), form->finishPage) << LastText().toStdString();
      std::vector<std::string> lines = ReadLines(product + "Uninstall.txt");
      std::vector<std::string> entries(lines.begin() + 1 + installer::SlotCount, lines.end() - 1);
      EXPECT_EQ(entries.size(), c.entries ? 5u : 0u);
      if (c.swappable) EXPECT_EQ(chmod(homes.c_str(), 0777), 0);

      if (c.uninstallHome)
        setenv("HOME", c.uninstallHome->c_str(), 1);
      else
        unsetenv("HOME");
      std::vector<QString> boxes = UninstallFrom(product);
      if (!c.swappable) {
        EXPECT_EQ(boxes,
                  std::vector<QString>{"Stillex was successfully removed from your computer."});
        EXPECT_EQ(FilesUnder(product), std::vector<std::string>{});
        EXPECT_EQ(Contents({home, homes}), homesBefore);
        continue;
      }
      // Named, each with the cause, and kept with the uninstaller and its list.
      std::vector<std::pair<std::string, std::string>> left;
      for (const std::string& entry : entries)
        left.push_back({entry, "The home folder \"" + thirds + "\" lies in \"" + homes +
                                   "\", which other users can change, so it could be put in the "
                                   "place of another folder."});
      EXPECT_EQ(Told(boxes), LeftText(left, product));
      for (const std::string& entry : entries) EXPECT_TRUE(fs::exists(entry)) << entry;
      EXPECT_EQ(FilesUnder(product),
                (std::vector<std::string>{product + "Uninstall.txt", product + "unin00000"}));
      EXPECT_EQ(chmod(homes.c_str(), 0755), 0);
    }
    decoys.ExpectIntact();
    return "";
  });
}

// Root runs the uninstaller of a user's own install, whose list that user edited: the entries
// it names outside every home's desktop and menu folders (in another user's folder or a folder
// of root's that are no home, in a home's other folder) are named and kept, as what was kept
// aside beside them; only the user's own entries go, and another user's file kept aside there
// never takes an entry's name.
TEST_F(HomeSafeTest, ListedEntriesOutsideTheHomesDesktopAndMenuFoldersAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a second user";
  InChild([&]() -> std::string {
    uid_t id = FreeId();
    uid_t third = FreeId(FreeId(id));
    std::string thirds = root + "third";
    std::string why = ListLocalUsers(
        root, {{"stillex-second", id, id, home}, {"stillex-third", third, third, thirds}},
        FreeId(id));
    if (!why.empty()) return why;
    EXPECT_EQ(chmod(root.c_str(), 0755), 0);
    for (const std::string& theirs : {home, home + "/Desktop"})
      EXPECT_EQ(chown(theirs.c_str(), id, id), 0);
    std::string products = root + "theirs";
    fs::create_directories(products);
    EXPECT_EQ(chown(products.c_str(), id, id), 0);
    std::string product = products + "/product/";
    std::string entry = home + "/Desktop/Brem Stillex Converter.desktop";
    EXPECT_EQ(AsUser(id,
                     [&] {
                       setenv("HOME", home.c_str(), 1);
                       auto form = Install(product);
                       return form->CurrentPage() == form->finishPage ? ""
                                                                      : LastText().toStdString();
                     }),
              "");
    if (!fs::exists(entry)) return "the user's install made no desktop entry";
    std::string text = ReadFile(entry);
    // Entries that start the install, in folders that are no home's desktop: the third user's
    // folder outside their home, a folder of root's anyone may write, a folder in their home.
    std::string name = "/Brem Stillex Converter.desktop";
    struct {
      std::string folder;
      uid_t owner;
      std::string cause;
    } elsewhere[] = {
        {root + "desks/third", third,
         "\"" + root + "desks/third\" lies in no home of the system's user list."},
        {root + "shared", 0, "\"" + root + "shared\" lies in no home of the system's user list."},
        {thirds + "/Stuff", third,
         "\"" + thirds + "/Stuff\" is not the desktop folder of the home \"" + thirds +
             "\" it lies in."},
    };
    std::vector<std::string> lines = ReadLines(product + "Uninstall.txt");
    std::vector<std::pair<std::string, std::string>> left;
    std::vector<std::string> watched;
    for (const auto& place : elsewhere) {
      fs::create_directories(place.folder);
      WriteFile(place.folder + name, text);
      EXPECT_EQ(chown(place.folder.c_str(), place.owner, place.owner), 0);
      EXPECT_EQ(chown((place.folder + name).c_str(), place.owner, place.owner), 0);
      lines.insert(lines.end() - 1, place.folder + name);
      left.push_back({place.folder + name, place.cause});
      watched.push_back(place.folder);
    }
    EXPECT_EQ(chmod((root + "shared").c_str(), 01777), 0);
    EXPECT_EQ(chown(thirds.c_str(), third, third), 0);
    // What the user kept aside in root's folder, and what the third user kept aside on the
    // user's desktop (root put it there): neither takes an entry's name.
    std::string keptAside = "/.Brem Stillex Converter.desktop.kept.abc123";
    WriteFile(root + "shared" + keptAside, "the user's");
    EXPECT_EQ(chown((root + "shared" + keptAside).c_str(), id, id), 0);
    WriteFile(home + "/Desktop" + keptAside, "the third user's");
    EXPECT_EQ(chown((home + "/Desktop" + keptAside).c_str(), third, third), 0);
    std::string list;
    for (const std::string& line : lines) list += line + "\r\n";
    WriteFile(product + "Uninstall.txt", list);
    std::vector<std::string> before = Contents(watched);

    setenv("HOME", own.c_str(), 1);
    EXPECT_EQ(Told(UninstallFrom(product)), LeftText(left, product));
    EXPECT_EQ(Contents(watched), before);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(ReadFile(home + "/Desktop" + keptAside), "the third user's");
    EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Brem Stillex Converter"));
    std::vector<std::string> stays{"Tressel Uninstall", product + "unin00000"};
    for (const auto& [path, cause] : left) stays.push_back(path);
    stays.push_back(product + "Uninstall.txt");
    EXPECT_EQ(ReadLines(product + "Uninstall.txt"), stays);
    decoys.ExpectIntact();
    return "";
  });
}

// The no-follow file layer: links planted at a name or on the way never carry a write elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/Files.h"
#include "platform/os/Launch.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

// Fixture giving each test a fresh temporary root (ending in a slash, since paths are joined by
// plain concatenation) with an "outside" folder holding one decoy file and an empty "in" folder;
// tests plant links in "in" that lead to the decoy and then check it is untouched.
class NoFollow : public testing::Test {
 protected:
  void SetUp() override {
    root = os::MakePrivateTempFolder("os-files-");
    ASSERT_FALSE(root.empty());
    fs::create_directories(root + "outside");
    fs::create_directories(root + "in");
    Write(decoy(), "decoy bytes");
    // The mode is fixed here so that ExpectDecoyIntact can catch a chmod that went through a link,
    // whatever the umask gave the write.
    chmod(decoy().c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(root); }
  std::string decoy() const { return root + "outside/decoy"; }
  // Content, mode and the single entry named decoy in "outside" are all checked, so a write, a
  // chmod or a new file made beside the decoy through a link each fail the test.
  void ExpectDecoyIntact() const {
    EXPECT_EQ(Read(decoy()), "decoy bytes");
    struct stat info {};
    ASSERT_EQ(lstat(decoy().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::directory_iterator(root + "outside")->path().filename(), "decoy");
    EXPECT_EQ(std::distance(fs::directory_iterator(root + "outside"), fs::directory_iterator()), 1);
  }
  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string Read(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::string root;
};

}  // namespace

// Each case plants a different kind of entry at "in/name"; WriteFile must leave a new regular file
// of its own there (one link, the asked mode) and never write through what was planted.
TEST_F(NoFollow, WritingReplacesWhateverHoldsTheName) {
  struct {
    const char* what;
    void (*plant)(const std::string& decoy, const std::string& at);
  } cases[] = {
      {"symbolic link",
       [](const std::string& d, const std::string& at) { fs::create_symlink(d, at); }},
      {"hard link",
       [](const std::string& d, const std::string& at) { fs::create_hard_link(d, at); }},
      {"dangling link",
       [](const std::string& d, const std::string& at) { fs::create_symlink(d + ".new", at); }},
      {"plain file", [](const std::string&, const std::string& at) { Write(at, "old"); }},
  };
  os::TFolder folder = os::TFolder::Open(root + "in", false);
  mode_t mask = umask(077);  // the mode is set on the file, whatever the mask
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string at = root + "in/name";
    // Clears the file the previous case left so each plant starts on a free name; fs::remove takes
    // away a link itself, not its target.
    fs::remove(at);
    c.plant(decoy(), at);
    folder.WriteFile("name", "fresh", 0755);
    ExpectDecoyIntact();
    // The dangling link points at decoy.new, so a write that followed it would have created that
    // file.
    EXPECT_FALSE(fs::exists(decoy() + ".new"));
    struct stat info {};
    ASSERT_EQ(lstat(at.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // After the hard-link case this would be 2 if the decoy's own inode had been rewritten in
    // place.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(Read(at), "fresh");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"name"});  // no temporary left
  }
  umask(mask);
}

// "sub" starts as a link to "outside"; MakeSub must not use it and, with made true, leaves a real
// folder in its place, so the write below lands in "in/sub" and not on the decoy.
TEST_F(NoFollow, SubfoldersAndRemovalNeverFollowLinks) {
  os::TFolder folder = os::TFolder::Open(root + "in", false);
  fs::create_directory_symlink(root + "outside", root + "in/sub");
  bool made = false;
  os::TFolder sub = folder.MakeSub("sub", &made);
  EXPECT_TRUE(made);
  sub.WriteFile("decoy", "written", 0644);
  ExpectDecoyIntact();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root + "in/sub")));
  EXPECT_EQ(Read(root + "in/sub/decoy"), "written");
  // On the now real folder made comes back false, so made tells a new folder from one that was
  // already there.
  folder.MakeSub("sub", &made);
  EXPECT_FALSE(made);

  fs::create_symlink(decoy(), root + "in/file-link");
  fs::create_directory_symlink(root + "outside", root + "in/folder-link");
  // Removes the link only; ExpectDecoyIntact below confirms the target stays.
  EXPECT_TRUE(folder.RemoveFile("file-link"));
  EXPECT_FALSE(folder.RemoveFile("sub"));    // never a folder
  EXPECT_FALSE(folder.RemoveFolder("sub"));  // not empty
  // A link to a folder is refused with EFileError instead of opening "outside".
  EXPECT_THROW(folder.OpenSub("folder-link"), os::EFileError);
  std::string text;
  fs::create_symlink(decoy(), root + "in/read-link");
  // ReadFile reports failure as an errno value instead of throwing; a link at the name gives
  // ELOOP.
  EXPECT_EQ(folder.ReadFile("read-link", text, 100), ELOOP);
  // Unlike the non-empty real folder above, a link to a folder is removed as the link itself,
  // which symlink_status then shows is gone.
  EXPECT_TRUE(folder.RemoveFolder("folder-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "in/folder-link")));
  ExpectDecoyIntact();
  Write(root + "in/plain", "x");
  // A name held by a plain file cannot be made a subfolder.
  EXPECT_THROW(folder.MakeSub("plain"), os::EFileError);
}

TEST_F(NoFollow, LinksOnTheWayAreFollowedOnlyWhereOnlyWeCanWrite) {
  // Our own folder: the link is ours, and a relative target with ".." resolves as written.
  fs::create_directories(root + "in/real/deep");
  // The link is placed through "outside/.." only to build its location; it lands at in/mine, and
  // its target "../in/real" is read relative to in/, giving in/real.
  fs::create_directory_symlink("../in/real", root + "outside/../in/mine");
  // "real/deep/.." reaches in/real because deep is a real folder inside it.
  fs::create_directory_symlink("real/deep/..", root + "in/up");
  os::TFolder direct = os::TFolder::Open(root + "in/real", false);
  // SameAs compares the opened folders, so two routes to in/real agree while "in" itself does not.
  EXPECT_TRUE(os::TFolder::Open(root + "in/mine", false).SameAs(direct));
  EXPECT_TRUE(os::TFolder::Open(root + "in/up", false).SameAs(direct));
  EXPECT_FALSE(os::TFolder::Open(root + "in", false).SameAs(direct));

  // A folder anyone can write: a link there may be anyone's, and is refused.
  fs::create_directories(root + "shared");
  // 0777 lets any user write in "shared", the case in which a link found there is refused.
  chmod((root + "shared").c_str(), 0777);
  fs::create_directory_symlink(root + "outside", root + "shared/dest");
  // With and without create the error is the same: ELOOP, the path of the link itself
  // (shared/dest) rather than the requested path, and a message naming a symbolic link.
  for (bool create : {false, true}) {
    try {
      os::TFolder::Open(root + "shared/dest/app", create);
      ADD_FAILURE() << "followed a planted link";
    } catch (const os::EFileError& error) {
      EXPECT_EQ(error.Error(), ELOOP);
      EXPECT_EQ(error.Path(), root + "shared/dest");
      EXPECT_NE(std::string(error.what()).find("symbolic link"), std::string::npos) << error.what();
    }
  }
  ExpectDecoyIntact();

  std::vector<std::string> created;
  // With create, every folder made is reported in created, parent first; Path of the result ends
  // in a slash.
  os::TFolder made = os::TFolder::Open(root + "in/a/b", true, &created);
  EXPECT_EQ(created, (std::vector<std::string>{root + "in/a", root + "in/a/b"}));
  EXPECT_EQ(made.Path(), root + "in/a/b/");
  // Only plain absolute paths are accepted (see PlainAbsolutePaths); relative, "..", doubled
  // slashes and the empty string all throw.
  for (const char* bad : {"relative", "/a/../b", "/a//b", ""})
    EXPECT_THROW(os::TFolder::Open(bad, false), os::EFileError) << bad;
  try {
    // Without create, a missing folder throws with ENOENT.
    os::TFolder::Open(root + "in/missing", false);
    ADD_FAILURE();
  } catch (const os::EFileError& error) {
    EXPECT_EQ(error.Error(), ENOENT);
  }
}

// A path must start with a slash and have no empty, "." or ".." parts; one trailing slash is
// allowed ("/a/b/") but "/a//" is not, and names that merely start with a dot, like ".c", pass.
TEST(Files, PlainAbsolutePaths) {
  for (const char* good : {"/", "/a", "/a/b", "/a/b/", "/a b/.c"})
    EXPECT_TRUE(os::IsPlainAbsolute(good)) << good;
  for (const char* bad : {"", "a", "./a", "/a/./b", "/a/../b", "/..", "/a//b", "//", "/a//"})
    EXPECT_FALSE(os::IsPlainAbsolute(bad)) << bad;
}

TEST_F(NoFollow, FullDiskNamesTheFileAndKeepsTheOldOne) {
  Write(root + "in/big", "old content");
  // FreeBytes accepts a path whose last parts do not exist yet and still reports space on the disk
  // beneath.
  EXPECT_GT(os::FreeBytes(root + "in/not/yet/made"), 0u);
  // The child ignores SIGXFSZ, so writing 100000 bytes under a 4096-byte limit fails with EFBIG
  // instead of killing it; the lambda turns the exception into the string carried back through the
  // pipe.
  std::string message = RunWithFileSizeLimit(4096, [this] {
    try {
      os::TFolder::Open(root + "in", false).WriteFile("big", std::string(100000, 'x'), 0644);
    } catch (const os::EFileError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  });
  // The message names the final file, not any temporary, and "File too large." is the text of
  // EFBIG.
  EXPECT_EQ(message, "Cannot write \"" + root + "in/big\": File too large.");
  EXPECT_EQ(Read(root + "in/big"), "old content");
  // Only big is left in "in", so whatever the failed write used on the way was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(root + "in"), fs::directory_iterator()), 1);
}

// Root making folders in a user's home: each is the user's under its name from the start, and
// what a making cut short left (an empty hidden folder of the pattern, root's or the user's) goes
// when the name is made again; anything else of the pattern stays.
TEST_F(NoFollow, FoldersMadeForAnotherUserClearOnlyTheirOwnLeftovers) {
  // Giving folders to another uid needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders for another user";
  // chown accepts any number, so neither this uid nor 4343 below needs an account.
  constexpr uid_t user = 4242;
  std::string home = root + "in/home/";
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), user, user), 0);
  struct {
    std::string name;
    uid_t owner;
    bool goes;
  } planted[] = {
      {"..local.aaaaaa", 0, true},      // killed before it was given away
      {"..local.bbbbbb", user, true},   // killed before it took its name
      {"..local.cccccc", user, false},  // holds something: not an empty leftover
      {"..local.dddddd", 4343, false},  // a third user's
      {"..local.eeeeee", 0, false},     // a link to a folder
      {"..local.ffffff", 0, false},     // a file
      {".share.gggggg", 0, false},      // another name's, in another folder
  };
  // The link and the file get no lchown and stay root's; every other entry is an empty folder
  // given to its listed owner, cccccc after a file is put in it.
  for (const auto& p : planted) {
    std::string at = home + p.name;
    if (p.name == "..local.eeeeee") {
      fs::create_directory_symlink(root + "outside", at);
    } else if (p.name == "..local.ffffff") {
      Write(at, "file");
    } else {
      fs::create_directory(at);
      if (p.name == "..local.cccccc") Write(at + "/kept", "theirs");
      ASSERT_EQ(lchown(at.c_str(), p.owner, p.owner), 0);
    }
  }
  // The umask can only be read by setting it, so it is set and put back at once; with umaskModes
  // the made folders are expected at 0755 & ~mask, e.g. 0755 under 022.
  mode_t mask = umask(022);
  umask(mask);
  os::TMaking making;
  making.umaskModes = true;
  making.owner = user;
  making.group = user;
  os::TFolder::Open(home + ".local/share", true, nullptr, making);
  for (const std::string& made : {home + ".local", home + ".local/share"}) {
    struct stat info {};
    ASSERT_EQ(lstat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, user) << made;
    EXPECT_EQ(info.st_gid, user) << made;
    EXPECT_EQ(info.st_mode & 07777, 0755 & ~mask) << made;
  }
  for (const auto& p : planted)
    EXPECT_EQ(fs::exists(fs::symlink_status(home + p.name)), !p.goes) << p.name;
  EXPECT_EQ(Read(home + "..local.cccccc/kept"), "theirs");
  // ".local" holds only "share", so making it left nothing else inside.
  EXPECT_EQ(std::distance(fs::directory_iterator(home + ".local"), fs::directory_iterator()), 1);
  ExpectDecoyIntact();
}

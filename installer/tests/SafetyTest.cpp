// The installer and uninstaller on a machine shared with someone hostile: planted links, a
// tampered list, unsafe destinations and a full disk. Files outside the product must come
// through byte for byte.
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>

#include "installer/Destination.h"
#include "installer/InstallRoad.h"
#include "installer/Unit1.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/Unit1.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

// Files that must survive: their bytes and mode, and no new names beside them.
class TDecoys {
 public:
  std::string Plant(const std::string& path, std::string text = "") {
    fs::create_directories(fs::path(path).parent_path());
    if (text.empty()) text = "decoy " + path;
    WriteFile(path, text);
    chmod(path.c_str(), 0600);
    decoys_.push_back({path, text});
    return path;
  }
  void ExpectIntact() const {
    for (const auto& [path, text] : decoys_) {
      EXPECT_EQ(ReadFile(path), text) << path;
      struct stat info {};
      ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
      EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
      for (const auto& item : fs::directory_iterator(fs::path(path).parent_path())) {
        bool known = false;
        for (const auto& decoy : decoys_) known = known || item.path() == decoy.first;
        EXPECT_TRUE(known || item.is_directory()) << "new beside the decoys: " << item.path();
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> decoys_;
};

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
  std::unique_ptr<installer::TForm1> Wizard() {
    auto form = std::make_unique<installer::TForm1>(payload);
    form->Prompt = prompts.Prompt();
    form->IsAdministrator = [] { return false; };
    form->Launch = [](const std::string&) { return true; };
    return form;
  }
  // Leaves the destination page with the text; true when the page let it go.
  bool LeaveDestination(installer::TForm1& form, const std::string& text) {
    form.Button1->click();
    form.RadioButton1->click();
    form.Button13->click();
    form.Edit1->setText(QString::fromStdString(text));
    form.Button3->click();
    return form.CurrentPage() == form.Panel3;
  }
  // A whole install; true when it reached the finish page.
  bool Install(const std::string& text) {
    auto form = Wizard();
    if (!LeaveDestination(*form, text)) return false;
    form->Button7->click();
    form->Button9->click();
    return form->CurrentPage() == form->Panel6;
  }
  // The uninstaller started from the folder; the boxes it showed.
  std::vector<QString> Uninstall(const std::string& folder) {
    TPromptLog log;
    uninstaller::TForm1 form;
    form.Prompt = log.Prompt();
    form.ProcessNames = [] { return std::vector<std::string>{}; };
    form.FormCreate(os::IncludeTrailingPathDelimiter(folder) + "unin00000");
    form.Timer1Timer();
    return log.Texts();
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
  } cases[] = {{"dest/Uninstall.txt", false},
               {"dest/Stillex", false},
               {"dest/unin00000", false},
               {"dest/LibAV", true},
               {"dest/LibAV/libavcodec.so.59", false},
               {"desktop/Brem Stillex Converter.desktop", false},
               {"desktop/Brem Stillex Converter", false},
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
    if (c.folder) {
      // The folder a link leads to holds names the installer would write there.
      decoys.Plant(outside + "libavcodec.so.59");
      decoys.Plant(outside + "Stillex.desktop");
      fs::create_directory_symlink(outside, at);
    } else {
      fs::create_symlink(decoys.Plant(outside + "target"), at);
    }

    ASSERT_TRUE(Install(dest)) << LastText().toStdString();
    decoys.ExpectIntact();
    // Replaced, or renamed away (the desktop entry saved without its extension first).
    EXPECT_TRUE(IsPlain(at, c.folder) || !fs::exists(fs::symlink_status(at))) << at;
    std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
    EXPECT_EQ(lines.size(), 16u);
    EXPECT_TRUE(IsPlain(dest + "LibAV/libavcodec.so.59", false));
    EXPECT_TRUE(IsPlain(group + "Stillex.desktop", false));

    // The uninstall that follows removes the product and leaves the decoys.
    Uninstall(dest);
    for (std::size_t line = 1; line < lines.size(); ++line)
      EXPECT_FALSE(fs::exists(fs::symlink_status(lines[line]))) << lines[line];
    decoys.ExpectIntact();
  }
}

TEST_F(SafeTest, AFolderOnTheWayThatOthersCouldHaveLinkedIsRefused) {
  // A folder anyone can write, as a shared machine has: a link there may be anyone's.
  std::string shared = root + "shared/";
  fs::create_directories(shared);
  chmod(shared.c_str(), 0777);
  std::string outside = root + "outside/";
  decoys.Plant(outside + "Stillex");
  fs::create_directory_symlink(outside, shared + "link");

  auto form = Wizard();
  EXPECT_FALSE(LeaveDestination(*form, shared + "link/Brem Stillex Converter"));
  EXPECT_EQ(prompts.boxes.back().caption, "Tip");
  EXPECT_NE(LastText().indexOf("\"" + QString::fromStdString(shared) + "link\" is a symbolic link"),
            -1)
      << LastText().toStdString();
  EXPECT_EQ(form->CurrentPage(), form->Panel2);

  // Swapped for a link between the page and Install: refused then too.
  fs::create_directories(shared + "real");
  ASSERT_TRUE(LeaveDestination(*(form = Wizard()), shared + "real/app"));
  form->Button7->click();
  fs::rename(shared + "real", shared + "moved");
  fs::create_directory_symlink(outside, shared + "real");
  form->Button9->click();
  EXPECT_EQ(form->CurrentPage(), form->Panel2);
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
  Uninstall(root + "real/app");
  EXPECT_FALSE(fs::exists(root + "real/app/Stillex"));
  EXPECT_FALSE(fs::exists(root + "real/app/Uninstall.txt"));
}

TEST_F(SafeTest, UnsafeDestinationsAreRefusedOnLeavingThePage) {
  std::string foreign = root + "foreign";
  decoys.Plant(foreign + "/report.odt");
  std::string cwd = fs::current_path();
  fs::create_directories(root + "cwd");
  fs::current_path(root + "cwd");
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    prompts.boxes.clear();
    auto form = Wizard();
    EXPECT_FALSE(LeaveDestination(*form, c.text));
    EXPECT_EQ(form->CurrentPage(), form->Panel2);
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
  EXPECT_EQ(form->Edit1->text().toStdString(), home + "/stx");
  ASSERT_TRUE(Install("~/stx"));
  std::vector<std::string> lines = ReadLines(home + "/stx/Uninstall.txt");
  ASSERT_EQ(lines.size(), 16u);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(os::IsPlainAbsolute(lines[i])) << lines[i];
  EXPECT_EQ(lines[2], home + "/stx/Stillex");
  // An earlier install is welcome again, with the user's own file beside it.
  decoys.Plant(home + "/stx/my notes.txt");
  ASSERT_TRUE(Install(home + "/stx/")) << LastText().toStdString();
  EXPECT_EQ(Uninstall(home + "/stx"),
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

  Uninstall(dest);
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
  Uninstall(dest);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Programs() + "Brem Stillex Converter")));
  EXPECT_FALSE(fs::exists(dest + "Stillex"));
  decoys.ExpectIntact();
}

TEST_F(SafeTest, AListInTheHomeFolderIsRefused) {
  decoys.Plant(home + "/Stillex");
  decoys.Plant(home + "/Uninstall.txt",
               installer::ListText({"Tressel Uninstall", home + "/Stillex",
                                    home + "/.ssh/authorized_keys", home + "/Uninstall.txt"}));
  std::vector<QString> texts = Uninstall(home);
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
  for (QLabel* label : form->Panel2->findChildren<QLabel*>())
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
  form->Button7->click();
  form->Button9->click();
  EXPECT_EQ(asked, std::vector<std::string>{dest});
  EXPECT_EQ(form->CurrentPage(), form->Panel2);
  EXPECT_NE(LastText().indexOf("not enough free space"), -1) << LastText().toStdString();
  EXPECT_NE(LastText().indexOf("and 5 MB are free"), -1) << LastText().toStdString();
  EXPECT_FALSE(fs::exists(root + "small"));
}

// A disk that fills up while installing, made by a file-size limit on a child process.
class FullDiskTest : public SafeTest {
 protected:
  // Installs in a child whose files may not grow past the limit; the boxes it showed. The test
  // process has one thread here (offscreen Qt starts none), so the fork is safe.
  std::vector<std::string> InstallWithLimit(const std::string& dest, rlim_t limit) {
    std::string texts = RunWithFileSizeLimit(limit, [&] {
      Install(dest);
      std::string out;
      for (const QString& text : prompts.Texts()) out += text.toStdString() + '\0';
      return out;
    });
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

TEST_F(FullDiskTest, AfterItTheListNamesEverythingAndNothingIsPartial) {
  OneBigSlot(7);  // everything fits up to the codec library
  std::string dest = root + "product/";
  decoys.Plant(root + "outside/keep");
  std::vector<std::string> boxes = InstallWithLimit(dest, 1 << 19);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Cannot write \"" + dest +
                          "LibAV/libavcodec.so.59\": File too large.\nWhat Setup wrote so far is "
                          "listed in \"" +
                          dest + "Uninstall.txt\"; run \"" + dest + "unin00000\" to remove it.");
  EXPECT_FALSE(fs::exists(dest + "LibAV/libavcodec.so.59"));
  EXPECT_EQ(ReadFile(dest + "LibAV/libavutil.so.57"), blobs[3]);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dest + "LibAV"))
    names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"libavutil.so.57", "libswresample.so.4"}));
  EXPECT_FALSE(fs::exists(desktopEntry));
  EXPECT_FALSE(fs::exists(group));
  std::string list = ReadFile(dest + "Uninstall.txt");
  EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  EXPECT_EQ(ReadLines(dest + "Uninstall.txt").size(), 1u + installer::SlotCount + 1u);

  EXPECT_EQ(Uninstall(dest),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
  for (const auto& item : fs::recursive_directory_iterator(dest))
    EXPECT_TRUE(item.is_directory()) << item.path();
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

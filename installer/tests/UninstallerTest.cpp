/*
 * Tests the uninstaller window against real installs, made by clicking through the setup wizard
 * into a private home. Each window gets injected prompt, process list and launch hooks, so boxes
 * are recorded, running programs can be faked and hand-over launches are captured rather than run.
 * A test calls SetStartState with the path the uninstaller would run from, then RunRemoval to fire
 * the timed removal, and checks which listed and unlisted names remain and which boxes appeared.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <functional>
#include <utility>

#include "installer/SetupWizard.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/Removal.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/tests/SmallDisk.h"

namespace fs = std::filesystem;

namespace {

class UninstallTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Inside root, so installs and removals stay within the temporary home.
    dest = root + "product/";
  }
  // A real install through the wizard; returns its list.
  std::vector<std::string> Install() {
    installer::TSetupWizard setup(installer::EmbeddedResources());
    TPromptLog log;
    setup.Prompt = log.Prompt();
    // Pages are clicked in the wizard's order; the install runs within the last click, since the
    // next line already expects the finish page.
    setup.welcomeNext->click();
    setup.acceptRadio->click();
    setup.licenceNext->click();
    setup.folderEdit->setText(QString::fromStdString(dest));
    setup.destinationNext->click();
    setup.tasksNext->click();
    setup.installButton->click();
    EXPECT_EQ(setup.CurrentPage(), setup.finishPage);
    // The first line is the list's marker, which is why tests check listed paths from index 1.
    return ReadLines(dest + "Uninstall.txt");
  }
  std::unique_ptr<uninstaller::TUninstallWindow> Uninstaller() {
    // Prompts answer with prompts.answer, ProcessNames returns processes as they stand at call
    // time, and Launch only records the path and reports success.
    auto form = std::make_unique<uninstaller::TUninstallWindow>();
    form->Prompt = prompts.Prompt();
    form->ProcessNames = [this] { return processes; };
    form->Launch = [this](const std::string& path) {
      launched.push_back(path);
      return true;
    };
    return form;
  }

  std::string dest;
  TPromptLog prompts;
  // Neither name is the product's, so the running check passes until a test adds "Stillex".
  std::vector<std::string> processes{"bash", "installer_tests"};
  std::vector<std::string> launched;
};

}  // namespace

TEST_F(UninstallTest, RemovesEverythingListedAndNothingElse) {
  std::vector<std::string> lines = Install();
  // A full install lists 16 lines: the marker and 15 paths.
  ASSERT_EQ(lines.size(), 16u);
  WriteFile(dest + "Setup.ini", "[Output]\n");  // the main program made its settings
  // Unlisted files in the folder and on the desktop must survive the removal.
  WriteFile(dest + "mine.txt", "the user's");
  WriteFile(Desktop() + "/other.desktop", "x");

  auto form = Uninstaller();
  form->SetStartState(dest + "unin00000");
  ASSERT_FALSE(form->Terminated);
  // Starting under the name unin00000 asks no question.
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_EQ(form->fileNames.size(), 16);
  RunRemoval(*form);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_FALSE(fs::exists(fs::symlink_status(lines[i]))) << lines[i];
  EXPECT_FALSE(fs::exists(Programs() + "Brem Stillex Converter"));
  EXPECT_TRUE(fs::is_directory(dest + "LibAV"));
  EXPECT_TRUE(fs::exists(dest + "mine.txt"));
  EXPECT_TRUE(fs::exists(Desktop() + "/other.desktop"));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].caption, "Tip");
  EXPECT_EQ(prompts.boxes[0].text, "Stillex was successfully removed from your computer.");
  // Progress counts the 15 listed paths, not the marker, and ends full.
  EXPECT_EQ(form->progressBar->maximum(), 15);
  EXPECT_EQ(form->progressBar->value(), 15);
}

TEST_F(UninstallTest, RefusesABadList) {
  fs::create_directories(dest);
  WriteFile(dest + "keep", "x");
  struct {
    const char* list;
  } cases[] = {{nullptr}, {"tressel uninstall\n"}, {"Tressel Uninstall \n"}, {""}};
  for (const auto& c : cases) {
    fs::remove(dest + "Uninstall.txt");
    if (c.list) WriteFile(dest + "Uninstall.txt", std::string(c.list) + dest + "keep\n");
    prompts.boxes.clear();
    auto form = Uninstaller();
    form->SetStartState(dest + "unin00000");
    EXPECT_TRUE(form->Terminated);
    EXPECT_TRUE(form->AbortRemoval);
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{"Uninstall error!"});
    // For an ended window RunRemoval returns at once, and keep must still exist.
    RunRemoval(*form);
    EXPECT_TRUE(fs::exists(dest + "keep"));
  }
}

// A FIFO, a link to a valid list and a 64 MB file must each be refused without being read, with
// the path quoted in the box.
TEST_F(UninstallTest, AListThatIsNoPlainFileIsRefusedWithoutWaiting) {
  fs::create_directories(dest);
  WriteFile(dest + "keep", "x");
  std::string list = "Tressel Uninstall\r\n" + dest + "keep\r\n";
  std::string elsewhere = root + "elsewhere.txt";
  WriteFile(elsewhere, list);
  std::string path = dest + "Uninstall.txt";
  struct {
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {[&] { mkfifo(path.c_str(), 0644); }, "is not a regular file."},
      {[&] { fs::create_symlink(elsewhere, path); }, "is a symbolic link; it is not followed."},
      {[&] {
         WriteFile(path, list);
         // 64 << 20 bytes is 64 MB, far over the 1 MB bound; the extension is zeros after a valid
         // list, so only the size can cause the refusal.
         fs::resize_file(path, std::uintmax_t{64} << 20);
       },
       "is larger than 1 MB; no uninstall list is that large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    fs::remove(path);
    c.make();
    // In a child that a hang cannot hold up for long.
    std::string out = RunInChild([&] {
      // Opening a FIFO with no writer can block; after 20 seconds SIGALRM ends the child, and its
      // output then fails the comparison.
      alarm(20);
      auto form = Uninstaller();
      form->SetStartState(dest + "unin00000");
      std::string texts = form->Terminated && form->AbortRemoval ? "ended\n" : "";
      for (const QString& text : prompts.Texts()) texts += text.toStdString();
      return texts;
    });
    // The word "ended", then the box texts joined: the error heading, the quoted path and the
    // case's reason.
    EXPECT_EQ(out, "ended\nUninstall error!\n\"" + path + "\" " + c.says);
    EXPECT_EQ(ReadFile(dest + "keep"), "x");
  }
}

// The first box hides and shows the window again while the removal runs; a second show must not
// restart the start timer, so after waiting longer than the one-second start delay there is still
// one success box.
TEST_F(UninstallTest, TheRemovalRunsOnceThoughTheWindowShowsAgain) {
  Install();
  auto form = Uninstaller();
  form->SetStartState(dest + "unin00000");
  // Minimised and restored while the removal runs, the window shows again.
  TPrompt record = prompts.Prompt();
  bool restored = false;
  form->Prompt = [&](QWidget* owner, const TTipRequest& request) {
    // exchange returns the old value and sets true, so only the first box hides and shows.
    if (!std::exchange(restored, true)) {
      form->hide();
      form->show();
    }
    return record(owner, request);
  };
  RunRemoval(*form);
  EXPECT_FALSE(form->startTimer->isActive());
  QTest::qWait(1500);
  EXPECT_EQ(prompts.Texts(),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
}

TEST_F(UninstallTest, OnlyTheProductsOwnNamesGo) {
  fs::create_directories(dest + "LibAV");
  fs::create_directories(root + "elsewhere");
  WriteFile(root + "elsewhere/precious", "x");
  WriteFile(root + "elsewhere/Stillex", "x");
  fs::create_directories(dest + "empty");
  WriteFile(dest + "gone", "x");
  WriteFile(dest + "Stillex", "x");
  // unin00000 is a link to a file outside; removing it must take the link, not precious.
  fs::create_symlink(root + "elsewhere/precious", dest + "unin00000");
  fs::create_symlink(root + "elsewhere", dest + "door");
  // The list mixes a name outside the install, one escaping by "..", one through the linked folder
  // door, a relative name and a "./" form with plain product names; only Stillex, the unin00000
  // link and the list are expected to go.
  WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\r\n" + root + "elsewhere/precious\r\n" +
                                        dest + "../elsewhere/precious\r\n" + dest +
                                        "door/Stillex\r\n" + dest + "empty\r\n" + dest +
                                        "gone\r\n" + dest + "LibAV\r\n" + dest + "./Stillex\r\n" +
                                        "relative/precious\r\n" + dest + "Stillex\r\n" + dest +
                                        "unin00000\r\n" + dest + "Uninstall.txt\r\n");
  auto form = Uninstaller();
  form->SetStartState(dest + "unin00000");
  RunRemoval(*form);
  EXPECT_EQ(ReadFile(root + "elsewhere/precious"), "x");
  EXPECT_EQ(ReadFile(root + "elsewhere/Stillex"), "x");
  // Names the installer never writes stay, though listed and inside the install.
  EXPECT_TRUE(fs::exists(dest + "empty"));
  EXPECT_TRUE(fs::exists(dest + "gone"));
  EXPECT_TRUE(fs::exists(dest + "LibAV"));
  EXPECT_FALSE(fs::exists(dest + "Stillex"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "unin00000")));  // the link itself
  EXPECT_FALSE(fs::exists(dest + "Uninstall.txt"));
}

TEST_F(UninstallTest, UnderTheNameUninstallItAsksThenHandsOver) {
  std::vector<std::string> lines = Install();
  fs::copy_file(dest + "unin00000", dest + "Uninstall");

  // Answering No to the question ends the window and removes nothing.
  prompts.answer = QMessageBox::No;
  auto declined = Uninstaller();
  declined->SetStartState(dest + "Uninstall");
  EXPECT_TRUE(declined->Terminated);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].text,
            "Are you sure you want to completely remove Stillex Converter and all of it's "
            "components?");
  EXPECT_EQ(prompts.boxes[0].icon, QMessageBox::Question);

  prompts = {};
  // With a process named Stillex the window still starts and reports the running program, but
  // keeps the files and launches nothing.
  processes.push_back("Stillex");
  auto running = Uninstaller();
  running->SetStartState(dest + "Uninstall");
  EXPECT_FALSE(running->Terminated);
  EXPECT_TRUE(running->ProgramRunning);
  RunRemoval(*running);
  EXPECT_EQ(prompts.boxes.back().text,
            QStringLiteral("Stillex Converter Runing\uFF0CCan't Uninstall!"));
  EXPECT_TRUE(fs::exists(dest + "Stillex"));
  EXPECT_TRUE(launched.empty());

  // With nothing running, starting as Uninstall copies the program to BremUtemp in the temporary
  // folder, makes it executable, launches it through the hook and ends.
  processes.pop_back();
  prompts = {};
  std::string tmp = root + "tmp/";
  fs::create_directories(tmp);
  auto handing = Uninstaller();
  handing->TempFolderPath = [tmp] { return tmp; };
  handing->SetStartState(dest + "Uninstall");
  EXPECT_TRUE(handing->Terminated);
  ASSERT_EQ(launched, std::vector<std::string>{tmp + "BremUtemp"});
  EXPECT_EQ(ReadFile(tmp + "BremUtemp"), ReadFile(dest + "Uninstall"));
  EXPECT_EQ(access((tmp + "BremUtemp").c_str(), X_OK), 0);

  // The copy in the temporary folder does the removal.
  prompts = {};
  // Started from the copy, the removal runs and every listed path goes.
  auto copy = Uninstaller();
  copy->SetStartState(tmp + "BremUtemp");
  ASSERT_FALSE(copy->Terminated);
  RunRemoval(*copy);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(fs::exists(lines[i])) << lines[i];
  // Neither the extra Uninstall copy nor BremUtemp is listed, so both stay.
  EXPECT_TRUE(fs::exists(dest + "Uninstall"));  // not listed
  EXPECT_TRUE(fs::exists(tmp + "BremUtemp"));
  EXPECT_EQ(prompts.Texts(),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
}

TEST_F(UninstallTest, ACopiedListThatDiffersFromTheInstalledOneRemovesNothingThere) {
  std::vector<std::string> lines = Install();
  std::string tmp = root + "tmp/";
  fs::create_directories(tmp);
  // The list beside the copy adds one line to the installed list, and nothing in the install may
  // then be removed.
  WriteFile(tmp + "Uninstall.txt", ReadFile(dest + "Uninstall.txt") + dest + "extra\n");
  auto copy = Uninstaller();
  copy->SetStartState(tmp + "BremUtemp");
  RunRemoval(*copy);
  EXPECT_TRUE(fs::exists(dest + "Stillex"));
  EXPECT_TRUE(fs::exists(dest + "Uninstall.txt"));
}

TEST_F(UninstallTest, MarkerAloneLeavesEverything) {
  fs::create_directories(dest);
  // A list with only its marker names no paths; the expected box is "Property value out of range"
  // and the list stays.
  WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\n");
  auto form = Uninstaller();
  form->SetStartState(dest + "unin00000");
  RunRemoval(*form);
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{"Property value out of range"});
  EXPECT_TRUE(fs::exists(dest + "Uninstall.txt"));
}

#include <unistd.h>

#include <filesystem>

#include "installer/Unit1.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/Removal.h"
#include "installer/uninstaller/Unit1.h"

namespace fs = std::filesystem;

namespace {

class UninstallTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    dest = root + "product/";
  }
  // A real install through the wizard; returns its list.
  std::vector<std::string> Install() {
    installer::TForm1 setup(installer::EmbeddedResources());
    TPromptLog log;
    setup.Prompt = log.Prompt();
    setup.Button1->click();
    setup.RadioButton1->click();
    setup.Button13->click();
    setup.Edit1->setText(QString::fromStdString(dest));
    setup.Button3->click();
    setup.Button7->click();
    setup.Button9->click();
    EXPECT_EQ(setup.CurrentPage(), setup.Panel6);
    return ReadLines(dest + "Uninstall.txt");
  }
  std::unique_ptr<uninstaller::TForm1> Uninstaller() {
    auto form = std::make_unique<uninstaller::TForm1>();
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
  std::vector<std::string> processes{"bash", "installer_tests"};
  std::vector<std::string> launched;
};

}  // namespace

TEST_F(UninstallTest, RemovesEverythingListedAndNothingElse) {
  std::vector<std::string> lines = Install();
  ASSERT_EQ(lines.size(), 16u);
  WriteFile(dest + "Setup.ini", "[Output]\n");  // the main program made its settings
  WriteFile(dest + "mine.txt", "the user's");
  WriteFile(Desktop() + "/other.desktop", "x");

  auto form = Uninstaller();
  form->FormCreate(dest + "unin00000");
  ASSERT_FALSE(form->Terminated);
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_EQ(form->ListBox1.size(), 16);
  form->Timer1Timer();
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_FALSE(fs::exists(fs::symlink_status(lines[i]))) << lines[i];
  EXPECT_FALSE(fs::exists(Programs() + "Brem Stillex Converter"));
  EXPECT_TRUE(fs::is_directory(dest + "LibAV"));
  EXPECT_TRUE(fs::exists(dest + "mine.txt"));
  EXPECT_TRUE(fs::exists(Desktop() + "/other.desktop"));
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].caption, "Tip");
  EXPECT_EQ(prompts.boxes[0].text, "Stillex was successfully removed from your computer.");
  EXPECT_EQ(form->ProgressBar1->maximum(), 15);
  EXPECT_EQ(form->ProgressBar1->value(), 15);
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
    form->FormCreate(dest + "unin00000");
    EXPECT_TRUE(form->Terminated);
    EXPECT_TRUE(form->AbortRemoval);
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{"Uninstall error!"});
    form->Timer1Timer();
    EXPECT_TRUE(fs::exists(dest + "keep"));
  }
}

TEST_F(UninstallTest, OnlyTheProductsOwnNamesGo) {
  fs::create_directories(dest + "LibAV");
  fs::create_directories(root + "elsewhere");
  WriteFile(root + "elsewhere/precious", "x");
  WriteFile(root + "elsewhere/Stillex", "x");
  fs::create_directories(dest + "empty");
  WriteFile(dest + "gone", "x");
  WriteFile(dest + "Stillex", "x");
  fs::create_symlink(root + "elsewhere/precious", dest + "unin00000");
  fs::create_symlink(root + "elsewhere", dest + "door");
  WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\r\n" + root + "elsewhere/precious\r\n" +
                                        dest + "../elsewhere/precious\r\n" + dest +
                                        "door/Stillex\r\n" + dest + "empty\r\n" + dest +
                                        "gone\r\n" + dest + "LibAV\r\n" + dest + "./Stillex\r\n" +
                                        "relative/precious\r\n" + dest + "Stillex\r\n" + dest +
                                        "unin00000\r\n" + dest + "Uninstall.txt\r\n");
  auto form = Uninstaller();
  form->FormCreate(dest + "unin00000");
  form->Timer1Timer();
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

  prompts.answer = QMessageBox::No;
  auto declined = Uninstaller();
  declined->FormCreate(dest + "Uninstall");
  EXPECT_TRUE(declined->Terminated);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].text,
            "Are you sure you want to completely remove Stillex Converter and all of it's "
            "components?");
  EXPECT_EQ(prompts.boxes[0].icon, QMessageBox::Question);

  prompts = {};
  processes.push_back("Stillex");
  auto running = Uninstaller();
  running->FormCreate(dest + "Uninstall");
  EXPECT_FALSE(running->Terminated);
  EXPECT_TRUE(running->ProgramRunning);
  running->Timer1Timer();
  EXPECT_EQ(prompts.boxes.back().text,
            QStringLiteral("Stillex Converter Runing\uFF0CCan't Uninstall!"));
  EXPECT_TRUE(fs::exists(dest + "Stillex"));
  EXPECT_TRUE(launched.empty());

  processes.pop_back();
  prompts = {};
  std::string tmp = root + "tmp/";
  fs::create_directories(tmp);
  auto handing = Uninstaller();
  handing->TempFolderPath = [tmp] { return tmp; };
  handing->FormCreate(dest + "Uninstall");
  EXPECT_TRUE(handing->Terminated);
  ASSERT_EQ(launched, std::vector<std::string>{tmp + "BremUtemp"});
  EXPECT_EQ(ReadFile(tmp + "BremUtemp"), ReadFile(dest + "Uninstall"));
  EXPECT_EQ(access((tmp + "BremUtemp").c_str(), X_OK), 0);

  // The copy in the temporary folder does the removal.
  prompts = {};
  auto copy = Uninstaller();
  copy->FormCreate(tmp + "BremUtemp");
  ASSERT_FALSE(copy->Terminated);
  copy->Timer1Timer();
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(fs::exists(lines[i])) << lines[i];
  EXPECT_TRUE(fs::exists(dest + "Uninstall"));  // not listed
  EXPECT_TRUE(fs::exists(tmp + "BremUtemp"));
  EXPECT_EQ(prompts.Texts(),
            std::vector<QString>{"Stillex was successfully removed from your computer."});
}

TEST_F(UninstallTest, ACopiedListThatDiffersFromTheInstalledOneRemovesNothingThere) {
  std::vector<std::string> lines = Install();
  std::string tmp = root + "tmp/";
  fs::create_directories(tmp);
  WriteFile(tmp + "Uninstall.txt", ReadFile(dest + "Uninstall.txt") + dest + "extra\n");
  auto copy = Uninstaller();
  copy->FormCreate(tmp + "BremUtemp");
  copy->Timer1Timer();
  EXPECT_TRUE(fs::exists(dest + "Stillex"));
  EXPECT_TRUE(fs::exists(dest + "Uninstall.txt"));
}

TEST_F(UninstallTest, MarkerAloneLeavesEverything) {
  fs::create_directories(dest);
  WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\n");
  auto form = Uninstaller();
  form->FormCreate(dest + "unin00000");
  form->Timer1Timer();
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{"Property value out of range"});
  EXPECT_TRUE(fs::exists(dest + "Uninstall.txt"));
}

/*
 * Drives the setup wizard page by page by clicking its buttons, and checks what an install leaves
 * on disk. Its prompt, administrator check and launcher are swapped for doubles, so boxes are
 * recorded and answered and nothing is started. WizardTest builds a fresh, shown wizard over the
 * embedded resources in a home prepared by HomeTest, and WalkToReady takes it from the welcome
 * page to the ready page. The install tests compare each carried slot with its build source byte
 * for byte, read the uninstall list line by line and check its CRLF endings, and validate the
 * desktop entries with desktop-file-validate. The Payload tests check that the embedded resources
 * hold exactly the carried slots, and the Tip test checks that a box shows markup-like text as
 * plain characters.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "installer/InstallTable.h"
#include "installer/Payload.h"
#include "installer/SetupWizard.h"
#include "installer/Tip.h"
#include "installer/tests/SetupTest.h"
#include "platform/os/Launch.h"

using installer::TSetupWizard;

namespace {

// Compared character for character with the recorded box text, so the fullwidth comma (U+FF0C) and
// both line breaks must stay as they are.
const QString ExitQuestion = QStringLiteral(
    "Exit Setup is not complete\uFF0CIf you exit now, the program will not be installed.\nYou may "
    "run setup again another time to complete the installed.\nExit Setup?");

// Each test gets its own wizard and its own record of boxes and launches, so no state passes from
// one test to the next.
class WizardTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    form = std::make_unique<TSetupWizard>(installer::EmbeddedResources());
    // Boxes go to prompts instead of the screen: each is logged with its caption, text and
    // buttons, and answered with prompts.answer.
    form->Prompt = prompts.Prompt();
    // Reads the member at each call rather than copying it, so the default folder follows whatever
    // administrator holds when the destination page is reached.
    form->IsAdministrator = [this] { return administrator; };
    // Records the path and reports success, so finish-page tests can check what would have been
    // started without running it.
    form->Launch = [this](const std::string& path) {
      launched.push_back(path);
      return true;
    };
    // Shown because a child widget's isVisible is false while its window is hidden, and the page
    // and label visibility checks would then pass or fail regardless of the wizard.
    form->show();
  }
  void TearDown() override {
    // The wizard goes first, before the base fixture tears down its home.
    form.reset();
    HomeTest::TearDown();
  }
  // From the welcome page to the ready page, installing into the folder.
  void WalkToReady(const std::string& folder, bool desktopIcon = true) {
    form->welcomeNext->click();
    // The licence page's Next stays disabled until the agreement is accepted, so this click must
    // come before licenceNext.
    form->acceptRadio->click();
    form->licenceNext->click();
    form->folderEdit->setText(QString::fromStdString(folder));
    form->destinationNext->click();
    // Set explicitly because the ready page and the uninstall list both depend on this box.
    form->desktopIconBox->setChecked(desktopIcon);
    form->tasksNext->click();
    ASSERT_EQ(form->CurrentPage(), form->readyPage);
  }

  // False by default, so the default folder is the one under Documents.
  bool administrator = false;
  TPromptLog prompts;
  std::vector<std::string> launched;
  std::unique_ptr<TSetupWizard> form;
};

std::string SystemLibrary(const std::string& name) {
  // Tried in order, so the first folder holding the name wins; canonical also resolves a soname
  // link to the real file, whose bytes the payload must match.
  for (const char* folder :
       {"/usr/lib/x86_64-linux-gnu/", "/usr/lib/aarch64-linux-gnu/", "/usr/lib/"}) {
    std::error_code error;
    auto path = std::filesystem::canonical(folder + name, error);
    if (!error) return path;
  }
  // Empty when no folder has it; callers assert against the empty string.
  return "";
}

// Where a payload file comes from in the build, found by its name so that the slot order is
// the table's alone; empty for a name not known here.
std::string SourceOf(const std::string& fileName) {
  if (fileName == HelpFile) return STILLEX_SOURCE_DIR "/app/Stillex Help.html";
  if (fileName == ProgramFile) return STILLEX_BINARY_DIR "/app/Stillex";
  if (fileName == UninstallerName) return STILLEX_BINARY_DIR "/installer/uninstaller/unin00000";
  // Every other payload name is taken to be a system library.
  return SystemLibrary(fileName);
}

void ExpectValidDesktopEntry(const std::string& file) {
  // stderr is merged into the output so the validator's messages appear in the test log; a nonzero
  // exit status fails the check and prints the entry.
  std::string command = "desktop-file-validate '" + file + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << file << "\n" << ReadFile(file);
}

}  // namespace

TEST_F(WizardTest, PagesFollowTheButtons) {
  EXPECT_EQ(form->windowTitle(), "Setup-Brem Stillex Converter");
  EXPECT_EQ(form->CurrentPage(), form->welcomePage);
  form->welcomeNext->click();
  EXPECT_EQ(form->CurrentPage(), form->licencePage);
  // Next is enabled only while the accept radio is chosen; choosing decline disables it again.
  EXPECT_FALSE(form->licenceNext->isEnabled());
  form->acceptRadio->click();
  EXPECT_TRUE(form->licenceNext->isEnabled());
  form->declineRadio->click();
  EXPECT_FALSE(form->licenceNext->isEnabled());
  form->licenceBack->click();
  EXPECT_EQ(form->CurrentPage(), form->welcomePage);
  form->welcomeNext->click();
  form->acceptRadio->click();
  form->licenceNext->click();
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);
  form->destinationNext->click();
  EXPECT_EQ(form->CurrentPage(), form->tasksPage);
  form->tasksBack->click();
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);
  form->destinationNext->click();
  form->desktopIconBox->setChecked(false);
  form->tasksNext->click();
  EXPECT_EQ(form->CurrentPage(), form->readyPage);
  EXPECT_EQ(form->readyFolderLabel->text(), form->folderEdit->text());
  // With the desktop icon unchecked, the ready page hides the line that would mention it.
  EXPECT_FALSE(form->readyDesktopIconLabel->isVisible());
  form->readyBack->click();
  EXPECT_EQ(form->CurrentPage(), form->tasksPage);
  form->desktopIconBox->setChecked(true);
  form->tasksNext->click();
  EXPECT_TRUE(form->readyDesktopIconLabel->isVisible());
  // Only the ready page may be visible, so page switching must hide every other page.
  for (QWidget* page : {form->welcomePage, form->licencePage, form->destinationPage,
                        form->tasksPage, form->progressPage, form->finishPage})
    EXPECT_FALSE(page->isVisible());
  EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(WizardTest, DefaultFolderDependsOnAdministrator) {
  form->welcomeNext->click();
  form->acceptRadio->click();
  form->licenceNext->click();
  std::string documents = Documents() + "/Brem Stillex Converter";
  EXPECT_EQ(form->folderEdit->text().toStdString(), documents);
  // A browsed folder goes in whole, and is lost again on the way back through the agreement.
  form->BrowseFolder = [](QWidget*) { return QString("/"); };
  form->browseButton->click();
  EXPECT_EQ(form->folderEdit->text(), "/");
  // An empty string, as from a cancelled dialog, leaves the typed folder unchanged.
  form->BrowseFolder = [](QWidget*) { return QString(); };
  form->browseButton->click();
  EXPECT_EQ(form->folderEdit->text(), "/");
  form->destinationBack->click();
  // Passing the licence page again resets the folder to its default, dropping the browsed one.
  form->licenceNext->click();
  EXPECT_EQ(form->folderEdit->text().toStdString(), documents);

  // Built over no resources and never shown: reaching the destination page needs no payload.
  TSetupWizard admin(installer::TResources{});
  admin.IsAdministrator = [] { return true; };
  admin.welcomeNext->click();
  admin.acceptRadio->click();
  admin.licenceNext->click();
  EXPECT_EQ(admin.folderEdit->text(), "/opt/Brem Stillex Converter");
}

TEST_F(WizardTest, CancelAsksBeforeLeaving) {
  // Answering No keeps the wizard open, so Terminated must stay false.
  prompts.answer = QMessageBox::No;
  form->welcomeCancel->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].caption, "Tip");
  EXPECT_EQ(prompts.boxes[0].text, ExitQuestion);
  EXPECT_EQ(prompts.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_FALSE(form->Terminated);
  // Closing by the close box asks too.
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(prompts.boxes.size(), 2u);
  form->welcomeNext->click();
  prompts.answer = QMessageBox::Yes;
  // Cancel on another page asks the same question; Yes ends the wizard.
  form->licenceCancel->click();
  EXPECT_TRUE(form->Terminated);
}

TEST_F(WizardTest, InstallsEveryFileAndTheListAndTheShortcuts) {
  std::string folder = root + "opt/Brem Stillex Converter";
  WalkToReady(folder);
  form->installButton->click();
  ASSERT_EQ(form->CurrentPage(), form->finishPage)
      << (prompts.boxes.empty() ? "" : prompts.boxes[0].text.toStdString());
  EXPECT_TRUE(prompts.boxes.empty());
  // The bar counts slots from 1 to SlotCount and stands at SlotCount once every slot is done.
  EXPECT_EQ(form->progressBar->minimum(), 1);
  EXPECT_EQ(form->progressBar->maximum(), installer::SlotCount);
  EXPECT_EQ(form->progressBar->value(), installer::SlotCount);

  std::string dest = folder + "/";
  for (int n = 1; n <= installer::SlotCount; ++n) {
    std::string file = dest + installer::SlotFileName(n);
    // A slot without a resource is only listed and must not be written at all.
    if (!installer::PayloadSlots[n - 1].hasResource) {
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
      continue;
    }
    std::string source = SourceOf(installer::PayloadSlots[n - 1].fileName);
    ASSERT_FALSE(source.empty()) << n;
    EXPECT_TRUE(ReadFile(file) == ReadFile(source)) << file << " differs from " << source;
    bool program = installer::PayloadSlots[n - 1].program;
    // Only slots marked as programs get the execute bit; every other file must lack it.
    EXPECT_EQ(access(file.c_str(), X_OK) == 0, program) << file;
  }

  std::string group = Programs() + "Brem Stillex Converter/";
  // Marker line first, then the payload files in slot order (Setup.ini is listed even though it is
  // not written), the desktop entry, the four menu entries, and the list itself last.
  std::vector<std::string> expected = {"Tressel Uninstall",
                                       dest + "Stillex Help.html",
                                       dest + "Stillex",
                                       dest + "unin00000",
                                       dest + "Setup.ini",
                                       dest + "LibAV/libavutil.so.57",
                                       dest + "LibAV/libswresample.so.4",
                                       dest + "LibAV/libavcodec.so.59",
                                       dest + "LibAV/libavformat.so.59",
                                       dest + "LibAV/libswscale.so.6",
                                       Desktop() + "/Brem Stillex Converter.desktop",
                                       group + "Stillex.desktop",
                                       group + "Stillex HELP.desktop",
                                       group + "Uninstall.desktop",
                                       group + "Brem Stillex Converter on the Web.desktop",
                                       dest + "Uninstall.txt"};
  EXPECT_EQ(ReadLines(dest + "Uninstall.txt"), expected);
  std::string list = ReadFile(dest + "Uninstall.txt");
  std::size_t crlf = 0;
  // Counts CRLF pairs; together with the bare LF count below it proves that every line ends in
  // CRLF and no line ends in LF alone.
  for (std::size_t at = 0; (at = list.find("\r\n", at)) != std::string::npos; at += 2) ++crlf;
  EXPECT_EQ(crlf, expected.size());
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), static_cast<long>(expected.size()));
  // Indices 10 to 14 are the desktop entry and the four menu entries.
  for (std::size_t i = 10; i < 15; ++i) ExpectValidDesktopEntry(expected[i]);
  std::string desktopLink = ReadFile(expected[10]);
  // Exec quotes the program path because it contains a space; Path is the folder, ending in its
  // slash.
  EXPECT_NE(desktopLink.find("Exec=\"" + dest + "Stillex\"\n"), std::string::npos) << desktopLink;
  EXPECT_NE(desktopLink.find("Path=" + dest + "\n"), std::string::npos) << desktopLink;
  EXPECT_NE(ReadFile(group + "Uninstall.desktop").find("Exec=\"" + dest + "unin00000\""),
            std::string::npos);
  // The help and web entries are links, with a URL= line instead of an Exec= line.
  EXPECT_NE(ReadFile(group + "Stillex HELP.desktop").find("URL=file://"), std::string::npos);
  EXPECT_NE(ReadFile(group + "Brem Stillex Converter on the Web.desktop").find("URL=https://"),
            std::string::npos);
  // Only the .desktop name may be written on the desktop.
  EXPECT_FALSE(std::filesystem::exists(Desktop() + "/Brem Stillex Converter"));

  form->finishButton->click();
  // The launch box is checked by default, so Finish starts the installed program exactly once.
  EXPECT_EQ(launched, std::vector<std::string>{dest + "Stillex"});
  EXPECT_TRUE(form->Terminated);
}

TEST_F(WizardTest, InstallingAgainReplacesFilesAndLinks) {
  std::string dest = root + "again/";
  // An earlier desktop entry with invalid content must be replaced by a valid one.
  WriteFile(Desktop() + "/Brem Stillex Converter.desktop", "old");
  std::filesystem::create_directories(dest + "LibAV");
  // A list starting with the marker line makes the folder count as an earlier install.
  WriteFile(dest + "Uninstall.txt", "Tressel Uninstall\r\n" + dest + "Stillex\r\n");
  WriteFile(dest + "Stillex", "old program");
  WalkToReady(dest);  // a folder that ends with "/" keeps exactly one
  form->installButton->click();
  ASSERT_EQ(form->CurrentPage(), form->finishPage);
  EXPECT_EQ(form->Destination(), dest);
  EXPECT_TRUE(ReadFile(dest + "Stillex") == ReadFile(SourceOf(ProgramFile)));
  ExpectValidDesktopEntry(Desktop() + "/Brem Stillex Converter.desktop");
  std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
  // Sixteen lines, as in a fresh install: the earlier list's lines are replaced, not appended.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[2], dest + "Stillex");
}

TEST_F(WizardTest, WithoutDesktopIconTheListHasNoDesktopLine) {
  std::string dest = root + "nodesk/";
  WalkToReady(root + "nodesk", false);
  form->launchBox->setChecked(false);
  form->installButton->click();
  ASSERT_EQ(form->CurrentPage(), form->finishPage);
  std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
  // One line fewer than the sixteen of a full install: the desktop entry is left out.
  EXPECT_EQ(lines.size(), 15u);
  for (const auto& line : lines) EXPECT_EQ(line.find(Desktop()), std::string::npos) << line;
  EXPECT_FALSE(std::filesystem::exists(Desktop() + "/Brem Stillex Converter.desktop"));
  form->finishButton->click();
  // With the launch box unchecked, Finish starts nothing.
  EXPECT_TRUE(launched.empty());
}

TEST_F(WizardTest, FolderThatCannotBeMadeGoesBackToTheDestinationPage) {
  WriteFile(root + "plainfile", "x");
  // A folder below a regular file cannot be created.
  WalkToReady(root + "plainfile/sub");
  form->installButton->click();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].text,
            "Create folder failed ! \nPlease check your system privileges,if you don't convinced "
            "that,you can setup to recommended directory.");
  EXPECT_EQ(prompts.boxes[0].caption, "Setup-Brem Stillex");
  // The wizard goes back to the destination page with the folder reset to the default under
  // Documents.
  EXPECT_EQ(form->CurrentPage(), form->destinationPage);
  EXPECT_EQ(form->folderEdit->text().toStdString(), Documents() + "/Brem Stillex Converter");
}

TEST_F(WizardTest, MissingPayloadEndsTheInstaller) {
  installer::TResources resources = installer::EmbeddedResources();
  resources.erase(resources.begin() + 4);  // the codec library of slot 6
  TSetupWizard damaged(resources);
  damaged.Prompt = prompts.Prompt();
  damaged.welcomeNext->click();
  damaged.acceptRadio->click();
  damaged.licenceNext->click();
  std::string dest = root + "damaged/";
  damaged.folderEdit->setText(QString::fromStdString(dest));
  damaged.destinationNext->click();
  damaged.tasksNext->click();
  // A missing resource ends the installer with a single box, and no further box follows it.
  damaged.installButton->click();
  EXPECT_TRUE(damaged.Terminated);
  EXPECT_EQ(prompts.Texts(),
            std::vector<QString>{"Setup be damaged! Please check your system privileges,if you "
                                 "don't convinced that,you can setup to recommended directory."});
  // Nothing of it stays, though the uninstaller was written before the missing slot.
  EXPECT_FALSE(std::filesystem::exists(dest));
  EXPECT_FALSE(std::filesystem::exists(Desktop() + "/Brem Stillex Converter.desktop"));
}

TEST_F(WizardTest, StartMenuFolderThatCannotBeMadeLeavesTheRest) {
  WriteFile(root + "datafile", "x");
  // With the data folder set to a regular file, the menu group cannot be made.
  setenv("XDG_DATA_HOME", (root + "datafile").c_str(), 1);
  std::string dest = root + "nomenu/";
  WalkToReady(dest);
  form->installButton->click();
  EXPECT_EQ(prompts.Texts(), std::vector<QString>{"Error! Can not create Start Menu Folder!"});
  ASSERT_EQ(form->CurrentPage(), form->finishPage);
  std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
  // Twelve lines: the marker, nine payload files, the desktop entry and the list; none of the four
  // menu entries.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[10], Desktop() + "/Brem Stillex Converter.desktop");
  EXPECT_EQ(lines[11], dest + "Uninstall.txt");
}

TEST_F(WizardTest, MissingDesktopFolderLeavesOnlyTheDesktopEntryOut) {
  std::filesystem::remove(Desktop());
  std::string dest = root + "nodesktop/";
  WalkToReady(dest);  // the desktop icon asked for
  form->installButton->click();
  ASSERT_EQ(form->CurrentPage(), form->finishPage);
  // No box for it, and no desktop made up to hold the entry; the menu group is made as ever.
  EXPECT_TRUE(prompts.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(Desktop()));
  std::vector<std::string> lines = ReadLines(dest + "Uninstall.txt");
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[10], Programs() + "Brem Stillex Converter/Stillex.desktop");
  EXPECT_EQ(lines[14], dest + "Uninstall.txt");
}

// The build numbers the payload's files itself: each slot that has a resource must carry its
// own file byte for byte, and the payload nothing more.
TEST(Payload, CarriesEachSlotsFileAndNothingElse) {
  installer::TResources payload = installer::EmbeddedResources();
  std::size_t carried = 0;
  for (int n = 1; n <= installer::SlotCount; ++n) {
    const installer::TPayloadSlot& slot = installer::PayloadSlots[n - 1];
    std::string number = std::to_string(n);
    // A slot's resource is looked up by two names built from its number, such as "A6" and "6A" for
    // slot 6.
    const installer::TResource* resource =
        installer::FindResource(payload, "A" + number, number + "A");
    if (!slot.hasResource) {
      EXPECT_EQ(resource, nullptr) << "slot " << n << " (" << slot.fileName << ") is only listed";
      continue;
    }
    if (resource == nullptr) {
      ADD_FAILURE() << "slot " << n << " (" << slot.fileName << ") is not carried";
      continue;
    }
    ++carried;
    std::string source = SourceOf(slot.fileName);
    ASSERT_FALSE(source.empty()) << "no source known for " << slot.fileName;
    std::string expected = ReadFile(source);
    // The resource's data and size make a byte string that is compared whole with the source file.
    std::string bytes(reinterpret_cast<const char*>(resource->data), resource->size);
    EXPECT_EQ(bytes.size(), expected.size()) << "slot " << n << " (" << slot.fileName << ")";
    EXPECT_TRUE(bytes == expected) << "slot " << n << " does not carry " << source;
  }
  std::string names;
  for (const installer::TResource& resource : payload) names += " " + resource.name;
  // Every resource must belong to a carried slot; on failure the message names them all.
  EXPECT_EQ(payload.size(), carried) << "the payload holds" << names;
}

TEST(Payload, ResourcesAreFoundRegardlessOfCase) {
  installer::TResources resources = installer::EmbeddedResources();
  // A lower-case name finds the upper-case resource, and the stored name stays "A1".
  const installer::TResource* help = installer::FindResource(resources, "a1", "1a");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->name, "A1");
  EXPECT_GT(help->size, 0u);
  // Slot 4 is only listed, so it carries no resource.
  EXPECT_EQ(installer::FindResource(resources, "A4", "4A"), nullptr);
  // Both names must belong to the same slot: "A1" with "2A" finds nothing.
  EXPECT_EQ(installer::FindResource(resources, "A1", "2A"), nullptr);
}

// The boxes name folders as typed, which may look like markup: they show them as they are, as
// wide as their characters, tags and all.
TEST(Tip, TextsThatLookLikeMarkupAreShownAsTheyAre) {
  const QString text = "<b>/opt/x</b> is in use";
  // width stays -1 unless the label is found, so a box without the text fails the comparison.
  int width = -1, plain = 0;
  QTimer answer;
  // ShowMessageBox blocks in its own modal loop, so a timer inside that loop finds the box and
  // accepts it.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    for (QLabel* label : box->findChildren<QLabel*>())
      if (label->text() == text) {
        // Rendered as rich text, the tags would vanish and the label would be narrower than the
        // plain characters' width.
        width = label->sizeHint().width() - 2 * label->margin();
        plain = QFontMetrics(label->font()).horizontalAdvance(text);
      }
    box->accept();
  });
  answer.start(20);
  ShowMessageBox(nullptr, Tip(text, QMessageBox::Ok, QMessageBox::NoIcon));
  answer.stop();
  // Within two pixels of the plain-text advance width.
  EXPECT_NEAR(width, plain, 2);
}

// The installer's and the uninstaller's windows on every page as a user meets them: the
// agreement's radios keep exactly one choice, and every text fits its control.
#include <gmock/gmock.h>

#include "installer/SetupWizard.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/ui/tests/FormChecks.h"

namespace {

using ::testing::IsEmpty;

class SetupFormChecks : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    form = std::make_unique<installer::TSetupWizard>(installer::EmbeddedResources());
    form->Prompt = prompts.Prompt();
    form->IsAdministrator = [] { return false; };
    form->Launch = [](const std::string&) { return true; };
    form->show();
  }
  void TearDown() override {
    form.reset();
    HomeTest::TearDown();
  }
  TPromptLog prompts;
  std::unique_ptr<installer::TSetupWizard> form;
};

TEST_F(SetupFormChecks, TheAgreementKeepsOneChoice) {
  form->welcomeNext->click();
  ASSERT_EQ(form->CurrentPage(), form->licencePage);
  for (QRadioButton* choice : {form->declineRadio, form->acceptRadio}) {
    choice->click();
    const bool accepted = form->acceptRadio->isChecked();
    EXPECT_THAT(ui::checks::RadioFaults(form.get()), IsEmpty());
    EXPECT_EQ(form->licenceNext->isEnabled(), accepted);
  }
}

TEST_F(SetupFormChecks, EveryPageFitsItsTexts) {
  // Walked to the ready page, so the labels that repeat the choices hold them.
  form->welcomeNext->click();
  form->acceptRadio->click();
  form->licenceNext->click();
  form->destinationNext->click();
  form->tasksNext->click();
  ASSERT_EQ(form->CurrentPage(), form->readyPage);
  // The ready and installing pages repeat the destination, which here lies in the temporary
  // folder the machine chooses; they are walked with a destination of the usual length.
  const QString usual = "/home/user/Documents/Brem Stillex Converter";
  form->readyFolderLabel->setText(usual);
  form->readyFolderLabel->adjustSize();  // as the ready page sizes it
  form->fileLabel->setText(usual);
  const QList<QWidget*> pages = {form->welcomePage, form->licencePage, form->destinationPage,
                                 form->tasksPage,   form->readyPage,   form->progressPage,
                                 form->finishPage};
  for (int n = 0; n < pages.size(); ++n) {
    for (QWidget* page : pages) page->setVisible(page == pages[n]);
    const QString state = QString("setup-page-%1").arg(n + 1);
    EXPECT_THAT(ui::checks::LayoutFaults(form.get()), IsEmpty()) << state.toStdString();
    ui::checks::SaveShot(form.get(), state);
  }
}

TEST(UninstallFormChecks, TheStatusWindowFitsItsTexts) {
  uninstaller::TUninstallWindow form;
  form.Terminated = true;  // shown for its looks only: no removal starts
  form.show();
  EXPECT_THAT(ui::checks::LayoutFaults(&form), IsEmpty());
  ui::checks::SaveShot(&form, "uninstall");
}

}  // namespace

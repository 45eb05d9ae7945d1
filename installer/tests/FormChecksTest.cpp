// The installer's and the uninstaller's windows on every page as a user meets them: the
// agreement's radios keep exactly one choice, and every text fits its control.
#include <gmock/gmock.h>

#include "installer/Unit1.h"
#include "installer/tests/SetupTest.h"
#include "installer/uninstaller/Unit1.h"
#include "platform/ui/tests/FormChecks.h"

namespace {

using ::testing::IsEmpty;

class SetupFormChecks : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    form = std::make_unique<installer::TForm1>(installer::EmbeddedResources());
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
  std::unique_ptr<installer::TForm1> form;
};

TEST_F(SetupFormChecks, TheAgreementKeepsOneChoice) {
  form->Button1->click();
  ASSERT_EQ(form->CurrentPage(), form->Panel1_5);
  for (QRadioButton* choice : {form->RadioButton2, form->RadioButton1}) {
    choice->click();
    const bool accepted = form->RadioButton1->isChecked();
    EXPECT_THAT(ui::checks::RadioFaults(form.get()), IsEmpty());
    EXPECT_EQ(form->Button13->isEnabled(), accepted);
  }
}

TEST_F(SetupFormChecks, EveryPageFitsItsTexts) {
  // Walked to the ready page, so the labels that repeat the choices hold them.
  form->Button1->click();
  form->RadioButton1->click();
  form->Button13->click();
  form->Button3->click();
  form->Button7->click();
  ASSERT_EQ(form->CurrentPage(), form->Panel4);
  // The ready and installing pages repeat the destination, which here lies in the temporary
  // folder the machine chooses; they are walked with a destination of the usual length.
  const QString usual = "/home/user/Documents/Brem Stillex Converter";
  form->Label20->setText(usual);
  form->Label20->adjustSize();  // as the ready page sizes it
  form->Label30->setText(usual);
  const QList<QWidget*> pages = {form->Panel1, form->Panel1_5, form->Panel2, form->Panel3,
                                 form->Panel4, form->Panel5,   form->Panel6};
  for (int n = 0; n < pages.size(); ++n) {
    for (QWidget* page : pages) page->setVisible(page == pages[n]);
    const QString state = QString("setup-page-%1").arg(n + 1);
    EXPECT_THAT(ui::checks::LayoutFaults(form.get()), IsEmpty()) << state.toStdString();
    ui::checks::SaveShot(form.get(), state);
  }
}

TEST(UninstallFormChecks, TheStatusWindowFitsItsTexts) {
  uninstaller::TForm1 form;
  form.Terminated = true;  // shown for its looks only: no removal starts
  form.show();
  EXPECT_THAT(ui::checks::LayoutFaults(&form), IsEmpty());
  ui::checks::SaveShot(&form, "uninstall");
}

}  // namespace

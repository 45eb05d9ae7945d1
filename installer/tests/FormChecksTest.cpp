// The installer's window on every page as a user meets it: the agreement's radios keep exactly one
// choice.
#include <gmock/gmock.h>

#include "installer/Unit1.h"
#include "installer/tests/SetupTest.h"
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

}  // namespace

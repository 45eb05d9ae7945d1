/*
 * Walks a setup wizard page by page through its buttons, with stubs for prompts, the administrator
 * check and launching, so it runs with no user at the screen.
 */
#include "installer/tests/WizardWalk.h"

#include "installer/SetupWizard.h"

bool InstallThroughWizard(const installer::TResources& payload, const std::string& folder,
                          std::vector<std::string>& boxes) {
  installer::TSetupWizard form(payload);
  // Records each box's text and answers OK so the walk never stops at a prompt.
  form.Prompt = [&boxes](QWidget*, const TTipRequest& request) {
    boxes.push_back(request.text.toStdString());
    return QMessageBox::Ok;
  };
  form.IsAdministrator = [] { return false; };
  form.Launch = [](const std::string&) { return true; };
  form.welcomeNext->click();
  form.acceptRadio->click();
  form.licenceNext->click();
  if (!folder.empty()) form.folderEdit->setText(QString::fromStdString(folder));
  form.destinationNext->click();
  form.desktopIconBox->setChecked(true);
  form.launchBox->setChecked(false);
  form.tasksNext->click();
  form.installButton->click();
  // The result comes only from whether the finish page was reached.
  bool finished = form.CurrentPage() == form.finishPage;
  if (finished) form.finishButton->click();
  return finished;
}

#include "installer/tests/WizardWalk.h"

#include "installer/Unit1.h"

bool InstallThroughWizard(const installer::TResources& payload, const std::string& folder,
                          std::vector<std::string>& boxes) {
  installer::TForm1 form(payload);
  form.Prompt = [&boxes](QWidget*, const TTipRequest& request) {
    boxes.push_back(request.text.toStdString());
    return QMessageBox::Ok;
  };
  form.IsAdministrator = [] { return false; };
  form.Launch = [](const std::string&) { return true; };
  form.Button1->click();
  form.RadioButton1->click();
  form.Button13->click();
  if (!folder.empty()) form.Edit1->setText(QString::fromStdString(folder));
  form.Button3->click();
  form.CheckBox1->setChecked(true);
  form.CheckBox3->setChecked(false);
  form.Button7->click();
  form.Button9->click();
  bool finished = form.CurrentPage() == form.Panel6;
  if (finished) form.Button15->click();
  return finished;
}

// The installer's wizard window: seven pages, the navigation between them and the install road.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/InstallRoad.h"
#include "installer/Payload.h"
#include "installer/Product.h"
#include "installer/Tip.h"

namespace installer {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(TResources resources);

  // What the form asks of the desktop; tests put their own in place.
  TPrompt Prompt = ShowMessageBox;
  std::function<bool()> IsAdministrator;
  std::function<QString(QWidget*)> BrowseFolder;
  std::function<bool(const std::string&)> Launch;
  // Whether the finish page offers to start the program.
  std::function<bool()> LaunchOffered;
  // Bytes free where the folder would go.
  std::function<std::uint64_t(const std::string&)> FreeBytes;
  // Ends the program at once; Terminated tells that it happened.
  std::function<void()> Terminate;
  bool Terminated = false;

  QWidget *Panel1, *Panel1_5, *Panel2, *Panel3, *Panel4, *Panel5, *Panel6;
  QPushButton *Button1, *Button2;  // welcome
  QPlainTextEdit* Memo1;           // agreement
  QRadioButton *RadioButton1, *RadioButton2;
  QPushButton *Button17, *Button13, *Button16;
  QLineEdit* Edit1;  // destination
  QPushButton *Button5, *Button6, *Button3, *Button4;
  QCheckBox* CheckBox1;  // additional tasks
  QPushButton *Button10, *Button7, *Button8;
  QLabel *Label20, *Label25;  // ready
  QPushButton *Button12, *Button9, *Button11;
  QLabel* Label30;  // installing
  QProgressBar* ProgressBar1;
  QPushButton* Button14;
  QCheckBox* CheckBox3;  // finish
  QPushButton* Button15;
  QPushButton* test;                  // hidden: the Start-menu step
  QStringList ListBox1;               // the payload's file names
  std::vector<std::string> ListBox2;  // the uninstall list being built, paths as their bytes

  QWidget* CurrentPage() const { return current_; }
  // The destination folder, with "/" appended once installing has begun.
  const std::string& Destination() const { return destination_; }

  void Button1Click();
  void Button17Click();
  void RadioButton1Click();
  void RadioButton2Click();
  void Button13Click();
  void Button6Click();
  void Button5Click();
  void Button3Click();
  void Button10Click();
  void Button7Click();
  void Button12Click();
  void Button9Click();
  void Button15Click();
  void Button2Click();
  void Button4Click() { Button2Click(); }
  void Button8Click() { Button2Click(); }
  void Button11Click() { Button2Click(); }
  void testClick();

  void CreateDesktopLink(const std::string& name, const std::string& target);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowPage(QWidget* page);
  bool ExitQuestion();
  void SetNonAdministratorDefault();
  // Edit1 shows the folder as text, in which a name that is no UTF-8 comes back changed; the
  // bytes it was set from are kept beside it and stand for that very text.
  void SetFolderText(const std::string& folder);
  std::string FolderOfText(const QString& text) const;
  void EndProgram();
  // The destination page's check; a refusal is told in a "Tip" box. Puts the folder as it will
  // be used (with "~" expanded) into Edit1 when accepted.
  bool AcceptDestination(const std::string& text);
  // The install road's file work, after the destination was accepted; the road is road_.
  void RunInstall();

  TResources resources_;
  // The install under way, which the shortcuts join; gone, and the folder with it, once it ends.
  std::unique_ptr<TInstallRoad> road_;
  QWidget* current_ = nullptr;
  std::string destination_;
  std::string fileName_;
  std::string folderBytes_;
};

// Writes one menu entry; the file name must end in ".desktop" (any case), else throws
// std::runtime_error "EXT name only is 'DESKTOP'!".
void CreateLink(const std::string& target, const std::string& arguments,
                const std::string& description, const std::string& linkFile);

}  // namespace installer

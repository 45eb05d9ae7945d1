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

class TSetupWizard : public QWidget {
  Q_OBJECT

 public:
  explicit TSetupWizard(TResources resources);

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

  QWidget *welcomePage, *licencePage, *destinationPage, *tasksPage, *readyPage, *progressPage,
      *finishPage;
  QPushButton *welcomeNext, *welcomeCancel;  // welcome
  QPlainTextEdit* licenceMemo;               // agreement
  QRadioButton *acceptRadio, *declineRadio;
  QPushButton *licenceBack, *licenceNext, *licenceCancel;
  QLineEdit* folderEdit;  // destination
  QPushButton *browseButton, *destinationBack, *destinationNext, *destinationCancel;
  QCheckBox* desktopIconBox;  // additional tasks
  QPushButton *tasksBack, *tasksNext, *tasksCancel;
  QLabel *readyFolderLabel, *readyDesktopIconLabel;  // ready
  QPushButton *readyBack, *installButton, *readyCancel;
  QLabel* fileLabel;  // installing
  QProgressBar* progressBar;
  QPushButton* cancelButton;
  QCheckBox* launchBox;  // finish
  QPushButton* finishButton;
  QStringList fileNames;                    // the payload's file names
  std::vector<std::string> uninstallLines;  // the uninstall list being built, paths as their bytes

  QWidget* CurrentPage() const { return current_; }
  // The destination folder, with "/" appended once installing has begun.
  const std::string& Destination() const { return destination_; }

  void WelcomeNextClicked();
  void LicenceBackClicked();
  void AcceptClicked();
  void DeclineClicked();
  void LicenceNextClicked();
  void DestinationBackClicked();
  void BrowseClicked();
  void DestinationNextClicked();
  void TasksBackClicked();
  void TasksNextClicked();
  void ReadyBackClicked();
  void InstallClicked();
  void FinishClicked();
  void CancelClicked();
  // The Start-menu group with its entries, listed for the uninstaller.
  void CreateMenuGroup();

  void CreateDesktopLink();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowPage(QWidget* page);
  bool ExitQuestion();
  void SetNonAdministratorDefault();
  // folderEdit shows the folder as text, in which a name that is no UTF-8 comes back changed; the
  // bytes it was set from are kept beside it and stand for that very text.
  void SetFolderText(const std::string& folder);
  std::string FolderOfText(const QString& text) const;
  void EndProgram();
  // The destination page's check; a refusal is told in a "Tip" box. Puts the folder as it will
  // be used (with "~" expanded) into folderEdit when accepted.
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

// The installer's wizard window: seven pages and the navigation between them; the install itself
// runs in InstallRun, which the wizard follows on its progress page.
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
#include <string>

#include "installer/InstallRun.h"
#include "installer/Payload.h"
#include "installer/Tip.h"

namespace installer {

class TSetupWizard : public QWidget, private TInstallHost {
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
  QStringList fileNames;  // the payload's file names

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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The constructor's steps: each page with its controls and their handlers.
  void MakeWelcomePage();
  void MakeLicencePage();
  void MakeDestinationPage();
  void MakeTasksPage();
  void MakeReadyPage();
  void MakeProgressPage();
  void MakeFinishPage();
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
  // The install as the progress page shows it.
  void Opened(const std::string& destination, int files) override;
  void BeforeFile() override;
  void FileWritten(int n, const std::string& path) override;
  void NoEntries(const std::string& text) override;

  TResources resources_;
  QWidget* current_ = nullptr;
  std::string destination_;
  std::string folderBytes_;
};

}  // namespace installer

// The uninstaller's status window: it hands over to a copy of itself or runs the removal
// (Removal.h) and shows its progress.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "installer/Tip.h"
#include "installer/uninstaller/Removal.h"

namespace uninstaller {

class TUninstallWindow : public QWidget, private TRemovalProgress {
  Q_OBJECT

 public:
  TUninstallWindow();

  // What the form asks of the system; tests put their own in place.
  TPrompt Prompt = ShowMessageBox;
  std::function<std::vector<std::string>()> ProcessNames;
  std::function<std::string()> TempFolderPath;
  std::function<bool(const std::string&)> Launch;
  // Ends the program at once; Terminated tells that it happened.
  std::function<void()> Terminate;
  bool Terminated = false;

  bool AbortRemoval = false;
  bool ProgramRunning = false;
  std::string ListFolder;
  // The folders the list was installed into, each with "/" appended.
  std::vector<std::string> InstallFolders;

  QLabel* fileLabel;
  QProgressBar* progressBar;
  QPushButton* cancelButton;
  QTimer* startTimer;
  QStringList fileNames;

  // Decides from the program's own file what this run does.
  void SetStartState(const std::string& ownPath);
  // The removal (RemoveInstall), a moment after the window first shows, and what it tells.
  void RunRemoval();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The removal as the window shows it.
  void Removing(const std::string& path) override;
  void Removed(int done) override;

  bool removalStarted_ = false;
  std::vector<std::string> lines_;  // the list as read, paths as their bytes
};

}  // namespace uninstaller

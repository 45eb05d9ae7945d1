// The uninstaller's status window and its removal run.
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

class TUninstallWindow : public QWidget {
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
  void FormCreate(const std::string& ownPath);
  void RunRemoval();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Writes the list again with what is left and tells the user what could not be removed,
  // so that the uninstaller left beside it can run once more.
  std::string KeepWhatIsLeft(const std::vector<TLeft>& failed, const std::vector<bool>& removed,
                             const std::vector<std::size_t>& uninstallers,
                             const std::vector<std::size_t>& lists,
                             const std::vector<TOwnedFolder>& places) const;

  bool removalStarted_ = false;
  std::vector<std::string> lines_;  // the list as read, paths as their bytes
};

}  // namespace uninstaller

#include "installer/uninstaller/UninstallWindow.h"

#include <QApplication>
#include <chrono>
#include <thread>

#include "installer/Art.h"
#include "installer/Destination.h"
#include "installer/Layout.h"
#include "installer/Product.h"
#include "platform/os/Files.h"
#include "platform/os/Launch.h"
#include "platform/os/Processes.h"

namespace uninstaller {

namespace {

// Started under this name the uninstaller asks first, refuses while the program runs, and hands
// the removal over to a copy of itself under CopyName, in a temporary folder of its own.
constexpr char AskingName[] = "Uninstall";
constexpr char CopyName[] = "BremUtemp";
constexpr char CopyFolderPrefix[] = "BremU";

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The box that tells how the removal ended.
TTipRequest EndBox(const TRemovalResult& result) {
  QString text = QString::fromStdString(result.text);
  switch (result.end) {
    case TRemovalEnd::Removed:
      return Tip(text, QMessageBox::Ok, QMessageBox::Question);
    case TRemovalEnd::FolderBusy:
    case TRemovalEnd::NoRights:
    case TRemovalEnd::PartlyRemoved:
      break;
  }
  return Tip(text, QMessageBox::Ok, QMessageBox::Warning);
}

}  // namespace

TUninstallWindow::TUninstallWindow() {
  ProcessNames = os::ProcessExeNames;
  TempFolderPath = [] { return os::MakePrivateTempFolder(CopyFolderPrefix); };
  Launch = [](const std::string& path) { return os::LaunchProgram(path); };
  Terminate = [this] {
    Terminated = true;
    hide();
    QCoreApplication::exit(0);
  };

  SetupWindow(this, "Stillex Uninstall", 496, 360);

  QWidget* progressPage = HeaderPage(this, "Uninstall Status",
                                     "Please wait while Stillex is removed from your computer.");
  MakeWhite(progressPage);
  ProgressRows(progressPage, "Uninstall Stillex...", fileLabel, progressBar);
  cancelButton = Button(progressPage, "Cancel", 408);

  startTimer = new QTimer(this);
  startTimer->setInterval(1000);
  connect(startTimer, &QTimer::timeout, this, &TUninstallWindow::RunRemoval);
}

void TUninstallWindow::SetStartState(const std::string& ownPath) {
  AbortRemoval = false;
  ProgramRunning = false;
  std::string name = os::ExtractFileName(ownPath);
  std::string folder = os::ExtractFilePath(ownPath);
  if (name == AskingName) {
    QString question =
        "Are you sure you want to completely remove Stillex Converter and all of it's components?";
    if (Prompt(this, Tip(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question)) !=
        QMessageBox::Yes) {
      AbortRemoval = true;
      Terminate();
      return;
    }
    for (const std::string& process : ProcessNames()) {
      if (process.find(ProgramFile) != std::string::npos) {
        AbortRemoval = true;
        ProgramRunning = true;
        return;
      }
    }
    // The copy, having another name, removes everything, this file too if the list names it.
    std::string tmp = TempFolderPath();
    if (!tmp.empty()) {
      tmp = os::IncludeTrailingPathDelimiter(tmp);
      os::CopyFileReplacing(ownPath, tmp + CopyName);
      // The list is read as the copy will read it: never through a link or from a FIFO.
      std::string list;
      try {
        if (ReadList(os::TFolder::Open(folder, false), list) == 0)
          os::WriteFileNoFollow(tmp + UninstallList, list, 0644);
      } catch (const os::EFileError&) {
        // The copy then finds no list and says so.
      }
      Launch(tmp + CopyName);
    }
    Terminate();
    return;
  }
  ListFolder = os::IncludeTrailingPathDelimiter(folder);
  std::vector<std::string> lines;
  std::string why;
  bool loaded = LoadUninstallList(ListFolder, lines, why);
  fileNames.clear();
  for (const std::string& line : lines) fileNames << QString::fromStdString(line);
  lines_ = lines;
  QString refusal = why.empty() ? "" : QString::fromStdString("\n" + why);
  if (loaded) {
    InstallFolders = InstallFoldersOf(ListFolder, lines);
    // A list in "/", the home folder or a system folder is no install of ours, whatever it says.
    for (const std::string& install : InstallFolders) {
      std::string reason = installer::ForbiddenFolderReason(install);
      if (!reason.empty() && refusal.isEmpty())
        refusal = QString::fromStdString("\nThe list lies in \"" + install + "\": " + reason +
                                         "; nothing was removed.");
    }
  }
  if (!loaded || !refusal.isEmpty()) {
    AbortRemoval = true;
    Prompt(this, StandardMessage("Uninstall error!" + refusal));
    Terminate();
  }
}

void TUninstallWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show: a window restored while the removal runs must not start another.
  if (!Terminated && !removalStarted_) {
    removalStarted_ = true;
    startTimer->start();
  }
}

void TUninstallWindow::RunRemoval() {
  startTimer->stop();
  if (ProgramRunning) {
    Prompt(this, Tip("Stillex Converter Runing" + FullWidthComma + "Can't Uninstall!",
                     QMessageBox::Ok, QMessageBox::Critical));
    close();
    return;
  }
  if (AbortRemoval) return;
  int count = static_cast<int>(fileNames.size());
  if (count < 2) {
    // Nothing listed after the marker: the bar has no range; the window stays until closed.
    Prompt(this, StandardMessage("Property value out of range"));
    return;
  }
  progressBar->setRange(1, count - 1);
  progressBar->setValue(0);
  show();
  QApplication::processEvents();
  Pause(200);
  // Locked until the user was told, so that no install starts there meanwhile.
  std::vector<os::TFolder> held;
  TRemovalResult result = RemoveInstall(lines_, InstallFolders, held, *this);
  Prompt(this, EndBox(result));
  // Nothing went when another was at work or the rights were wanting: the program ends at once.
  if (result.end == TRemovalEnd::FolderBusy || result.end == TRemovalEnd::NoRights) {
    Terminate();
    return;
  }
  QApplication::processEvents();
  close();
}

void TUninstallWindow::Removing(const std::string& path) {
  fileLabel->setText(QString::fromStdString(path));
}

void TUninstallWindow::Removed(int done) {
  progressBar->setValue(done);
  Pause(10);
  QApplication::processEvents();
}

}  // namespace uninstaller

#include "installer/uninstaller/UninstallWindow.h"

#include <QApplication>
#include <chrono>
#include <cstring>
#include <thread>

#include "installer/Art.h"
#include "installer/Destination.h"
#include "installer/Layout.h"
#include "installer/Product.h"
#include "installer/uninstaller/Removal.h"
#include "platform/os/Files.h"
#include "platform/os/Launch.h"
#include "platform/os/Processes.h"

namespace uninstaller {

namespace {

void Pause(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

TUninstallWindow::TUninstallWindow() {
  ProcessNames = os::ProcessExeNames;
  TempFolderPath = [] { return os::MakePrivateTempFolder("BremU"); };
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

void TUninstallWindow::FormCreate(const std::string& ownPath) {
  AbortRemoval = false;
  ProgramRunning = false;
  std::string name = os::ExtractFileName(ownPath);
  std::string folder = os::ExtractFilePath(ownPath);
  if (name == "Uninstall") {
    QString question =
        "Are you sure you want to completely remove Stillex Converter and all of it's components?";
    if (Prompt(this, Tip(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question)) !=
        QMessageBox::Yes) {
      AbortRemoval = true;
      Terminate();
      return;
    }
    for (const std::string& process : ProcessNames()) {
      if (process.find("Stillex") != std::string::npos) {
        AbortRemoval = true;
        ProgramRunning = true;
        return;
      }
    }
    // The copy, having another name, removes everything, this file too if the list names it.
    std::string tmp = TempFolderPath();
    if (!tmp.empty()) {
      tmp = os::IncludeTrailingPathDelimiter(tmp);
      os::CopyFileReplacing(ownPath, tmp + "BremUtemp");
      // The list is read as the copy will read it: never through a link or from a FIFO.
      std::string list;
      try {
        if (ReadList(os::TFolder::Open(folder, false), list) == 0)
          os::WriteFileNoFollow(tmp + UninstallList, list, 0644);
      } catch (const os::EFileError&) {
        // The copy then finds no list and says so.
      }
      Launch(tmp + "BremUtemp");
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
  // An install at work there would lose its files as they are written, and list them after.
  std::vector<os::TFolder> held;
  std::string busy = LockInstallFolders(InstallFolders, held);
  if (!busy.empty()) {
    Prompt(this, Tip(QString::fromStdString("Another install or removal is at work in \"" + busy +
                                            "\" now; nothing was removed. Please run the "
                                            "uninstaller again when it has finished."),
                     QMessageBox::Ok, QMessageBox::Warning));
    Terminate();
    return;
  }
  TRemovals removals;
  // Whose the home is, judged once: the group and the leftovers beside the entries by one look.
  const os::THomeOwner home = os::JudgeHome();
  if (!DeleteGroup(held, home, removals)) {
    Prompt(this, StandardMessage("Can not delete program item,Uninstall not be complete."));
    Terminate();
    return;
  }
  std::vector<TOwnedFolder> places = PlacesOf(InstallFolders, held, home);
  std::vector<bool> removed(lines_.size(), false);
  int done = 0;
  auto remove = [&](std::size_t i) {
    fileLabel->setText(fileNames[static_cast<int>(i)]);
    // A failure on one entry leaves it; the rest still go.
    removed[i] = RemoveListedEntry(lines_[i], places, removals) == 0;
    progressBar->setValue(++done);
    Pause(10);
    QApplication::processEvents();
  };
  // The uninstaller and the list go last, and only when all else went: they are what runs again.
  std::vector<std::size_t> uninstallers, lists;
  for (std::size_t i = 1; i < lines_.size(); ++i) {
    std::string name = os::ExtractFileName(lines_[i]);
    if (name == UninstallerName)
      uninstallers.push_back(i);
    else if (name == UninstallList)
      lists.push_back(i);
    else
      remove(i);
  }
  RemoveUnlistedEntries(places, removals);
  RemoveLeftovers(places, removals);
  for (const auto* last : {&uninstallers, &lists})
    for (std::size_t i : *last)
      if (removals.Left().empty()) remove(i);
  if (removals.Left().empty()) {
    Prompt(this, Tip("Stillex was successfully removed from your computer.", QMessageBox::Ok,
                     QMessageBox::Question));
  } else {
    Prompt(this, Tip(QString::fromStdString(
                         KeepWhatIsLeft(removals.Left(), removed, uninstallers, lists, places)),
                     QMessageBox::Ok, QMessageBox::Warning));
  }
  QApplication::processEvents();
  close();
}

std::string TUninstallWindow::KeepWhatIsLeft(const std::vector<TLeft>& failed,
                                             const std::vector<bool>& removed,
                                             const std::vector<std::size_t>& uninstallers,
                                             const std::vector<std::size_t>& lists,
                                             const std::vector<TOwnedFolder>& places) const {
  std::string text = "Stillex could not be removed completely:";
  for (const TLeft& left : failed)
    text += "\n\"" + left.path + "\": " + std::strerror(left.error) + ".";
  std::vector<std::string> left{UninstallMarker};
  for (std::size_t i = 1; i < lines_.size(); ++i)
    if (!removed[i]) left.push_back(lines_[i]);
  for (std::size_t i : lists) {
    if (!RewriteList(lines_[i], left, places)) continue;
    text += "\nWhat is left is listed in \"" + lines_[i] + "\"";
    for (std::size_t u : uninstallers)
      if (!removed[u]) return text + "; run \"" + lines_[u] + "\" again to remove it.";
    return text + ".";
  }
  return text;
}

}  // namespace uninstaller

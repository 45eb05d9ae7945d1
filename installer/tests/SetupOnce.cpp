// Runs one install or one removal in a process of its own, for the tests that interrupt them
// (under strace, or on a small disk mounted where only a child sees it), and then writes the
// boxes shown to standard error, "finished" when the install got to its end:
//   installer_setup_once install FOLDER [FILLER]
//   installer_setup_once uninstall FOLDER
// With FILLER, the disk that holds it is filled up as soon as the uninstaller appears in FOLDER.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "installer/tests/WizardWalk.h"
#include "installer/uninstaller/UninstallWindow.h"

namespace {

bool HoldsUninstaller(const std::string& folder) {
  std::error_code none;  // before the folder is made
  for (const auto& item : std::filesystem::directory_iterator(folder, none))
    if (item.path().filename().string().find("unin00000") != std::string::npos) return true;
  return false;
}

// Fills the small disk that the test mounted, and never a real one: only a tmpfs, and at most
// what such a test disk holds.
bool FillDisk(const std::string& filler) {
  int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct statfs disk {};
  bool small = fstatfs(fd, &disk) == 0 && disk.f_type == TMPFS_MAGIC &&
               static_cast<std::uint64_t>(disk.f_blocks) * disk.f_bsize < (std::uint64_t{1} << 30);
  std::string block(1 << 16, 'f');
  while (small && write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  return small;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::string folder = argv[2];
  std::vector<std::string> boxes;
  bool finished = false;
  if (std::strcmp(argv[1], "install") == 0) {
    // The wizard lets pending events run before each file it writes.
    QTimer look;
    std::string filler = argc > 3 ? argv[3] : "";
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (!HoldsUninstaller(folder)) return;
      look.stop();
      std::fputs(FillDisk(filler) ? "filled\n" : "not filled: no small disk\n", stderr);
    });
    if (!filler.empty()) look.start(0);
    finished = InstallThroughWizard(installer::EmbeddedResources(), folder, boxes);
  } else {
    uninstaller::TUninstallWindow form;
    form.Prompt = [&boxes](QWidget*, const TTipRequest& request) {
      boxes.push_back(request.text.toStdString());
      return QMessageBox::Ok;
    };
    form.ProcessNames = [] { return std::vector<std::string>{}; };
    form.SetStartState(folder + "unin00000");
    if (!form.Terminated) {
      form.show();
      while (form.startTimer->isActive())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  for (const std::string& box : boxes) std::fprintf(stderr, "%s\n", box.c_str());
  if (finished) std::fputs("finished\n", stderr);
  return 0;
}

// unin00000: the uninstaller's main block.
#include <QApplication>

#include "installer/Toolkit.h"
#include "installer/uninstaller/UninstallWindow.h"
#include "platform/os/Launch.h"
#include "platform/os/SpecialFolders.h"
#include "platform/ui/ProgramFont.h"

int main(int argc, char** argv) {
  KeepToolkitOutOfOtherHomes(os::OwnHomeFolder());
  QApplication application(argc, argv);
  QApplication::setApplicationName("Stillex Uninstall");
  ui::UseProgramFont();
  uninstaller::TUninstallWindow form;
  // The executable's own file name decides the run.
  form.SetStartState(os::OwnExecutable());
  // SetStartState calls Terminate when the user declines, the removal goes to a copy, or the list
  // is refused; QCoreApplication::exit before exec has no effect, so this check ends those runs.
  if (form.Terminated) return 0;
  form.show();
  return application.exec();
}

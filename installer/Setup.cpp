// Setup-Brem Stillex: the installer's main block.
#include <QApplication>

#include "installer/SetupWizard.h"
#include "installer/Toolkit.h"
#include "platform/os/SpecialFolders.h"
#include "platform/ui/ProgramFont.h"

int main(int argc, char** argv) {
  // Runs before QApplication exists, so it takes effect before the toolkit starts; it is given
  // this process's own home folder.
  KeepToolkitOutOfOtherHomes(os::OwnHomeFolder());
  QApplication application(argc, argv);
  QApplication::setApplicationName("Setup-Brem Stillex");
  ui::UseProgramFont();
  // The wizard keeps the embedded resources for the whole run. exec returns the code that
  // EndProgram passes to QCoreApplication::exit.
  installer::TSetupWizard form(installer::EmbeddedResources());
  form.show();
  return application.exec();
}

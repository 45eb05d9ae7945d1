// Setup-Brem Stillex: the installer's main block.
#include <QApplication>

#include "installer/Toolkit.h"
#include "installer/Unit1.h"
#include "platform/os/SpecialFolders.h"
#include "platform/ui/ProgramFont.h"

int main(int argc, char** argv) {
  KeepToolkitOutOfOtherHomes(os::OwnHomeFolder());
  QApplication application(argc, argv);
  QApplication::setApplicationName("Setup-Brem Stillex");
  ui::UseProgramFont();
  installer::TForm1 form(installer::EmbeddedResources());
  form.show();
  return application.exec();
}

// The program's main block: the application object, the forms, the splash, the message loop.
#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/Art.h"
#include "app/FFVideoDecoder.h"
#include "app/Forms.h"
#include "app/MemoryRoom.h"
#include "app/Unit1.h"
#include "app/Unit10.h"
#include "app/Unit12.h"
#include "app/Unit14.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "platform/ui/ProgramFont.h"

int main(int argc, char* argv[]) {
  FitAllocatorToLimits();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Stillex");
  QApplication::setApplicationDisplayName("Stillex");
  ui::UseProgramFont();
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Art::WindowIcon())));

  auto mainForm = std::make_unique<TForm1>(std::make_unique<FFVideoDecoder>());
  Form1 = mainForm.get();
  RUN_FORM = new TRUN_FORM(Form1);
  about_form = new Tabout_form(Form1);
  logo_flash = new Tlogo_flash;
  sure_Form = new Tsure_Form(Form1);
  Form3 = new TForm3(*Form1);

  // The splash closing is no reason to quit: the main window comes next.
  QApplication::setQuitOnLastWindowClosed(false);
  CentreOnScreen(logo_flash);
  logo_flash->exec();
  delete logo_flash;
  logo_flash = nullptr;
  QApplication::setQuitOnLastWindowClosed(true);

  CentreOnScreen(Form1);
  Form1->show();
  return application.exec();
}

// The program's main block: the application object, the forms, the splash, the message loop.
#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/FFVideoDecoder.h"
#include "app/run/MemoryRoom.h"
#include "app/windows/AboutBox.h"
#include "app/windows/Art.h"
#include "app/windows/EffectsPanel.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "app/windows/OutputDialog.h"
#include "app/windows/SplashWindow.h"
#include "platform/ui/ProgramFont.h"

int main(int argc, char* argv[]) {
  FitAllocatorToLimits();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Stillex");
  QApplication::setApplicationDisplayName("Stillex");
  ui::UseProgramFont();
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(Art::WindowIcon())));

  auto mainForm = std::make_unique<TMainWindow>(std::make_unique<FFVideoDecoder>());
  MainWindow = mainForm.get();
  OutputDialog = new TOutputDialog(MainWindow);
  AboutBox = new TAboutBox(MainWindow);
  SplashWindow = new TSplashWindow;
  MessageBox = new TMessageBox(MainWindow);
  EffectsPanel = new TEffectsPanel(*MainWindow);

  // The splash closing is no reason to quit: the main window comes next.
  QApplication::setQuitOnLastWindowClosed(false);
  CentreOnScreen(SplashWindow);
  SplashWindow->exec();
  delete SplashWindow;
  SplashWindow = nullptr;
  QApplication::setQuitOnLastWindowClosed(true);

  CentreOnScreen(MainWindow);
  MainWindow->show();
  return application.exec();
}

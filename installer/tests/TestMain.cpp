/*
 * Runs every Google Test inside one QApplication, offscreen unless QT_QPA_PLATFORM is already set,
 * with the program font applied.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ui/ProgramFont.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName("Setup-Brem Stillex");
  ui::UseProgramFont();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Moving the borderless windows by their background with real presses and releases (xdotool,
// through XTest) on a real X server under a window manager, each window's place read back from
// the server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/FFVideoDecoder.h"
#include "app/tests/WindowManagerTest.h"
#include "app/windows/AboutBox.h"
#include "app/windows/EffectsPanel.h"
#include "app/windows/Forms.h"
#include "app/windows/MainWindow.h"
#include "app/windows/MessageBox.h"
#include "app/windows/OutputDialog.h"

namespace {

QStringList PointerTo(QPoint p) {
  return {"mousemove", QString::number(p.x()), QString::number(p.y())};
}

// Presses the left button at p on the screen, goes by in steps, as a hand drags, and lets go.
void Drag(QPoint p, QPoint by) {
  constexpr int kSteps = 5;
  QStringList drag = PointerTo(p) << "mousedown"
                                  << "1"
                                  << "sleep"
                                  << "0.1";
  for (int i = 1; i <= kSteps; ++i) {
    const QPoint step = by * i / kSteps - by * (i - 1) / kSteps;
    drag << "mousemove_relative"
         << "--" << QString::number(step.x()) << QString::number(step.y()) << "sleep"
         << "0.05";
  }
  Xdotool(drag << "sleep"
               << "0.1"
               << "mouseup"
               << "1");
}

// Where the pointer goes on after the button is up: a window left following it shows there.
void PointerGoesOn() {
  Xdotool({"mousemove_relative", "--", "-70", "-90"});
}

// The program's forms, made as the main block makes them, the main window in the screen's middle.
class WindowMove : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!whyNoWindowManager.empty()) GTEST_SKIP() << whyNoWindowManager;
    MainWindow = new TMainWindow(std::make_unique<FFVideoDecoder>());
    OutputDialog = new TOutputDialog(MainWindow);
    AboutBox = new TAboutBox(MainWindow);
    MessageBox = new TMessageBox(MainWindow);
    EffectsPanel = new TEffectsPanel(*MainWindow);
    MainWindow->move(kMainPlace);
    MainWindow->show();
    Settle();
  }
  void TearDown() override {
    delete MainWindow;  // and the forms it owns
    MainWindow = nullptr;
    OutputDialog = nullptr;
    AboutBox = nullptr;
    MessageBox = nullptr;
    EffectsPanel = nullptr;
  }

  // Runs check while the box is up, shown modally by show, then closes the box.
  static void WhileUp(QDialog* box, const std::function<void()>& show,
                      const std::function<void()>& check) {
    QTimer::singleShot(0, box, [&] {
      Settle();
      check();
      box->close();
    });
    show();
  }

  static constexpr QPoint kMainPlace{560, 300};
};

// On each window that moves by its background: a click there moves nothing, also once the pointer
// goes on; a drag moves the window the drag's way, and it stays there when the pointer goes on.
// Where the move was handed to the window manager at the press, the manager started it after the
// click's release, and the window followed the pointer with no button held.
TEST_F(WindowMove, AClickOnTheBackgroundMovesNothingADragMovesTheWindow) {
  const auto expectClickAndDrag = [](const char* name, QWidget* window, const QWidget* background,
                                     QPoint point) {
    SCOPED_TRACE(name);
    ASSERT_EQ(window->childAt(point), background) << "not the background there";
    const QPoint at = ServerPlace(window);
    Xdotool(PointerTo(at + point) + QStringList{"click", "1"});
    PointerGoesOn();
    EXPECT_EQ(ServerPlace(window), at) << "after a click";

    const QPoint by(-100, -120);
    Drag(at + point, by);
    const QPoint dragged = ServerPlace(window);
    EXPECT_EQ(dragged, at + by) << "after a drag";
    PointerGoesOn();
    EXPECT_EQ(ServerPlace(window), dragged) << "after a drag, the pointer gone on";
  };
  // On the empty footer right of E-mail.
  expectClickAndDrag("main window", MainWindow, MainWindow->background, QPoint(600, 520));
  WhileUp(
      AboutBox, [] { MainWindow->ShowAbout(); },
      [&] { expectClickAndDrag("About box", AboutBox, AboutBox->background, QPoint(40, 230)); });
  WhileUp(
      OutputDialog, [] { OutputDialog->exec(); },
      [&] {
        expectClickAndDrag("output dialog", OutputDialog, OutputDialog->background, QPoint(20, 20));
      });
  WhileUp(
      MessageBox,
      [] {
        ShowMessageBox(MainWindow, TMessageMode::Notice, "          Please input video file.");
      },
      [&] {
        expectClickAndDrag("message box", MessageBox, MessageBox->background, QPoint(20, 100));
      });

  // The effects panel docks to the main window's right edge: the main window goes with it.
  MainWindow->ShowEffects();
  Settle();
  const QPoint mainAt = ServerPlace(MainWindow);
  expectClickAndDrag("effects panel", EffectsPanel, EffectsPanel->background, QPoint(100, 20));
  EXPECT_EQ(ServerPlace(MainWindow), mainAt + QPoint(-100, -120)) << "the main window, docked";
}

// However the main window was dragged, also partly off the screen where enough of it is left, the
// About box opens over it, on the screen. Qt's own centring allowed for a frame the main window
// lacks, and put the box beside a main window that hangs off the screen.
TEST_F(WindowMove, TheAboutBoxOpensOverTheMainWindowWhereverItWasDragged) {
  const struct {
    QPoint pressed;  // on the main window's background
    QPoint to;       // where the drag takes the main window
  } cases[] = {
      {{600, 520}, {300, 200}},    // on the screen
      {{10, 30}, {1500, 800}},     // off the bottom right
      {{790, 530}, {-300, -200}},  // off the top left
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.to.x()) + "," + std::to_string(c.to.y()));
    ASSERT_EQ(MainWindow->childAt(c.pressed), MainWindow->background);
    MainWindow->move(kMainPlace);
    Settle();
    const QPoint from = ServerPlace(MainWindow);
    Drag(from + c.pressed, c.to - from);
    const QRect mainWindow(ServerPlace(MainWindow), MainWindow->size());
    QRect about;
    WhileUp(
        AboutBox, [] { MainWindow->ShowAbout(); },
        [&] { about = QRect(ServerPlace(AboutBox), AboutBox->size()); });
    EXPECT_TRUE(mainWindow.contains(about) && MainWindow->screen()->geometry().contains(about))
        << "About box at " << about.x() << "," << about.y() << ", main window at " << mainWindow.x()
        << "," << mainWindow.y();
  }
}

}  // namespace

// What the tests on a real X server under a window manager share (Xvfb and openbox, which the
// test program starts itself): the offscreen platform keeps no window manager that could disagree
// with what Qt believes, and takes no pointer events from outside.
#pragma once

#include <QPoint>
#include <QStringList>
#include <ostream>
#include <string>

class QWidget;

// Why the cases cannot run here; empty when the X server, its window manager and the tools are
// up.
extern std::string whyNoWindowManager;

// The window's place on the screen as the X server has it.
QPoint ServerPlace(const QWidget* window);
// Lets the window manager place what was just mapped or moved.
void Settle();
// Where the server has a window once it stands where it was asked to, or where it stands after
// ten seconds of waiting for that.
QPoint SettledPlace(const QWidget* window, QPoint asked);
// Real pointer events (XTest) through xdotool with these arguments; the windows take them as they
// come, as from a user's mouse, and have settled when it returns.
void Xdotool(const QStringList& arguments);

// Places as x,y in the cases' messages.
inline void PrintTo(const QPoint& point, std::ostream* out) {
  *out << point.x() << "," << point.y();
}

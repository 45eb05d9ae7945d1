/*
 * Shows a frameless, topmost splash that fades in, holds and fades out. Showing it starts a 30 ms
 * fade timer that raises the alpha by 15 per step, then a 2 s hold, then a fade that lowers it by
 * 10 per step until the window closes. A press or release on the picture skips the current phase.
 */
#include "app/windows/SplashWindow.h"

#include "app/windows/Art.h"
#include "app/windows/Forms.h"

TSplashWindow* SplashWindow = nullptr;

TSplashWindow::TSplashWindow(QWidget* owner)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog) {
  setWindowTitle("Stillex");
  setFixedSize(400, 220);
  picture = new TImage(this, Art::SplashPicture());
  // The window starts fully transparent, so it stays invisible until the first fade step.
  SetAlpha(0);
  fadeTimer.setInterval(30);
  holdTimer.setInterval(2000);
  connect(&fadeTimer, &QTimer::timeout, this, &TSplashWindow::FadeStep);
  connect(&holdTimer, &QTimer::timeout, this, &TSplashWindow::HoldEnded);
  connect(picture, &TImage::mouseDown, this, &TSplashWindow::Pressed);
  connect(picture, &TImage::mouseUp, this, &TSplashWindow::Released);
}

void TSplashWindow::SetAlpha(int alpha) {
  windowAlpha_ = alpha;
  setWindowOpacity(alpha / 255.0);
}

void TSplashWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  StartFadeIn();
}

void TSplashWindow::StartFadeIn() {
  fadeTimer.start();
  FadeAlpha = 0;
  FadingOut = false;
}

void TSplashWindow::FadeStep() {
  // Fading in shows 0, 15, and so on up to 255. The following step leaves 270, so this tick shows
  // 255 again and hands over to the hold.
  if (FadeAlpha > 255) {
    FadeAlpha = 255;
    SetAlpha(255);
    fadeTimer.stop();
    holdTimer.start();
    return;
  }
  SetAlpha(FadeAlpha);
  FadeAlpha += FadingOut ? -10 : 15;
  // Fading out from 255 shows 255, 245 and so on down to 5. The step after 5 reaches -5, which
  // stops the timer and closes the window.
  if (FadeAlpha < 0) {
    fadeTimer.stop();
    close();
  }
}

void TSplashWindow::HoldEnded() {
  FadingOut = true;
  holdTimer.stop();
  fadeTimer.start();
}

void TSplashWindow::Pressed() {
  // During the fade-in, a press jumps to full opacity and starts the hold. During the hold, it
  // starts the fade-out. During the fade-out, it does nothing.
  if (fadeTimer.isActive() && !FadingOut) {
    FadeAlpha = 255;
    fadeTimer.stop();
    holdTimer.start();
    SetAlpha(255);
  } else if (holdTimer.isActive()) {
    HoldEnded();
  }
}

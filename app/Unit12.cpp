/*
 * Shows a frameless, always-on-top splash picture that fades in, holds for two seconds, fades out
 * and then closes itself. Each show starts Timer1, whose 30 ms steps move FadeAlpha. Once the
 * fade-in passes 255, Timer2 holds the picture and then restarts Timer1 in fade-out mode. A press
 * or release on the picture skips the fade-in or cuts the hold short.
 */
#include "app/Unit12.h"

#include "app/Art.h"
#include "app/Forms.h"

Tlogo_flash* logo_flash = nullptr;

Tlogo_flash::Tlogo_flash(QWidget* owner)
    : QDialog(owner, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog) {
  setWindowTitle("Stillex");
  setFixedSize(400, 220);
  Image1 = new TImage(this, Art::SplashPicture());
  SetAlpha(0);
  Timer1.setInterval(30);
  Timer2.setInterval(2000);
  connect(&Timer1, &QTimer::timeout, this, &Tlogo_flash::Timer1Timer);
  connect(&Timer2, &QTimer::timeout, this, &Tlogo_flash::Timer2Timer);
  connect(Image1, &TImage::mouseDown, this, &Tlogo_flash::Image1MouseDown);
  connect(Image1, &TImage::mouseUp, this, &Tlogo_flash::Image1MouseUp);
}

void Tlogo_flash::SetAlpha(int alpha) {
  windowAlpha_ = alpha;
  setWindowOpacity(alpha / 255.0);
}

void Tlogo_flash::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void Tlogo_flash::FormShow() {
  Timer1.start();
  FadeAlpha = 0;
  FadingOut = false;
}

void Tlogo_flash::Timer1Timer() {
  if (FadeAlpha > 255) {
    FadeAlpha = 255;
    SetAlpha(255);
    Timer1.stop();
    Timer2.start();
    return;
  }
  SetAlpha(FadeAlpha);
  // Fading in shows 0, 15, …, 255, then 270 ends the fade-in. Fading out shows 255, 245, …, 5,
  // then -5 closes the window.
  FadeAlpha += FadingOut ? -10 : 15;
  if (FadeAlpha < 0) {
    Timer1.stop();
    close();
  }
}

void Tlogo_flash::Timer2Timer() {
  FadingOut = true;
  Timer2.stop();
  Timer1.start();
}

void Tlogo_flash::Image1MouseDown() {
  if (Timer1.isActive() && !FadingOut) {
    FadeAlpha = 255;
    Timer1.stop();
    Timer2.start();
    SetAlpha(255);
  } else if (Timer2.isActive()) {
    Timer2Timer();
  }
}

// The splash window: fades in over the screen at start-up, holds, and fades out.
#pragma once

#include <QDialog>
#include <QTimer>

class TImage;

class TSplashWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TSplashWindow(QWidget* owner = nullptr);

  TImage* picture;
  QTimer fadeTimer;  // 30 ms fade steps
  QTimer holdTimer;  // 2 s hold

  int FadeAlpha = 0;  // the alpha the next fade step shows
  bool FadingOut = false;
  int WindowAlpha() const { return windowAlpha_; }

  void StartFadeIn();
  void FadeStep();
  void HoldEnded();
  void Pressed();
  void Released() { Pressed(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetAlpha(int alpha);
  int windowAlpha_ = 0;
};

extern TSplashWindow* SplashWindow;

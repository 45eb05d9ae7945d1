// The splash window: fades in over the screen at start-up, holds, and fades out.
#pragma once

#include <QDialog>
#include <QTimer>

class TImage;

class Tlogo_flash : public QDialog {
  Q_OBJECT

 public:
  explicit Tlogo_flash(QWidget* owner = nullptr);

  TImage* Image1;
  QTimer Timer1;  // 30 ms fade steps
  QTimer Timer2;  // 2 s hold

  int FadeAlpha = 0;  // the alpha the next fade step shows
  bool FadingOut = false;
  int WindowAlpha() const { return windowAlpha_; }

  void FormShow();
  void Timer1Timer();
  void Timer2Timer();
  void Image1MouseDown();
  void Image1MouseUp() { Image1MouseDown(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SetAlpha(int alpha);
  int windowAlpha_ = 0;
};

extern Tlogo_flash* logo_flash;

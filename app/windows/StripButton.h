// A button drawn from a strip of four equal cells (normal, hover, pressed, disabled). With Ani on
// it cross-fades from the normal to the hover cell when the mouse enters, and back on leaving.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <vector>

class TStripButton : public QWidget {
  Q_OBJECT

 public:
  explicit TStripButton(QWidget* owner);

  // The strip; a non-empty one sizes the control to one cell and switches Ani on.
  void SetPicture(const QImage& strip);
  const QImage& Picture() const { return picture_; }
  // A strip whose cells of the given size carry the caption (see SetCaption).
  void SetCaptionPicture(int cellWidth, int cellHeight, const QString& caption);
  // The picture's pixels to paint on; an empty picture first becomes a bitmap of the control's
  // size.
  QImage& PictureCanvas();

  bool Ani = false;
  void SetAni(bool value) { Ani = value; }

  // What the control shows now.
  const QImage& Face() const { return face_; }
  int Alpha() const { return alpha_; }
  bool FadingIn() const { return fadingIn_; }
  bool FadingOut() const { return fadingOut_; }
  bool Fading() const { return FadeTimer.isActive(); }
  QImage Cell(int index) const;

  QTimer FadeTimer;

 public slots:
  void FadeStep();

 signals:
  void clicked();
  void mouseEntered();
  void mouseLeft();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Show(const QImage& image);
  // Mouse enter (hover) or leave: a fade with Ani, else the cell at once.
  void FadeTo(bool hover);
  void BlendCells();

  QImage picture_;
  QImage normalCopy_;
  QImage hoverCopy_;
  QImage face_;
  bool pictureChanged_ = false;
  int alpha_ = 0;
  bool fadingIn_ = false;
  bool fadingOut_ = false;
  // table[a][d + 255] = floor(a x d / 256), so a blend step needs no multiplication.
  std::vector<int> blendTable_;
};

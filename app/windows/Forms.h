// What every borderless window of the program shares: the rounded shape, dragging by the
// background picture, centring, and the picture control the backgrounds are drawn with.
#pragma once

#include <QImage>
#include <QWidget>

// The window's shape: a rounded rectangle from (left, top) to its size, with 9 x 9 corners.
void SetRoundRegion(QWidget* window, int left = 1, int top = 1);
// Called at a press on the window's background: the window follows the mouse once it is dragged
// with the left button held, as from a caption bar; a click moves nothing.
void DragWindow(QWidget* window);
// Centres a window on its screen (left = screen width div 2 - width div 2, top alike).
void CentreOnScreen(QWidget* window);
// Centres a box on another window.
void CentreOn(QWidget* box, const QWidget* caller);
// Moves a window that hangs off its screen's free area back into it, as far as it fits.
void KeepOnScreen(QWidget* window);
// Runs pending window messages.
void ProcessMessages();
// The standard message box, captioned with the program's name.
void ShowMessage(const QString& text);

class QLabel;
class TStripButton;

// A label at (x, y) in the windows' font; auto-sized unless a width is given.
QLabel* MakeLabel(QWidget* owner, const QString& text, int x, int y, int pixelSize = 12,
                  int width = 0);
// A control that shows a caption drawn on its picture, in cells of the given size: the caption
// becomes its accessible name, and its "caption" property and font are what layout checks
// measure.
void SetCaption(QWidget* control, int cellWidth, int cellHeight, const QString& caption);
// The fading close button of a box's top right corner (56 x 22).
TStripButton* MakeCloseButton(QWidget* owner, int left);

// A picture on a window: paints its image at (0, 0) and reports presses and clicks.
class TImage : public QWidget {
  Q_OBJECT

 public:
  TImage(QWidget* owner, const QImage& picture = {});
  void SetPicture(const QImage& picture);
  QImage& Picture() { return picture_; }

 signals:
  void mouseDown(Qt::MouseButton button);
  void mouseUp(Qt::MouseButton button);
  void clicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
};

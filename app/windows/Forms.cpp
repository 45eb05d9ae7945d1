#include "app/windows/Forms.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include "app/windows/Art.h"
#include "app/windows/StripButton.h"

void SetRoundRegion(QWidget* window, int left, int top) {
  QPainterPath path;
  path.addRoundedRect(QRectF(left, top, window->width() - left, window->height() - top), 4.5, 4.5);
  window->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

namespace {

// One press on a window's background. The window follows the mouse only while the left button is
// held, moved here rather than by the window manager: a move handed to the manager at the press
// (startSystemMove) starts there after the release where press and release come back to back, as
// a tap or any quick click gives them, and the window then follows the pointer with no button
// held. A press that the mouse leaves by less than the drag distance is a click: it moves nothing.
class TBackgroundDrag : public QObject {
 public:
  // Goes with the window at the latest.
  explicit TBackgroundDrag(QWidget* window)
      : QObject(window), window_(window), pressedAt_(window->pos()) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The same event reaches the filter once for each object it passes on its way.
    if (over_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease) {
      End();
    } else if (event->type() == QEvent::MouseMove) {
      auto* move = static_cast<QMouseEvent*>(event);
      const QEventPoint& pointer = move->point(0);
      const QPoint draggedBy = (pointer.globalPosition() - pointer.globalPressPosition()).toPoint();
      if (!(move->buttons() & Qt::LeftButton)) {
        End();
      } else if (dragging_ || draggedBy.manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        Follow(draggedBy);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Follow(QPoint draggedBy) {
    // Where a program cannot place its windows (Wayland), only the compositor's move can move
    // one: handed over from a drag, while the button is held.
    if (QGuiApplication::platformName().startsWith("wayland")) {
      End();
      if (QWindow* handle = window_->windowHandle()) handle->startSystemMove();
      return;
    }
    window_->move(pressedAt_ + draggedBy);
  }
  void End() {
    over_ = true;
    qApp->removeEventFilter(this);
    deleteLater();
  }

  QWidget* const window_;
  const QPoint pressedAt_;  // where the window was at the press
  bool dragging_ = false;
  bool over_ = false;
};

}  // namespace

void DragWindow(QWidget* window) {
  static QPointer<TBackgroundDrag> pressed;
  delete pressed;  // a press without its release: that drag is over
  pressed = new TBackgroundDrag(window->window());
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  window->move(area.x() + area.width() / 2 - window->width() / 2,
               area.y() + area.height() / 2 - window->height() / 2);
}

void CentreOn(QWidget* box, const QWidget* caller) {
  box->move(caller->x() + caller->width() / 2 - box->width() / 2,
            caller->y() + caller->height() / 2 - box->height() / 2);
}

void KeepOnScreen(QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const auto within = [](int at, int size, int first, int room) {
    return std::max(first, std::min(at, first + room - size));
  };
  window->move(within(window->x(), window->width(), area.x(), area.width()),
               within(window->y(), window->height(), area.y(), area.height()));
}

QLabel* MakeLabel(QWidget* owner, const QString& text, int x, int y, int pixelSize, int width) {
  auto* label = new QLabel(text, owner);
  // Labels show names of files and folders, which may look like markup: never read it as such.
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  label->move(x, y);
  if (width > 0)
    label->resize(width, 18);
  else
    label->adjustSize();
  return label;
}

void SetCaption(QWidget* control, int cellWidth, int cellHeight, const QString& caption) {
  control->setFont(Art::CaptionFont(cellWidth, cellHeight, caption));
  control->setProperty("caption", caption);
  control->setAccessibleName(caption);
}

TStripButton* MakeCloseButton(QWidget* owner, int left) {
  auto* button = new TStripButton(owner);
  button->SetPicture(Art::ButtonStrip(56, 22, Art::TGlyph::Close));
  button->move(left, 1);
  button->Ani = true;
  return button;
}

void ProcessMessages() {
  QApplication::processEvents();
}

void ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, "Stillex", text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

TImage::TImage(QWidget* owner, const QImage& picture) : QWidget(owner) {
  SetPicture(picture);
}

void TImage::SetPicture(const QImage& picture) {
  picture_ = picture;
  if (!picture_.isNull()) resize(picture_.size());
  update();
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
}

void TImage::mousePressEvent(QMouseEvent* event) {
  emit mouseDown(event->button());
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseUp(event->button());
  if (rect().contains(event->position().toPoint())) emit clicked();
}

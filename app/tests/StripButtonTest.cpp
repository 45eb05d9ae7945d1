/*
 * Checks TStripButton, which shows one cell of a horizontal picture strip at a time, against a
 * 40x10 strip of four 10-pixel cells, and checks THoverImage's signals. The tests expect cell 0 at
 * rest, cell 1 under the pointer, cell 2 while pressed and cell 3 when disabled. Entering and
 * leaving fade between cells 0 and 1; the tests drive that fade by calling FadeStep themselves and
 * read the result from one pixel of Face.
 */
#include "app/windows/StripButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "app/windows/HoverImage.h"

namespace {

// Four distinct colours, so a single pixel tells the cells apart; every channel of cell 1 exceeds
// cell 0's, so each Blend difference is positive.
const QColor kCells[] = {QColor(10, 20, 30), QColor(250, 200, 130), QColor(0, 0, 255),
                         QColor(128, 128, 128)};

QImage Strip() {
  QImage strip(40, 10, QImage::Format_RGB32);
  QPainter p(&strip);
  for (int i = 0; i < 4; ++i) p.fillRect(i * 10, 0, 10, 10, kCells[i]);
  return strip;
}

// Samples (5,5), the middle of a 10-pixel cell.
QColor FaceColor(const TStripButton& b) {
  return b.Face().pixelColor(5, 5);
}

void Enter(QWidget* w) {
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(w, &event);
}

void Leave(QWidget* w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(w, &event);
}

// The blend the button draws at an alpha, channel by channel.
int Blend(int normal, int hover, int alpha) {
  // The shift by 8 divides by 256, so alpha 255 falls just short of the hover colour: red gives 10
  // + (255*240 >> 8) = 249, not 250.
  return normal + ((alpha * (hover - normal)) >> 8);
}

TEST(StripButtonTest, PictureSizesTheControlToOneCell) {
  TStripButton empty(nullptr);
  // With no picture the button keeps a 105x105 size, has a null Face, and its canvas matches that
  // size.
  EXPECT_EQ(empty.size(), QSize(105, 105));
  EXPECT_TRUE(empty.Face().isNull());
  QImage& canvas = empty.PictureCanvas();
  EXPECT_EQ(canvas.size(), QSize(105, 105));

  TStripButton b(nullptr);
  EXPECT_FALSE(b.Ani);
  b.SetPicture(Strip());
  // The four-cell strip makes the button 10x10, one cell.
  EXPECT_EQ(b.size(), QSize(10, 10));
  EXPECT_TRUE(b.Ani);
  EXPECT_EQ(FaceColor(b), kCells[0]);
  b.setEnabled(false);
  EXPECT_EQ(FaceColor(b), kCells[3]);
  Enter(&b);  // a disabled button ignores the mouse
  EXPECT_FALSE(b.Fading());
  EXPECT_EQ(FaceColor(b), kCells[3]);
}

TEST(StripButtonTest, FadeInDrawsTwentySixStepsThenTheHoverCell) {
  TStripButton b(nullptr);
  b.SetPicture(Strip());
  // A day-long interval keeps the timer from firing while the test runs.
  b.FadeTimer.setInterval(86'400'000);  // the test steps the fade itself
  Enter(&b);
  EXPECT_TRUE(b.FadingIn());
  EXPECT_TRUE(b.Fading());
  // Each FadeStep draws at the current alpha and then raises it by 10, so steps 0 to 24 show alpha
  // 0 to 240.
  for (int step = 0; step < 25; ++step) {
    b.FadeStep();
    const int alpha = step * 10;
    EXPECT_EQ(FaceColor(b),
              QColor(Blend(10, 250, alpha), Blend(20, 200, alpha), Blend(30, 130, alpha)))
        << step;
    EXPECT_TRUE(b.Fading());
  }
  // The 26th step would pass 255, so it shows the hover cell itself and stops with Alpha at 255.
  b.FadeStep();
  EXPECT_EQ(FaceColor(b), kCells[1]);
  EXPECT_EQ(b.Alpha(), 255);
  EXPECT_FALSE(b.Fading());
  EXPECT_FALSE(b.FadingIn());
}

TEST(StripButtonTest, LeavingReversesFromTheAlphaReached) {
  TStripButton b(nullptr);
  b.SetPicture(Strip());
  b.FadeTimer.setInterval(86'400'000);  // the test steps the fade itself
  Enter(&b);
  for (int i = 0; i < 5; ++i) b.FadeStep();
  // Five steps drew alpha 0 to 40 and left Alpha at 50.
  EXPECT_EQ(b.Alpha(), 50);
  Leave(&b);
  EXPECT_TRUE(b.FadingOut());
  // Leaving keeps the alpha reached. The first step back draws at 50 (red 10 + (50*240 >> 8) = 56)
  // and lowers Alpha to 40.
  b.FadeStep();
  EXPECT_EQ(FaceColor(b), QColor(Blend(10, 250, 50), Blend(20, 200, 50), Blend(30, 130, 50)));
  EXPECT_EQ(b.Alpha(), 40);
  for (int i = 0; i < 5; ++i) b.FadeStep();
  EXPECT_EQ(FaceColor(b), kCells[0]);
  EXPECT_EQ(b.Alpha(), 0);
  EXPECT_FALSE(b.Fading());
}

TEST(StripButtonTest, PressAndReleaseEndTheFadeAndClick) {
  TStripButton b(nullptr);
  b.SetPicture(Strip());
  b.FadeTimer.setInterval(86'400'000);  // the test steps the fade itself
  QSignalSpy clicks(&b, &TStripButton::clicked);
  Enter(&b);
  b.FadeStep();
  // A press ends any fade, sets Alpha to 255 and shows the pressed cell 2.
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(b.Fading());
  EXPECT_EQ(b.Alpha(), 255);
  EXPECT_EQ(FaceColor(b), kCells[2]);
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(FaceColor(b), kCells[1]);
  EXPECT_EQ(clicks.count(), 1);
  QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(5, 5));
  // (30,5) lies outside the 10x10 button, so this release emits no clicked.
  QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(30, 5));  // released outside
  EXPECT_EQ(clicks.count(), 1);
  // After a click a leave fades out from the full hover picture.
  Leave(&b);
  b.FadeStep();
  // The fade out starts from 255, so its first face is the blend at 255 (red 249), not cell 1.
  EXPECT_EQ(FaceColor(b), QColor(Blend(10, 250, 255), Blend(20, 200, 255), Blend(30, 130, 255)));
}

TEST(StripButtonTest, PaintingOnThePictureShowsAtTheNextRepaint) {
  TStripButton b(nullptr);
  b.SetPicture(Strip());
  b.SetAni(false);  // showing may bring the pointer in; no fade then
  b.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
  // PictureCanvas is the picture the button draws from, so the red shows at the repaint without a
  // new SetPicture.
  QPainter(&b.PictureCanvas()).fillRect(0, 0, 10, 10, Qt::red);
  b.repaint();
  EXPECT_EQ(FaceColor(b), QColor(Qt::red));
}

TEST(StripButtonTest, WithoutAniTheCellsSwitchAtOnce) {
  TStripButton b(nullptr);
  b.SetPicture(Strip());
  b.FadeTimer.setInterval(86'400'000);  // the test steps the fade itself
  b.SetAni(false);
  Enter(&b);
  EXPECT_FALSE(b.Fading());
  EXPECT_EQ(FaceColor(b), kCells[1]);
  Leave(&b);
  EXPECT_EQ(FaceColor(b), kCells[0]);
}

TEST(HoverImageTest, ReportsEnterLeaveAndButtons) {
  THoverImage image(nullptr);
  image.resize(20, 10);
  QSignalSpy entered(&image, &THoverImage::mouseEntered);
  QSignalSpy left(&image, &THoverImage::mouseLeft);
  QSignalSpy down(&image, &THoverImage::mouseDown);
  Enter(&image);
  Leave(&image);
  QTest::mousePress(&image, Qt::RightButton, {}, QPoint(2, 2));
  EXPECT_EQ(entered.count(), 1);
  EXPECT_EQ(left.count(), 1);
  ASSERT_EQ(down.count(), 1);
  EXPECT_EQ(down.first().first().value<Qt::MouseButton>(), Qt::RightButton);
  // The canvas follows the widget's size set by resize.
  EXPECT_EQ(image.Canvas().size(), QSize(20, 10));
}

}  // namespace

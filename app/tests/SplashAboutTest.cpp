#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QUrl>

#include "app/Forms.h"
#include "app/KivButton.h"
#include "app/Maker.h"
#include "app/Unit10.h"
#include "app/Unit12.h"
#include "app/Unit14.h"
#include "app/tests/WindowTest.h"

namespace {

// The test steps the timers' handlers itself; the real timers must not tick in between.
void HoldTimers(Tlogo_flash& splash) {
  splash.Timer1.setInterval(24 * 3600 * 1000);
  splash.Timer2.setInterval(24 * 3600 * 1000);
}

TEST(SplashTest, FadesInHoldsAndFadesOut) {
  Tlogo_flash splash;
  EXPECT_EQ(splash.Timer1.interval(), 30);
  EXPECT_EQ(splash.Timer2.interval(), 2000);
  EXPECT_FALSE(splash.Timer1.isActive());
  HoldTimers(splash);
  splash.show();
  EXPECT_TRUE(splash.Timer1.isActive());
  for (int step = 0; step < 18; ++step) {
    splash.Timer1Timer();
    EXPECT_EQ(splash.WindowAlpha(), step * 15);
  }
  splash.Timer1Timer();  // past 255: the hold begins
  EXPECT_EQ(splash.WindowAlpha(), 255);
  EXPECT_FALSE(splash.Timer1.isActive());
  EXPECT_TRUE(splash.Timer2.isActive());
  splash.Timer2Timer();
  EXPECT_TRUE(splash.FadingOut);
  EXPECT_TRUE(splash.Timer1.isActive());
  for (int alpha = 255; alpha >= 5; alpha -= 10) {
    ASSERT_TRUE(splash.isVisible());
    splash.Timer1Timer();
    EXPECT_EQ(splash.WindowAlpha(), alpha);
  }
  EXPECT_FALSE(splash.isVisible());
}

TEST(SplashTest, ClicksJumpToTheHoldAndEndIt) {
  Tlogo_flash splash;
  HoldTimers(splash);
  splash.show();
  splash.Timer1Timer();
  splash.Timer1Timer();
  QTest::mousePress(splash.Image1, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(splash.WindowAlpha(), 255);
  EXPECT_TRUE(splash.Timer2.isActive());
  EXPECT_FALSE(splash.Timer1.isActive());
  QTest::mouseRelease(splash.Image1, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(splash.FadingOut);
  EXPECT_TRUE(splash.Timer1.isActive());
  EXPECT_FALSE(splash.Timer2.isActive());
  splash.Timer1Timer();
  splash.Timer1Timer();
  const int alpha = splash.FadeAlpha;
  QTest::mouseClick(splash.Image1, Qt::LeftButton, {}, QPoint(10, 10));  // no effect now
  EXPECT_EQ(splash.FadeAlpha, alpha);
  EXPECT_TRUE(splash.FadingOut);
}

TEST(AboutTest, ShowsVersionAndOpensTheLink) {
  Tabout_form about;
  EXPECT_EQ(about.size(), QSize(417, 255));
  EXPECT_EQ(about.Label6->text(), "2.8");
  EXPECT_EQ(about.Label4->text(), "Learn more information please visit");
  EXPECT_EQ(about.Label2->text(), kMakerWebPage);
  about.show();
  {
    const TStandInLauncher launcher(0);
    QTest::mouseClick(about.Label2, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return OpensUnderWay() == 0; }));
    EXPECT_EQ(launcher.Arguments(), QStringList(kMakerWebPage));
  }
  QTest::mouseClick(about.KivButton2, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(about.isVisible());
}

}  // namespace

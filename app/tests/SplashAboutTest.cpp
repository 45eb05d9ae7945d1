/*
 * Checks the splash window's fade-in, hold and fade-out by calling its timer handlers directly,
 * and how mouse clicks cut the sequence short. Also checks the About box's texts and size, that
 * its link passes the web page to a launcher, and that its close button hides it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QUrl>

#include "app/tests/WindowTest.h"
#include "app/windows/AboutBox.h"
#include "app/windows/Forms.h"
#include "app/windows/Maker.h"
#include "app/windows/MessageBox.h"
#include "app/windows/SplashWindow.h"
#include "app/windows/StripButton.h"

namespace {

// The test steps the timers' handlers itself; the real timers must not tick in between.
void HoldTimers(TSplashWindow& splash) {
  // A day-long interval keeps the timers active for the isActive checks while they never fire
  // during the test.
  splash.fadeTimer.setInterval(24 * 3600 * 1000);
  splash.holdTimer.setInterval(24 * 3600 * 1000);
}

TEST(SplashTest, FadesInHoldsAndFadesOut) {
  TSplashWindow splash;
  EXPECT_EQ(splash.fadeTimer.interval(), 30);
  EXPECT_EQ(splash.holdTimer.interval(), 2000);
  EXPECT_FALSE(splash.fadeTimer.isActive());
  HoldTimers(splash);
  splash.show();
  EXPECT_TRUE(splash.fadeTimer.isActive());
  // Alpha rises by 15 from 0, so 18 steps end at 17 × 15 = 255.
  for (int step = 0; step < 18; ++step) {
    splash.FadeStep();
    EXPECT_EQ(splash.WindowAlpha(), step * 15);
  }
  splash.FadeStep();  // past 255: the hold begins
  EXPECT_EQ(splash.WindowAlpha(), 255);
  EXPECT_FALSE(splash.fadeTimer.isActive());
  EXPECT_TRUE(splash.holdTimer.isActive());
  splash.HoldEnded();
  EXPECT_TRUE(splash.FadingOut);
  EXPECT_TRUE(splash.fadeTimer.isActive());
  // Fade-out falls by 10 from 255; the step that leaves alpha at 5 also hides the window, because
  // another step would go below zero.
  for (int alpha = 255; alpha >= 5; alpha -= 10) {
    ASSERT_TRUE(splash.isVisible());
    splash.FadeStep();
    EXPECT_EQ(splash.WindowAlpha(), alpha);
  }
  EXPECT_FALSE(splash.isVisible());
}

TEST(SplashTest, ClicksJumpToTheHoldAndEndIt) {
  TSplashWindow splash;
  HoldTimers(splash);
  splash.show();
  splash.FadeStep();
  splash.FadeStep();
  // A press during fade-in jumps straight to full alpha and the hold.
  QTest::mousePress(splash.picture, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(splash.WindowAlpha(), 255);
  EXPECT_TRUE(splash.holdTimer.isActive());
  EXPECT_FALSE(splash.fadeTimer.isActive());
  // The release ends the hold early and starts the fade-out.
  QTest::mouseRelease(splash.picture, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(splash.FadingOut);
  EXPECT_TRUE(splash.fadeTimer.isActive());
  EXPECT_FALSE(splash.holdTimer.isActive());
  splash.FadeStep();
  splash.FadeStep();
  const int alpha = splash.FadeAlpha;
  QTest::mouseClick(splash.picture, Qt::LeftButton, {}, QPoint(10, 10));  // no effect now
  EXPECT_EQ(splash.FadeAlpha, alpha);
  EXPECT_TRUE(splash.FadingOut);
}

TEST(AboutTest, ShowsVersionAndOpensTheLink) {
  TAboutBox about;
  EXPECT_EQ(about.size(), QSize(417, 255));
  EXPECT_EQ(about.versionLabel->text(), "2.8");
  EXPECT_EQ(about.visitLabel->text(), "Learn more information please visit");
  EXPECT_EQ(about.webPageLink->text(), kMakerWebPage);
  about.show();
  {
    // The launcher lives only in this block; the wait ensures the link's open has finished before
    // its arguments are read.
    const TStandInLauncher launcher(0);
    QTest::mouseClick(about.webPageLink, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return OpensUnderWay() == 0; }));
    EXPECT_EQ(launcher.Arguments(), QStringList(kMakerWebPage));
  }
  QTest::mouseClick(about.closeButton, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(about.isVisible());
}

}  // namespace

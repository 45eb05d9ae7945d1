/*
 * Checks that the skinned spin edit shows its value as plain text, stays inside its maximum and
 * rounds to whole numbers by default, and that the combo box, gauge and track bar carry a true
 * "skin" property. The test program's main picks a display platform, builds the QApplication,
 * applies the program font and then runs the tests, in that order.
 */
#include "platform/ui/SkinControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "platform/ui/ProgramFont.h"

namespace {

TEST(SkinControlsTest, SpinEditsShowTheirValuesPlainly) {
  ui::TSkinSpinEdit ips(nullptr, ui::TSkinSpinEdit::TValueType::vtFloat);
  ips.SetMaxValue(10000);
  ips.SetIncrement(0.5);
  struct Case {
    double value;
    const char* text;
  } cases[] = {{1, "1"}, {2.5, "2.5"}, {10, "10"}, {0.25, "0.25"}, {10000, "10000"}};
  for (const auto& c : cases) {
    ips.SetValue(c.value);
    EXPECT_EQ(ips.EditControl()->text(), c.text) << c.value;
  }
  // From 10000 one step of 0.5 would reach 10000.5, so the maximum set above must clamp it.
  ips.stepBy(1);
  EXPECT_EQ(ips.Value(), 10000);  // the maximum holds
  // Built without a value type, unlike the vtFloat edit above, so 100.4 is expected to come back
  // as 100.
  ui::TSkinSpinEdit width(nullptr);
  width.SetValue(640);
  EXPECT_EQ(width.EditControl()->text(), "640");
  width.SetValue(100.4);
  EXPECT_EQ(width.Value(), 100);  // whole numbers only
}

TEST(SkinControlsTest, ControlsCarryTheSkin) {
  ui::TSkinComboBox combo(nullptr);
  ui::TSkinGauge gauge(nullptr);
  ui::TSkinTrackBar track(nullptr);
  for (QWidget* w : std::initializer_list<QWidget*>{&combo, &gauge, &track})
    EXPECT_TRUE(w->property("skin").toBool());
  EXPECT_EQ(gauge.minimum(), 0);
  EXPECT_EQ(gauge.maximum(), 100);
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen lets the tests run without a display; it is set only when the variable is empty, so
  // a platform chosen by the caller still stands.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The QApplication must exist before any widget is built in a test.
  QApplication application(argc, argv);
  ui::UseProgramFont();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

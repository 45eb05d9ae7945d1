#include "platform/ui/RadioButton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGroupBox>
#include <functional>
#include <memory>

#include "platform/ui/tests/FormChecks.h"

namespace {

// Two radios on a window and two in a group on it, each pair with one checked: Qt's own grouping
// lets the window's checked radio toggle off when clicked again, ours keeps it.
struct TNestedGroups {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QRadioButton *top1, *top2, *inner1, *inner2;
  using TMake = std::function<QRadioButton*(const QString&, QWidget*)>;
  explicit TNestedGroups(const TMake& make) {
    top1 = make("top 1", window.get());
    top2 = make("top 2", window.get());
    auto* group = new QGroupBox(window.get());
    inner1 = make("inner 1", group);
    inner2 = make("inner 2", group);
    inner2->setChecked(true);
    top2->setChecked(true);
  }
};

TEST(RadioButtonTest, ClickingTheCheckedRadioOfANestedLayoutKeepsIt) {
  TNestedGroups ours([](const QString& c, QWidget* o) { return new ui::TRadioButton(c, o); });
  ours.top2->click();
  EXPECT_TRUE(ours.top2->isChecked());
  EXPECT_TRUE(ours.inner2->isChecked());
  ours.top1->click();
  EXPECT_TRUE(ours.top1->isChecked());
  EXPECT_FALSE(ours.top2->isChecked());
  EXPECT_TRUE(ours.inner2->isChecked());  // another parent's group is left alone
  ours.inner1->setChecked(true);
  EXPECT_FALSE(ours.inner2->isChecked());
  EXPECT_THAT(ui::checks::RadioFaults(ours.window.get()), ::testing::IsEmpty());
  EXPECT_TRUE(ours.inner1->isChecked());  // the walk puts the choices back
  EXPECT_TRUE(ours.top1->isChecked());
}

TEST(RadioButtonTest, TheWalkFindsQtsOwnGroupingFault) {
  TNestedGroups plain([](const QString& c, QWidget* o) { return new QRadioButton(c, o); });
  const std::vector<std::string> faults = ui::checks::RadioFaults(plain.window.get());
  ASSERT_FALSE(faults.empty());
  EXPECT_EQ(faults.front(), "after clicking QRadioButton \"top 2\": it is not checked");
}

}  // namespace

// The layout walk itself: each kind of fault on a small window, and what it leaves alone.
#include "platform/ui/tests/FormChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <functional>

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One row of the table: build places widgets on a fresh 200x100 window, and fault is a piece of
// text that at least one reported fault must contain.
struct TCase {
  const char* name;
  std::function<void(QWidget&)> build;
  const char* fault;  // empty: the window is sound
};

// The label is parented to w, so the window deletes it along with its other children. The label is
// returned so that a case can restyle it.
QLabel* Label(QWidget& w, const QString& text, QRect r) {
  auto* label = new QLabel(text, &w);
  label->setGeometry(r);
  return label;
}

TEST(FormChecksTest, TheLayoutWalkFindsEachKindOfFault) {
  const TCase cases[] = {
      {"a label that fits",
       [](QWidget& w) {
         Label(w, "Quality", {10, 10, 100, 20});
       },
       ""},
      {"a label cut short",
       [](QWidget& w) {
         // A 30-pixel box is given to a caption of several words, and the case expects a fault
         // containing "cuts".
         Label(w, "A rather long caption", {10, 10, 30, 20});
       },
       "cuts"},
      {"two labels overlapping",
       [](QWidget& w) {
         Label(w, "One", {10, 10, 60, 20});
         // The boxes span x 10..70 and x 50..110 on the same row, so they share the strip from x
         // 50 to 70.
         Label(w, "Two", {50, 10, 60, 20});
       },
       "overlaps"},
      {"a label on a background picture",
       [](QWidget& w) {
         auto* picture = new QLabel(&w);
         picture->setGeometry(0, 0, 200, 100);
         QPixmap light(200, 100);
         light.fill(Qt::white);
         picture->setPixmap(light);
         // A text label lying on top of a picture label is expected to give no fault at all.
         Label(w, "Over it", {10, 10, 80, 20});
       },
       ""},
      {"a label in nearly the colour of its background",
       [](QWidget& w) {
         w.setStyleSheet("background: #252e3b;");
         // Black text on a dark window background is expected to give a "hard to read" fault.
         Label(w, "Quality", {10, 10, 100, 20})->setStyleSheet("color: #000000;");
       },
       "hard to read"},
      {"a control straddling a panel's border",
       [](QWidget& w) {
         auto* panel = new QFrame(&w);
         panel->setGeometry(0, 0, 100, 30);
         // The label spans y 20..40 while the panel ends at y 30, and it spans x 60..140 past the
         // panel's right edge at 100.
         Label(w, "Across", {60, 20, 80, 20});
       },
       "overlaps"},
      {"a control past the window's edge",
       [](QWidget& w) {
         // 180 + 60 = 240 runs past the window's width of 200.
         Label(w, "Edge", {180, 10, 60, 20});
       },
       "is cut to"},
      {"a list item wider than the list",
       [](QWidget& w) {
         auto* combo = new QComboBox(&w);
         combo->addItems({"Short", "A much longer item than fits"});
         // The combo box is 80 pixels wide; the expected fault quotes the start of the long item.
         combo->setGeometry(10, 10, 80, 22);
       },
       "cuts \"A much longer item"},
      {"a radio over its group's title",
       [](QWidget& w) {
         auto* group = new QGroupBox("Setup", &w);
         // The radio set at y 0 inside the group lies on the row where the group's title is drawn.
         group->setGeometry(0, 0, 200, 100);
         (new QRadioButton("On", group))->setGeometry(4, 0, 60, 18);
       },
       "covers the title"},
      {"a label in another family than the program's",
       [](QWidget& w) {
         // The expected text names both the label's family and the program's family.
         Label(w, "Quality", {10, 10, 100, 20})->setFont(QFont("DejaVu Serif"));
       },
       "is drawn in DejaVu Serif, not in DejaVu Sans"},
      {"a picture button whose caption is too wide",
       [](QWidget& w) {
         auto* button = new QWidget(&w);
         button->setGeometry(10, 10, 20, 20);
         // A bare 20x20 widget carries only a "caption" property; the case expects the walk to
         // measure that text against the widget's width.
         button->setProperty("caption", "Start");
       },
       "cuts \"Start\""},
  };
  // Each case gets its own window on the stack, destroyed with its children at the end of the
  // iteration, so no case sees another case's widgets.
  for (const TCase& c : cases) {
    QWidget window;
    window.resize(200, 100);
    c.build(window);
    window.show();
    const std::vector<std::string> faults = ui::checks::LayoutFaults(&window);
    // An empty fault selects the IsEmpty branch. Otherwise any one matching fault passes, so other
    // faults may be reported alongside it.
    if (*c.fault == '\0') {
      // The case name is streamed into the failure message, so a failing row can be told apart
      // from the others.
      EXPECT_THAT(faults, IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(faults, Contains(HasSubstr(c.fault))) << c.name;
    }
  }
}

TEST(FormChecksTest, APairLaidOverEachOtherByDesignPasses) {
  QWidget window;
  window.resize(200, 100);
  QLabel* under = Label(window, "Under", {10, 10, 80, 20});
  // Under spans x 10..90 and over spans x 20..100, so they share x 20..90 on the same row.
  QLabel* over = Label(window, "Over", {20, 10, 80, 20});
  window.show();
  // Without any excepted pair, the overlap gives exactly one fault.
  EXPECT_EQ(ui::checks::LayoutFaults(&window).size(), 1u);
  // Listing the pair as {over, under} removes that one fault and leaves nothing else.
  EXPECT_THAT(ui::checks::LayoutFaults(&window, {{over, under}}), IsEmpty());
}

}  // namespace

/*
 * Walks a window's widget tree to report layout faults, and exercises radio groups by clicking
 * them. TLayoutWalk grabs a picture of the window once, then recurses from the window through its
 * visible non-window children, carrying the rectangle each level shows. At each widget it checks
 * the font family, whether its text fits, the text's contrast, whether the parent cuts it, its
 * overlap with later siblings and, for a group box, the title and contents. Faults collect as
 * readable lines in the walk's list, which LayoutFaults moves out. RadioFaults groups radios by
 * parent, clicks each enabled one and counts the checked radios in each group after every click.
 */
#include "platform/ui/tests/FormChecks.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/ui/ProgramFont.h"

namespace ui::checks {

namespace {

// A readable label for a fault line: the class name, then the button's text, the first 40
// characters of a label, the "caption" property or the object name, the first of these that
// applies.
std::string Name(const QWidget* w) {
  std::string name = w->metaObject()->className();
  if (auto* button = qobject_cast<const QAbstractButton*>(w))
    name += " \"" + button->text().toStdString() + "\"";
  else if (auto* label = qobject_cast<const QLabel*>(w))
    name += " \"" + label->text().left(40).toStdString() + "\"";
  else if (!w->property("caption").toString().isEmpty())
    name += " \"" + w->property("caption").toString().toStdString() + "\"";
  else if (!w->objectName().isEmpty())
    name += " " + w->objectName().toStdString();
  return name;
}

using TRadioGroups = QMap<QWidget*, QList<QRadioButton*>>;

// Groups by direct parent, the same grouping TRadioButton forms, so the radios of a nested panel
// form a group of their own.
TRadioGroups RadioGroups(QWidget* form) {
  TRadioGroups groups;
  for (QRadioButton* radio : form->findChildren<QRadioButton*>())
    groups[radio->parentWidget()] << radio;
  return groups;
}

// Records a fault for each group with no radio or more than one radio checked; when names the step
// at which the check was made.
void CheckOneEach(const TRadioGroups& groups, const std::string& when,
                  std::vector<std::string>& faults) {
  for (const QList<QRadioButton*>& group : groups) {
    int checked = 0;
    for (QRadioButton* radio : group) checked += radio->isChecked() ? 1 : 0;
    if (checked != 1)
      faults.push_back(when + ": " + std::to_string(checked) + " radios checked in the group of " +
                       Name(group.front()));
  }
}

std::string Describe(const QRect& r) {
  return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " +
         std::to_string(r.width()) + " x " + std::to_string(r.height()) + ")";
}

// A button's text as it is shown: "&&" is an ampersand, a single "&" marks the mnemonic.
QString Shown(QString text) {
  // A placeholder character holds each escaped ampersand while the single ones are removed: "Save
  // && &Quit" becomes "Save & Quit".
  return text.replace("&&", QChar(1)).remove('&').replace(QChar(1), '&');
}

// A widget without the property gives an invalid QVariant, whose string is empty, so it counts as
// having no caption.
QString Caption(const QWidget* w) {
  return w->property("caption").toString();
}

bool ShowsText(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return !label->text().isEmpty();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return !button->text().isEmpty();
  if (auto* group = qobject_cast<const QGroupBox*>(w)) return !group->title().isEmpty();
  return !Caption(w).isEmpty();
}

// Something a user reads or works: a picture or an empty panel is not.
bool IsControl(const QWidget* w) {
  return ShowsText(w) || qobject_cast<const QAbstractButton*>(w) ||
         qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
         qobject_cast<const QProgressBar*>(w) || qobject_cast<const QAbstractScrollArea*>(w);
}

// Widgets whose children are their own parts, not the window's layout.
bool IsCompound(const QWidget* w) {
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QProgressBar*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w);
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double Luminance(QRgb c) {
  // Linearises a 0-255 channel before weighting; black gives luminance 0 and white gives 1.
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The 0.05 added to both keeps the ratio finite against black: black on white gives 1.05 / 0.05
  // = 21, and two equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text this far from what is behind it reads at the windows' small sizes (thin glyphs, such as a
// colon, never reach their full colour when smoothed, so the bar is below the guidelines' 3:1).
constexpr double kLegibleContrast = 2.5;

// Holds the window, its picture and the pairs allowed to overlap, and collects faults as Walk
// goes. The picture is taken once at construction, so contrast is judged on the window as it
// looked at that moment.
class TLayoutWalk {
 public:
  TLayoutWalk(QWidget* window, const std::vector<TOverlap>& byDesign)
      : window_(window), shot_(window->grab().toImage()), byDesign_(byDesign) {}
  std::vector<std::string> faults;

  // clip: what of the parent shows, in the parent's own coordinates.
  void Walk(QWidget* parent, const QRect& clip) {
    // Only direct widget children; hidden ones and separate windows are skipped, and so are their
    // subtrees.
    QList<QWidget*> shown;
    for (QObject* child : parent->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w != nullptr && !w->isWindow() && w->isVisible()) shown << w;
    }
    for (int i = 0; i < shown.size(); ++i) {
      QWidget* w = shown[i];
      CheckText(w);
      // A panel may reach past the window where it holds nothing; a control is cut there.
      if (IsControl(w) && !clip.contains(w->geometry()))
        Fault(w, "is cut to " + Describe(clip.intersected(w->geometry())));
      // Each pair of siblings is compared once, j running past i.
      for (int j = i + 1; j < shown.size(); ++j) CheckOverlap(w, shown[j]);
      if (auto* group = qobject_cast<QGroupBox*>(w)) CheckGroupTitle(group);
      // Recurses with the clip narrowed to w and moved into w's coordinates: a clip of (0, 0, 200
      // x 100) and a child at (150, 20, 100 x 50) give (0, 0, 50 x 50). Compound controls are not
      // entered, since their children are their own parts.
      if (!IsCompound(w)) Walk(w, clip.intersected(w->geometry()).translated(-w->pos()));
    }
  }

 private:
  void Fault(const QWidget* w, const std::string& what) {
    faults.push_back(Name(w) + " at " + Describe(w->geometry()) + " " + what);
  }

  void Fits(const QWidget* w, const QString& text, const QRect& area, const QFont& font,
            bool wrap = false) {
    // Text is measured three ways: rich text through a QTextDocument without margins, wrapped
    // plain text as a word-wrapped rectangle of the area's width, and one-line plain text with
    // tabs expanded. A fault follows if either dimension is larger than area.
    if (text.isEmpty()) return;
    const QFontMetrics fm(font);
    QSize need;
    if (Qt::mightBeRichText(text)) {
      QTextDocument doc;
      doc.setDefaultFont(font);
      doc.setDocumentMargin(0);
      doc.setHtml(text);
      if (wrap) doc.setTextWidth(area.width());
      // Once a text width is set, the document's width is that width, so for wrapped rich text
      // idealWidth, the widest line after wrapping, is the width that counts.
      need = QSize(static_cast<int>(std::ceil(wrap ? doc.idealWidth() : doc.size().width())),
                   static_cast<int>(std::ceil(doc.size().height())));
    } else if (wrap) {
      // A height of 1 << 20 lets wrapping use as many lines as the text needs; the height check
      // then compares those lines with the area.
      need = fm.boundingRect(QRect(0, 0, area.width(), 1 << 20), Qt::TextWordWrap, text).size();
    } else {
      need = fm.size(Qt::TextExpandTabs, text);
    }
    if (need.width() > area.width() || need.height() > area.height())
      Fault(w, "cuts \"" + text.toStdString() + "\": it needs " + std::to_string(need.width()) +
                   " x " + std::to_string(need.height()) + ", the text has " +
                   std::to_string(area.width()) + " x " + std::to_string(area.height()));
  }

  // The part of a button where the style puts its text.
  static QRect ButtonTextArea(const QAbstractButton* button, QStyle::SubElement element) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    return button->style()->subElementRect(element, &opt, button);
  }

  // The part of an edit where its text goes.
  static QRect EditArea(const QLineEdit* e) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->rect();
    opt.lineWidth =
        e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    // QLineEdit keeps 2 pixels left and right and 1 above and below the text.
    return r.marginsRemoved(e->textMargins()).adjusted(2, 1, -2, -1);
  }

  // The text drawn in area (the widget's own coordinates) stands out from the colour most of the
  // area shows, as the window is drawn.
  void Legible(const QWidget* w, const QString& text, const QRect& area) {
    // Blank text draws nothing, so there is nothing to compare.
    if (text.trimmed().isEmpty()) return;
    // The area is mapped into window coordinates and clipped to the picture; any part outside the
    // window is not judged.
    const QRect shown = QRect(w->mapTo(window_, area.topLeft()), area.size())
                            .intersected(QRect(QPoint(0, 0), shot_.size()));
    if (shown.isEmpty()) return;
    QMap<QRgb, int> counts;
    for (int y = shown.top(); y <= shown.bottom(); ++y)
      for (int x = shown.left(); x <= shown.right(); ++x) ++counts[shot_.pixel(x, y) | 0xff000000];
    // counts is not empty, because shown is not. The most frequent colour is taken as the
    // background; on a tie the smaller key stays, since the scan runs in key order and needs a
    // strictly larger count.
    QRgb background = counts.firstKey();
    for (auto c = counts.cbegin(); c != counts.cend(); ++c)
      if (c.value() > counts[background]) background = c.key();
    // The text's own colour is not known, so the best contrast of any colour in the area against
    // the background stands for it. Starting at 1, the ratio of a colour with itself, an area of a
    // single colour scores 1.
    double best = 1;
    for (auto c = counts.cbegin(); c != counts.cend(); ++c)
      best = std::max(best, Contrast(c.key(), background));
    if (best < kLegibleContrast)
      Fault(w, "is hard to read: \"" + text.toStdString() + "\" stands out " +
                   std::to_string(best).substr(0, 4) + ":1 from its background " +
                   QColor(background).name().toStdString());
  }

  void CheckText(const QWidget* w) {
    // The fits below hold only in the font the windows are laid out in.
    if (IsControl(w) && QFontInfo(w->font()).family() != kProgramFontFamily)
      Fault(w, "is drawn in " + QFontInfo(w->font()).family().toStdString() + ", not in " +
                   kProgramFontFamily);
    if (!Caption(w).isEmpty()) Fits(w, Caption(w), w->rect(), w->font());
    if (auto* label = qobject_cast<const QLabel*>(w)) {
      // The text area is the contents rectangle shrunk by the label's margin on every side, the
      // same area for fit and contrast.
      const int m = label->margin();
      Fits(w, label->text(), label->contentsRect().adjusted(m, m, -m, -m), label->font(),
           label->wordWrap());
      Legible(w, label->text(), label->contentsRect().adjusted(m, m, -m, -m));
    } else if (auto* radio = qobject_cast<const QRadioButton*>(w)) {
      const QRect area = ButtonTextArea(radio, QStyle::SE_RadioButtonContents);
      Fits(w, Shown(radio->text()), area, radio->font());
      Legible(w, Shown(radio->text()), area);
    } else if (auto* box = qobject_cast<const QCheckBox*>(w)) {
      const QRect area = ButtonTextArea(box, QStyle::SE_CheckBoxContents);
      Fits(w, Shown(box->text()), area, box->font());
      Legible(w, Shown(box->text()), area);
    } else if (auto* push = qobject_cast<const QPushButton*>(w)) {
      Fits(w, Shown(push->text()), ButtonTextArea(push, QStyle::SE_PushButtonContents),
           push->font());
    } else if (auto* tool = qobject_cast<const QToolButton*>(w)) {
      QStyleOptionToolButton opt;
      opt.initFrom(tool);
      // A tool button's text is taken to have its whole rectangle less the default frame width on
      // each side.
      const int fw = tool->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, tool);
      Fits(w, Shown(tool->text()), tool->rect().adjusted(fw, fw, -fw, -fw), tool->font());
    } else if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
      // What the user types may scroll; a hint or a read-only message must show whole.
      if (edit->text().isEmpty())
        Fits(w, edit->placeholderText(), EditArea(edit), edit->font());
      else if (edit->isReadOnly())
        Fits(w, edit->text(), EditArea(edit), edit->font());
    } else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
      QRect area;
      if (combo->lineEdit() != nullptr) {
        // An editable combo's area is its line edit's text area, moved into the combo's
        // coordinates.
        area = EditArea(combo->lineEdit()).translated(combo->lineEdit()->pos());
      } else {
        // The option is filled by hand for a non-editable box, with the combo's own frame and
        // current text; the style's edit field is then narrowed by a pixel on each side.
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = false;
        opt.frame = combo->hasFrame();
        opt.subControls = QStyle::SC_All;
        opt.currentText = combo->currentText();
        area = combo->style()
                   ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo)
                   .adjusted(1, 0, -1, 0);
      }
      // Any item can be the one shown.
      for (int i = 0; i < combo->count(); ++i) Fits(w, combo->itemText(i), area, combo->font());
    } else if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) {
      // The spin's text is fitted in its inner edit's text area; a spin with no inner QLineEdit is
      // not fitted.
      if (const auto* edit = spin->findChild<QLineEdit*>())
        Fits(w, spin->text(), EditArea(edit).translated(edit->pos()), spin->font());
    }
  }

  void CheckGroupTitle(const QGroupBox* group) {
    if (group->title().isEmpty()) return;
    // The group box's option is built by hand to ask the style where it puts the title and the
    // contents.
    QStyleOptionGroupBox opt;
    opt.initFrom(group);
    opt.text = group->title();
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = group->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.features = group->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
    const QRect title =
        group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
    Fits(group, Shown(group->title()), title, group->font());
    Legible(group, Shown(group->title()), title);
    // Any part of the title outside the group's own rectangle is not drawn.
    if (!group->rect().contains(title)) Fault(group, "cuts its title " + Describe(title));
    // Where the style puts the group's contents: inside its frame, clear of the title.
    const QRect inside = group->style()->subControlRect(QStyle::CC_GroupBox, &opt,
                                                        QStyle::SC_GroupBoxContents, group);
    // title and inside are in the group's coordinates, as each child's geometry is, so they
    // compare directly.
    for (QObject* child : group->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w == nullptr || w->isWindow() || !w->isVisible()) continue;
      if (w->geometry().intersects(title)) Fault(w, "covers the title of " + Name(group));
      if (!inside.contains(w->geometry()))
        Fault(w, "lies outside the contents " + Describe(inside) + " of " + Name(group));
    }
  }

  void CheckOverlap(const QWidget* a, const QWidget* b) {
    // The checks run in order: no intersection, two non-controls, a non-control that wholly holds
    // the other, and a named pair in either order are all let through; anything else gives one
    // fault, reported on a.
    if (!a->geometry().intersects(b->geometry())) return;
    if (!IsControl(a) && !IsControl(b)) return;  // pictures laid together
    // A picture or panel under a control that lies whole on it is its background.
    if (!IsControl(a) && a->geometry().contains(b->geometry())) return;
    if (!IsControl(b) && b->geometry().contains(a->geometry())) return;
    for (const TOverlap& pair : byDesign_)
      if ((pair.first == a && pair.second == b) || (pair.first == b && pair.second == a)) return;
    Fault(a, "overlaps " + Name(b) + " at " + Describe(b->geometry()));
  }

  QWidget* window_;
  const QImage shot_;
  const std::vector<TOverlap>& byDesign_;
};

}  // namespace

// The walk starts at the window, with its whole rectangle as the clip, and the faults are moved
// out of the walk before it ends.
std::vector<std::string> LayoutFaults(QWidget* window, const std::vector<TOverlap>& byDesign) {
  TLayoutWalk walk(window, byDesign);
  walk.Walk(window, window->rect());
  return std::move(walk.faults);
}

void SaveShot(QWidget* window, const QString& name) {
  // Does nothing unless the variable names a folder; the folder, with any missing parents, is made
  // before the picture is saved.
  const QString folder = qEnvironmentVariable("STILLEX_FORM_SHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  window->grab().save(folder + "/" + name + ".png");
}

std::vector<std::string> RadioFaults(QWidget* form) {
  std::vector<std::string> faults;
  const TRadioGroups groups = RadioGroups(form);
  CheckOneEach(groups, "at the start", faults);
  // The checked radios go first, so clicking a radio that is already checked is tried before any
  // other click changes the state.
  QList<QRadioButton*> order, checkedFirst;
  for (const QList<QRadioButton*>& group : groups)
    for (QRadioButton* radio : group) (radio->isChecked() ? checkedFirst : order) << radio;
  // Kept to restore the start: clicking each radio that was checked at the start checks it again.
  const QList<QRadioButton*> original = checkedFirst;
  order = checkedFirst + order;
  for (QRadioButton* radio : order) {
    // Disabled radios are skipped both here and when restoring.
    if (!radio->isEnabled()) continue;
    radio->click();
    const std::string when = "after clicking " + Name(radio);
    // A radio must be checked after its own click, including one that was already checked before
    // it.
    if (!radio->isChecked()) faults.push_back(when + ": it is not checked");
    CheckOneEach(groups, when, faults);
  }
  for (QRadioButton* radio : original)
    if (radio->isEnabled()) radio->click();
  return faults;
}

}  // namespace ui::checks

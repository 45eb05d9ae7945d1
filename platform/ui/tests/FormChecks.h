// Checks that walk a window as a user meets it, shared by the program's and the installer's
// window tests. Each returns the faults it found, one readable line each; none means sound.
#pragma once

#include <QString>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace ui::checks {

// Every group of radios (the radios of one parent) has exactly one checked; clicking each enabled
// radio, the checked ones first, leaves it checked and every group with exactly one. The radios
// checked at the start are checked again at the end.
std::vector<std::string> RadioFaults(QWidget* form);

// Two widgets laid over each other on purpose (an edit over a list's text part).
using TOverlap = std::pair<const QWidget*, const QWidget*>;

// Every visible widget of the window, by the font metrics of its own font: a control is drawn in
// the program's font family (the fits hold only in it); its text (label,
// button, radio, check box, group title, every item of a list, an edit's hint, a read-only
// edit's text, and the caption that a picture button names in its "caption" property and paints
// in its font) fits the part of its rectangle the style gives the text; it lies inside its
// parent; it overlaps no sibling unless one of them is a picture or panel that holds the other
// whole, or the pair is named; no child of a group box covers the group's title; and the text of a
// label, radio, check box or group title stands out from what is drawn behind it.
// Child windows are left to their own walk.
std::vector<std::string> LayoutFaults(QWidget* window, const std::vector<TOverlap>& byDesign = {});

// Saves a picture of the window as <folder>/<name>.png when STILLEX_FORM_SHOTS names a folder,
// so the states a test walks can be looked at.
void SaveShot(QWidget* window, const QString& name);

}  // namespace ui::checks

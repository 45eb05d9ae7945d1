// Checks that walk a window as a user meets it, shared by the program's and the installer's
// window tests. Each returns the faults it found, one readable line each; none means sound.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace ui::checks {

// Every group of radios (the radios of one parent) has exactly one checked; clicking each enabled
// radio, the checked ones first, leaves it checked and every group with exactly one. The radios
// checked at the start are checked again at the end.
std::vector<std::string> RadioFaults(QWidget* form);

}  // namespace ui::checks

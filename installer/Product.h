// Names the installer and the uninstaller agree on.
#pragma once

#include <string>

#include "platform/os/SpecialFolders.h"

inline constexpr char ProductName[] = "Brem Stillex Converter";
// First line of "Uninstall.txt"; the uninstaller refuses a list without it.
inline constexpr char UninstallMarker[] = "Tressel Uninstall";

// The Start menu's folder of programs with "/" appended, or empty when it cannot be found.
inline std::string ProgramsFolderPath() {
  std::string programs = os::SpecialFolderPath(os::TSpecialFolder::Programs);
  return programs.empty() ? "" : programs + "/";
}

// Names the installer and the uninstaller agree on.
#pragma once

#include <string>

#include "platform/os/SpecialFolders.h"

inline constexpr char ProductName[] = "Brem Stillex Converter";
// First line of "Uninstall.txt"; the uninstaller refuses a list without it.
inline constexpr char UninstallMarker[] = "Tressel Uninstall";

// The uninstall list's own name in the destination folder.
inline constexpr char UninstallList[] = "Uninstall.txt";
// The menu group's own entries, in the order the list names them, without ".desktop".
inline constexpr const char* MenuEntryNames[] = {"Stillex", "Stillex HELP", "Uninstall",
                                                 "Brem Stillex Converter on the Web"};
inline constexpr char EntryExtension[] = ".desktop";

// The Start menu's folder of programs with "/" appended, or empty when it cannot be found.
inline std::string ProgramsFolderPath(const os::THomeOwner& home) {
  std::string programs = os::SpecialFolderPath(os::TSpecialFolder::Programs, home);
  return programs.empty() ? "" : programs + "/";
}
inline std::string ProgramsFolderPath() {
  return ProgramsFolderPath(os::JudgeHome());
}

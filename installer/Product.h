// Names the installer and the uninstaller agree on.
#pragma once

#include <string>
#include <vector>

#include "platform/os/SpecialFolders.h"

inline constexpr char ProductName[] = "Brem Stillex Converter";
// First line of "Uninstall.txt"; the uninstaller refuses a list without it.
inline constexpr char UninstallMarker[] = "Tressel Uninstall";

// The uninstaller as installed, which the menu's "Uninstall" entry starts.
inline constexpr char UninstallerName[] = "unin00000";
// The uninstall list's own name in the destination folder.
inline constexpr char UninstallList[] = "Uninstall.txt";
// The empty file in an install folder that an install or removal holds locked while it works
// there, and removes as it ends (a kill leaves it).
inline constexpr char FolderLock[] = ".Setup.lock";
// The menu group's own entries, in the order the list names them, without ".desktop".
inline constexpr const char* MenuEntryNames[] = {"Stillex", "Stillex HELP", "Uninstall",
                                                 "Brem Stillex Converter on the Web"};
inline constexpr char EntryExtension[] = ".desktop";
// The menu group's entry files, in that order.
inline std::vector<std::string> MenuEntryFiles() {
  std::vector<std::string> files;
  for (const char* name : MenuEntryNames) files.push_back(std::string(name) + EntryExtension);
  return files;
}

namespace installer {
// The uninstall list's bytes: every line, the last too, ended by CR LF.
inline std::string ListText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}
}  // namespace installer

// The Start menu's folder of programs with "/" appended, or empty when it cannot be found.
inline std::string ProgramsFolderPath(const os::THomeOwner& home) {
  std::string programs = os::SpecialFolderPath(os::TSpecialFolder::Programs, home);
  return programs.empty() ? "" : programs + "/";
}

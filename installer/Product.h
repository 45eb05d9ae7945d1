// Names the installer and the uninstaller agree on. What an install makes of them is the table
// in InstallTable.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

inline constexpr char ProductName[] = "Brem Stillex Converter";
// First line of "Uninstall.txt"; the uninstaller refuses a list without it.
inline constexpr char UninstallMarker[] = "Tressel Uninstall";
// The line of the list, counted from 0, that names the first thing the install made.
inline constexpr std::size_t FirstListedLine = 1;

// The product's files in the destination folder that its entries start or open.
inline constexpr char ProgramFile[] = "Stillex";
inline constexpr char HelpFile[] = "Stillex Help.html";
// The uninstaller as installed, which the menu's "Uninstall" entry starts.
inline constexpr char UninstallerName[] = "unin00000";
// The main program's settings, which it writes itself; the install only lists them.
inline constexpr char SettingsFile[] = "Setup.ini";
// The uninstall list's own name in the destination folder.
inline constexpr char UninstallList[] = "Uninstall.txt";
// The largest list read; a whole list of the longest paths is far smaller.
inline constexpr std::size_t ListLimit = 1 << 20;
// The empty file in an install folder that an install or removal holds locked while it works
// there, and removes as it ends (a kill leaves it).
inline constexpr char FolderLock[] = ".Setup.lock";
inline constexpr char EntryExtension[] = ".desktop";

namespace installer {
// The uninstall list's bytes: every line, the last too, ended by CR LF.
inline std::string ListText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}
}  // namespace installer

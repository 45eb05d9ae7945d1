// Freedesktop menu and desktop entries (.desktop files), the platform's shortcuts.
#pragma once

#include <string>

#include "platform/os/Files.h"

namespace os {

struct TDesktopEntry {
  std::string name;
  // A program to start, a file to open or a web address.
  std::string target;
  std::string arguments;
  std::string workingFolder;
  std::string description;
};

// The entry's text: a program (a target that is an executable file) becomes an Application
// entry; anything else a Link entry to its address (files as file:// addresses).
std::string DesktopEntryText(const TDesktopEntry& entry);
// Writes the entry afresh to the file (a link at the name is replaced, not followed), mode 0755
// so desktops treat it as a trusted launcher. The folder must exist. Throws os::EFileError, a
// std::runtime_error naming the file and the cause, when it cannot be written.
void WriteDesktopEntry(const std::string& fileName, const TDesktopEntry& entry,
                       const TMaking& making = {});
// What an entry's text starts or opens: the program of its Exec line, the path of its file://
// address or its other address; empty when it has neither.
std::string DesktopEntryTarget(const std::string& text);

}  // namespace os

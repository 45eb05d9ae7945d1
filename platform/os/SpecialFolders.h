// The desktop's well-known folders and the administrator test.
#pragma once

#include <string>

namespace os {

enum class TSpecialFolder {
  ProgramFiles,  // /opt
  Documents,     // the XDG documents folder
  Desktop,       // the XDG desktop folder
  Programs,      // $XDG_DATA_HOME/applications, where menu entries live
};

// $HOME without a trailing "/"; empty when it is not an absolute path.
std::string HomeFolder();
// The folder's path without a trailing "/"; empty when it cannot be told (no absolute home).
std::string SpecialFolderPath(TSpecialFolder folder);
// The process runs with an effective user id of 0.
bool IsAdministrator();

}  // namespace os

// The desktop's well-known folders and the administrator test.
#pragma once

#include <string>

#include "platform/os/Files.h"

namespace os {

enum class TSpecialFolder {
  ProgramFiles,  // /opt
  Documents,     // the XDG documents folder
  Desktop,       // the XDG desktop folder
  Programs,      // $XDG_DATA_HOME/applications, where menu entries live
};

// $HOME without a trailing "/"; empty when it is not an absolute path.
std::string HomeFolder();
// The running user's own home as the system's user list gives it, whatever $HOME says; empty
// when the list does not know the user.
std::string OwnHomeFolder();
// The folder's path without a trailing "/"; empty when it cannot be told (no absolute home). A
// path with a control character is not used. When the home belongs to another user (root with
// that user's HOME, as under sudo -E), that user's settings choose only folders inside the
// home: one outside it gives way to the usual place inside.
std::string SpecialFolderPath(TSpecialFolder folder);
// How the installer makes folders and files in the home: with the modes the umask gives, and
// in the home of another user, as that user's own.
TMaking MakingInHome();
// The process runs with an effective user id of 0.
bool IsAdministrator();

}  // namespace os

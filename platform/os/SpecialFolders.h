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

// $HOME as a path of plain parts naming the folder it names, however it is spelt: without "."
// or empty parts, and with a ".." the folder it reaches (links followed only where no one else
// can change them); empty when it is not an absolute path.
std::string HomeFolder();
// The running user's own home as the system's user list gives it, whatever $HOME says; empty
// when the list does not know the user.
std::string OwnHomeFolder();

// Whose $HOME is, judged where it leads when it is reached through links.
struct THomeOwner {
  enum class TKind {
    // This user's own: a home this user's own entry in the user list gives (whoever else the
    // list gives it to, as system accounts that share root's), or (for root) a folder of root's
    // that no one else has. Also when there is no home to judge (none given, or missing and
    // listed for no one else).
    Own,
    // Another user's: they own it, or it is root's and the system's user list gives it to them
    // alone and not to root (as chroot SFTP setups have it). Entries go only inside it, as their
    // files.
    Another,
    // Reached through a link in a folder other users can change, so where it leads is theirs to
    // say; (for root) lying in a folder others than root and its user can change, so that they
    // could put another folder in its place; or given by the user list to several users.
    // Nothing is made in it and no program is started for it.
    Refused,
    // No one's home: "/", where the user list puts system accounts without a home of their own.
    // Nothing is made in it, and a program is started as this process runs, for no one else.
    None,
  };
  TKind kind = TKind::Own;
  // Another: the user, and the group their files get (the folder's group when they own it,
  // else their own group from the user list).
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // Refused and None: why, in a sentence for the user.
  std::string reason;
  // The home judged, as a path of plain parts; empty where there is none.
  std::string folder;
  // This process's environment (XDG_DATA_HOME and the like) tells where the home's folders are:
  // it does for HOME's, not for a home JudgeHomeOf found.
  bool environment = false;
};
// HOME's. A HOME that is not there yet is judged by the folder it would be made in, the deepest
// one of its path that is there: inside another user's home (or folder), or (for root) where
// others could change it or put a folder of theirs at its name first, it is refused.
THomeOwner JudgeHome();
// Whose home the folder at the absolute path lies in, judged on the same terms: the deepest
// folder on the path (itself included, "/" not) that the system's user list gives as a home.
// Refused where there is none: a folder outside every home is no one's to make or remove
// entries in. For what an install made in a home other than today's $HOME.
THomeOwner JudgeHomeOf(const std::string& path);

// The folder's path without a trailing "/"; empty when it cannot be told (no absolute home, or
// a home refused by JudgeHome or that is no one's). A path with a control character is not used.
// When the home is another user's, that user's settings choose only folders inside the home: one
// outside it gives way to the usual place inside. For a home JudgeHomeOf found, the home's own
// settings tell, not this process's environment.
std::string SpecialFolderPath(TSpecialFolder folder);
std::string SpecialFolderPath(TSpecialFolder folder, const THomeOwner& home);
// How the installer makes folders and files in the home: with the modes the umask gives, and
// in the home of another user, as that user's own.
TMaking MakingInHome();
TMaking MakingInHome(const THomeOwner& home);
// The process runs with an effective user id of 0.
bool IsAdministrator();

}  // namespace os

// Where the product may go: the destination page's check, and the folders that must never hold
// the product (the uninstaller refuses a list in one of them too).
#pragma once

#include <string>

#include "platform/os/Files.h"

namespace installer {

struct TDestinationCheck {
  // The folder as it will be installed into: "~" expanded, empty and "." parts and the trailing
  // "/" dropped.
  std::string folder;
  // Why the folder is refused, as the page tells it; empty when it is accepted.
  std::string refusal;
};

// Refused: an empty or relative path, one with ".." or a control character in it, one too long
// for its files' names, a forbidden folder (below), a path through a link that other users could
// have planted or through a folder that is not root's or this user's alone (see
// os::TFolder::OpenOwned), one Setup has no access to, a folder that is not empty and holds
// no earlier install of the product (a folder whose list, see ListNameOf, starts with the marker
// line, or one left by the uninstaller or an install cut short: "LibAV", the temporary files of
// the installer's writes and of what they replaced and the folder's empty lock file, nothing
// else), and one where "LibAV" or a
// file the install writes or lists belongs to another user or can be changed by others.
TDestinationCheck CheckDestination(const std::string& text);

// The name the folder's uninstall list stands under: "Uninstall.txt", or, where an install over
// an earlier one was cut short between keeping that one's list aside and putting its own in
// place, the earlier list it kept (one of its own leftovers, see os::TFolder::Leftovers); empty
// when neither stands there.
std::string ListNameOf(const os::TFolder& folder);

// Why the absolute folder must not hold the product, or empty when it may. Forbidden are "/",
// the home folder, the system trees (/bin, /boot, /dev, /etc, /lib*, /proc, /run, /sbin, /sys,
// /usr, /var and everything in them) and, themselves only, the shared folders /home, /media,
// /mnt, /opt, /root, /srv, /tmp, $TMPDIR and the user's desktop, documents, menu, config and
// data folders. The folder is judged both as written and with its links resolved.
std::string ForbiddenFolderReason(const std::string& folder);

}  // namespace installer

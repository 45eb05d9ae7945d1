// Reading the uninstall list and removing what it names: only what the installer writes, each
// only when listed, and never through a link.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/Files.h"

namespace uninstaller {

// The largest list read; a whole list of the longest paths is far smaller.
inline constexpr std::size_t ListLimit = 1 << 20;

// Loads "Uninstall.txt" of the folder, one entry a line (a line end of "\r\n" counts as one).
// The list is opened in the folder, never through a link, without waiting on a FIFO, and only as
// a regular file of at most ListLimit bytes. False when it cannot be read or its first line is
// not exactly the marker; why then tells the user what is wrong with a file that is there but
// not a list to read, and is empty otherwise.
bool LoadUninstallList(const std::string& folder, std::vector<std::string>& lines,
                       std::string& why);

// The install folders, each with "/" appended: the list's own folder, and the folder of a
// listed "Uninstall.txt" whose content is this very list (the copy in the temporary folder
// names the installed one).
std::vector<std::string> InstallFoldersOf(const std::string& listFolder,
                                          const std::vector<std::string>& lines);

// A folder the installer writes into, held open, and the names it writes there.
struct TOwnedFolder {
  os::TFolder folder;
  std::vector<std::string> names;
};
// Every such folder: each install folder (the payload's names, the settings file and the list)
// and its "LibAV" (the codec libraries), the desktop folder (the desktop entry) and the menu
// group (its own entries), the entries only where they belong to this install (see
// DeleteGroup). A folder that is a link, or lies behind a link another user could have planted,
// is left out.
std::vector<TOwnedFolder> PlacesOf(const std::vector<std::string>& installFolders);

// Removes one listed entry when it is one of the names above in one of those very folders (the
// same folder on disk, however the line spells it): the file or link itself, never what a link
// points to. False when nothing was removed.
bool RemoveListedEntry(const std::string& path, const std::vector<TOwnedFolder>& places);

// Removes the product's menu group: a group folder that is a link goes as a link; otherwise
// the entries of this install, then the folder when empty. An entry belongs to this install when
// it points into one of the install folders; the web page's entry when no entry of another
// install is left beside it. False when there is no menu folder to talk to.
bool DeleteGroup(const std::string& group, const std::vector<std::string>& installFolders);

}  // namespace uninstaller

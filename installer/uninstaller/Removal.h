// Reading the uninstall list and removing what it names, within the places the product owns.
#pragma once

#include <string>
#include <vector>

namespace uninstaller {

// Loads the list, one entry a line (a line end of "\r\n" counts as one). False when the file
// cannot be read or its first line is not exactly the marker.
bool LoadUninstallList(const std::string& fileName, std::vector<std::string>& lines);

// Where removal may act: inside the install folders and the Start-menu group folder, and the
// desktop shortcut itself. A list that names anything else (a damaged or planted list) must
// not make the uninstaller delete it.
struct TRemovalPlaces {
  std::vector<std::string> folders;  // each with "/" appended
  std::vector<std::string> files;
};

// The install folder is the list's own folder, or the folder of a listed "Uninstall.txt"
// whose content is this very list (the list copied to the temporary folder names it).
TRemovalPlaces PlacesOf(const std::string& listFolder, const std::vector<std::string>& lines);

// Removes one listed entry: a file or link, or an empty folder. Never anything outside the
// places, never a folder's content. False when nothing was removed.
bool RemoveListedEntry(const std::string& path, const TRemovalPlaces& places);

// Removes the product's Start-menu group: its entries, then the folder when empty. False when
// there is no menu folder to talk to.
bool DeleteGroup(const std::string& group);

}  // namespace uninstaller

// Reading the uninstall list and removing what it names: only what the installer writes, each
// only when listed, and never through a link.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/SpecialFolders.h"

namespace uninstaller {

// Reads the folder's list (see installer::ListNameOf): 0, or why not as os::TFolder::ReadFile
// tells it, ENOENT when there is none.
int ReadList(const os::TFolder& folder, std::string& text);

// Loads the list of the folder (see ReadList), one entry a line (a line end of "\r\n" counts as
// one). The list is opened in the folder, never through a link, without waiting on a FIFO, and
// only as a regular file of at most ListLimit bytes. False when it cannot be read or its first
// line is not exactly the marker; why then tells the user what is wrong with a file that is there
// but not a list to read, and is empty otherwise.
bool LoadUninstallList(const std::string& folder, std::vector<std::string>& lines,
                       std::string& why);

// The install folders, each with "/" appended: the list's own folder, and the folder of a
// listed "Uninstall.txt" whose content is this very list (the copy in the temporary folder
// names the installed one).
std::vector<std::string> InstallFoldersOf(const std::string& listFolder,
                                          const std::vector<std::string>& lines);

// Takes the lock an install holds on its folder for its whole run, of every install folder that
// can be opened, into held; the first folder another install or removal holds, else empty.
std::string LockInstallFolders(const std::vector<std::string>& installFolders,
                               std::vector<os::TFolder>& held);

// A name that could not be removed and why: errno, and the cause in words where errno does not
// tell it.
struct TLeft {
  std::string path;
  int error;
  std::string why;
};

// Every removal the uninstaller attempts goes through here, so that whatever stays is told and
// keeps the uninstaller and its list for another run; a name tried twice counts once.
class TRemovals {
 public:
  // Removes the file or link (the link itself, never a folder) from the folder. 0 when it is
  // gone or was not there; else why it stays (errno), counted under shown (by default its path
  // in the folder).
  int Remove(const os::TFolder& folder, const std::string& name, const std::string& shown = "");
  // Counts the listed path as staying, for error (errno) or why in words, where it could not even
  // be tried.
  void Stays(const std::string& path, int error, const std::string& why = "");
  // Why the path was counted as staying; 0 when it was not.
  int Why(const std::string& path) const;
  const std::vector<TLeft>& Left() const { return left_; }

 private:
  std::vector<std::string> tried_;  // the failed names, as their folder's path and name
  std::vector<TLeft> left_;
};

// A folder the installer writes into, held open, the names of this install to remove there,
// and the names whose leftovers go (see os::TFolder::Leftovers).
struct TOwnedFolder {
  os::TFolder folder;
  std::vector<std::string> names;
  std::vector<std::string> written;
  // A desktop or menu folder: the names are entries that point into the install, which go though
  // the list does not name them, as when an install was cut short before its list was whole; and
  // what such an install kept aside there, the user's or another install's, goes back.
  bool entries = false;
};

// Every such folder: each install folder (the payload's names, the settings file and the list)
// and its "LibAV" (the codec libraries), and in home each place of entries (installer::
// EntryPlaces: the desktop folder with the desktop entry, the menu group with its own), the
// entries only where they belong to this install. A place's group is removed first, where the
// home has one: a group folder that is a link goes as a link; otherwise the entries of this
// install and leftovers of interrupted writes go, what an install cut short kept aside of
// another's goes back, and then the folder goes when empty; it stays a place while something
// stays in it. An entry belongs to this install when it points into one of the install folders;
// the web page's entry when no entry of another install is left beside it. A folder that is a
// link, or lies behind a link another user could have planted, is left out. In the home of
// another user (root with their HOME) the leftovers there may be that user's files. installs:
// the install folders as opened (and held) once; home: whose the home is, judged once for the
// whole removal.
std::vector<TOwnedFolder> PlacesOf(const std::vector<std::string>& installFolders,
                                   const std::vector<os::TFolder>& installs,
                                   const os::THomeOwner& home, TRemovals& removals);

// The desktop and menu folders that the list's entries name, where they are not among the
// places already (an install with another HOME than today's): the group there removed as
// PlacesOf removes it, and each such folder whose entries stay added to the places, with the
// making of the home it lies in (os::JudgeHomeOf). Such a folder is used only where it is that
// home's own desktop or menu folder, as the home's settings give it; a listed entry whose folder
// cannot be used so (outside every home, not the home's desktop or menu folder, behind a link
// another user could have planted, in a home refused) is counted as staying, with its cause.
// Today's desktop and menu folders in home, however the list spells them, are left to PlacesOf,
// which went over them with today's home.
void AddListedPlaces(const std::vector<std::string>& lines, const os::THomeOwner& home,
                     const std::vector<os::TFolder>& installs, std::vector<TOwnedFolder>& places,
                     TRemovals& removals);

// Removes one listed entry when it is one of the names above in one of those very folders (the
// same folder on disk, however the line spells it): the file or link itself, never what a link
// points to. 0 when it is gone, was not there or is not the installer's to remove; else why it
// stays (errno), as counted before when its folder could not be used.
int RemoveListedEntry(const std::string& path, const std::vector<TOwnedFolder>& places,
                      TRemovals& removals);
// Removes the entries of the places that go unlisted.
void RemoveUnlistedEntries(const std::vector<TOwnedFolder>& places, TRemovals& removals);
// Removes the leftovers of interrupted writes in every place, in an install folder what was kept
// aside there too; in a desktop or menu folder what was kept aside goes back where its name is
// free.
void RemoveLeftovers(const std::vector<TOwnedFolder>& places, TRemovals& removals);

// Writes the list afresh at the listed path when that is the list's name in an install folder
// among the places. False when it was not written.
bool RewriteList(const std::string& path, const std::vector<std::string>& lines,
                 const std::vector<TOwnedFolder>& places);

// What the removal shows while it runs.
class TRemovalProgress {
 public:
  virtual ~TRemovalProgress() = default;
  // The listed path is about to go.
  virtual void Removing(const std::string& path) = 0;
  // done listed paths are through, gone or not.
  virtual void Removed(int done) = 0;
};

enum class TRemovalEnd {
  Removed,        // all the list names is gone, the uninstaller and the list too
  FolderBusy,     // another install or removal is at work in an install folder; nothing went
  NoRights,       // this user may not remove the install's files; nothing went
  PartlyRemoved,  // something stays; the list names what is left for another run
};

struct TRemovalResult {
  TRemovalEnd end;
  std::string text;  // what the user is told
};

// The whole removal: the install folders locked, the menu group, every listed entry that is the
// installer's to remove, the entries that go unlisted and the leftovers, and the uninstaller and
// the list last, only when all else went. Nothing goes, the entries neither, where this user may
// not remove the install's files: the entries start the uninstaller again, with those rights.
// lines: the list as read (marker first); installFolders: as InstallFoldersOf tells them. The
// folders it locks go into held and stay locked as long as the caller keeps them, so that no
// install starts there before the user was told.
TRemovalResult RemoveInstall(const std::vector<std::string>& lines,
                             const std::vector<std::string>& installFolders,
                             std::vector<os::TFolder>& held, TRemovalProgress& progress);

}  // namespace uninstaller

#include "installer/uninstaller/Removal.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "installer/Destination.h"
#include "installer/InstallTable.h"
#include "platform/os/DesktopEntry.h"

namespace uninstaller {

namespace {

// The folder of the absolute path, opened safely; closed when it cannot be. In a home, making
// names its owner, whose leftovers (see os::TFolder::Leftovers) go too.
os::TFolder OpenOrNone(const std::string& folder, const os::TMaking& making = {}) {
  try {
    return os::TFolder::Open(folder, false, nullptr, making);
  } catch (const os::EFileError&) {
    return {};
  }
}

// As OpenOrNone, and closed where there is no path.
os::TFolder FolderOrNone(const std::string& folder) {
  return folder.empty() ? os::TFolder() : OpenOrNone(folder);
}

os::TFolder SubOrNone(const os::TFolder& folder, const std::string& name) {
  if (!folder.IsOpen()) return {};
  try {
    return folder.OpenSub(name);
  } catch (const os::EFileError&) {
    return {};
  }
}

void Own(std::vector<TOwnedFolder>& places, os::TFolder folder, std::vector<std::string> names,
         std::vector<std::string> written, bool entries = false) {
  if (folder.IsOpen())
    places.push_back({std::move(folder), std::move(names), std::move(written), entries});
}

// The place that holds the listed path's name in the very folder it names; null when none.
const TOwnedFolder* PlaceOf(const std::string& path, const std::vector<TOwnedFolder>& places) {
  if (!os::IsPlainAbsolute(path) || path.back() == '/') return nullptr;
  os::TFolder folder = OpenOrNone(os::ExtractFilePath(path));
  if (!folder.IsOpen()) return nullptr;
  std::string name = os::ExtractFileName(path);
  for (const TOwnedFolder& place : places) {
    if (!place.folder.SameAs(folder)) continue;
    if (std::find(place.names.begin(), place.names.end(), name) != place.names.end()) return &place;
  }
  return nullptr;
}

// The entry starts or opens a file in one of the install folders (the same folders on disk,
// however its line spells them), so another install's entry of the same name stays.
bool PointsInto(const os::TFolder& folder, const std::string& name,
                const std::vector<os::TFolder>& installs) {
  std::string text;
  if (folder.ReadFile(name, text, ListLimit) != 0) return false;
  os::TFolder target = OpenOrNone(os::ExtractFilePath(os::DesktopEntryTarget(text)));
  if (!target.IsOpen()) return false;
  for (const os::TFolder& install : installs)
    if (install.IsOpen() && install.SameAs(target)) return true;
  return false;
}

// The entry is another install's: it opens the file of its kind in a folder that holds an
// install's list. A user's own file under the entry's name is no install's.
bool OfAnotherInstall(const os::TFolder& folder, const std::string& name,
                      const installer::TEntry& entry) {
  std::string text, list;
  if (folder.ReadFile(name, text, ListLimit) != 0) return false;
  std::string target = os::DesktopEntryTarget(text);
  if (os::ExtractFileName(target) != entry.file) return false;
  if (ReadList(OpenOrNone(os::ExtractFilePath(target)), list) != 0) return false;
  std::vector<std::string> lines = os::Lines(list);
  return !lines.empty() && lines.front() == UninstallMarker;
}

// The files of the entries that belong to this install. What an install cut short kept aside of
// them counts as they do: an entry of this install goes, anything else goes back (see
// PutBackKept); only another install's entry standing at its name keeps the web page's entry.
std::vector<std::string> OwnEntries(const os::TFolder& folder,
                                    std::span<const installer::TEntry> entries,
                                    const std::vector<os::TFolder>& installs) {
  std::vector<std::string> own;
  if (!folder.IsOpen()) return own;
  std::vector<std::string> webEntries;
  bool othersLeft = false;
  for (const installer::TEntry& entry : entries) {
    std::string name = entry.FileName();
    std::vector<std::string> files = folder.Kept(name);
    if (folder.TypeOf(name) != 0) files.insert(files.begin(), name);
    for (const std::string& file : files) {
      if (entry.OpensWebPage())
        webEntries.push_back(file);
      else if (PointsInto(folder, file, installs))
        own.push_back(file);
      else
        othersLeft = othersLeft || (file == name && OfAnotherInstall(folder, file, entry));
    }
  }
  // The web page's entry points nowhere on disk: it goes with the last of its group.
  if (!othersLeft) own.insert(own.end(), webEntries.begin(), webEntries.end());
  return own;
}

// Puts back what an install cut short kept aside of the names where nothing stands at them now.
void PutBackKept(const os::TFolder& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) folder.PutBack(name);
}

// Removes the place's group from the open home's folder that holds it, as PlacesOf tells.
void DeleteGroup(const os::TFolder& homeFolder, const installer::TEntryPlace& place,
                 const std::vector<os::TFolder>& installs, TRemovals& removals) {
  if (homeFolder.TypeOf(place.group) == S_IFDIR) {
    os::TFolder folder = SubOrNone(homeFolder, place.group);
    for (const std::string& entry : OwnEntries(folder, place.entries, installs))
      removals.Remove(folder, entry);
    std::vector<std::string> files = place.Files();
    for (const std::string& leftover : folder.Leftovers(files)) removals.Remove(folder, leftover);
    PutBackKept(folder, files);
  }
  homeFolder.RemoveFolder(place.group);
}

// The folder the place's entries stand in, in the open home's folder: that folder, or the
// place's group there once DeleteGroup went over it, open while something stays in it.
os::TFolder EntriesFolderIn(os::TFolder homeFolder, const installer::TEntryPlace& place,
                            const std::vector<os::TFolder>& installs, TRemovals& removals) {
  if (!place.group || !homeFolder.IsOpen()) return homeFolder;
  DeleteGroup(homeFolder, place, installs, removals);
  return SubOrNone(homeFolder, place.group);
}

// The user's name as the user list gives it, quoted; else their number.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return "\"" + std::string(found->pw_name) + "\"";
  return "the user " + std::to_string(uid);
}

// This user may remove every name of the install that stands in the folder.
bool MayRemoveAll(const os::TFolder& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (folder.TypeOf(name) != 0 && !folder.MayRemove(name)) return false;
  return true;
}

// What the user is told where they may not remove an install's files from its folder or its
// "LibAV": whose rights it takes, the owner's of that install folder. Empty where they may.
std::string RightsNeeded(const std::vector<os::TFolder>& installs) {
  for (const os::TFolder& install : installs) {
    os::TFolder codecs = SubOrNone(install, CodecFolder);
    if (MayRemoveAll(install, installer::ListedNames("")) &&
        (!codecs.IsOpen() || MayRemoveAll(codecs, installer::ListedNames(CodecFolder))))
      continue;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user = install.Owner(uid, gid) ? UserName(uid) : "its owner";
    return "You may not change \"" + install.Path() +
           "\", so nothing was removed: the uninstaller needs the rights of " + user +
           ", who installed Stillex there. Please run it as that user.";
  }
  return "";
}

// Writes the list again with what is left and tells the user what could not be removed, so that
// the uninstaller left beside it can run once more.
std::string KeepWhatIsLeft(const std::vector<std::string>& lines, const std::vector<TLeft>& failed,
                           const std::vector<bool>& removed,
                           const std::vector<std::size_t>& uninstallers,
                           const std::vector<std::size_t>& lists,
                           const std::vector<TOwnedFolder>& places) {
  std::string text = "Stillex could not be removed completely:";
  for (const TLeft& left : failed)
    text += "\n\"" + left.path +
            "\": " + (left.why.empty() ? std::strerror(left.error) + std::string(".") : left.why);
  std::vector<std::string> left{UninstallMarker};
  for (std::size_t i = FirstListedLine; i < lines.size(); ++i)
    if (!removed[i]) left.push_back(lines[i]);
  for (std::size_t i : lists) {
    if (!RewriteList(lines[i], left, places)) continue;
    text += "\nWhat is left is listed in \"" + lines[i] + "\"";
    for (std::size_t u : uninstallers)
      if (!removed[u]) return text + "; run \"" + lines[u] + "\" again to remove it.";
    return text + ".";
  }
  return text;
}

}  // namespace

int ReadList(const os::TFolder& folder, std::string& text) {
  text.clear();
  std::string name = installer::ListNameOf(folder);
  return name.empty() ? ENOENT : folder.ReadFile(name, text, ListLimit);
}

bool LoadUninstallList(const std::string& folder, std::vector<std::string>& lines,
                       std::string& why) {
  lines.clear();
  why.clear();
  std::string text;
  std::string path = os::IncludeTrailingPathDelimiter(folder) + UninstallList;
  int error = ENOENT;
  try {
    error = ReadList(os::TFolder::Open(folder, false), text);
  } catch (const os::EFileError&) {
    // No folder to read it from.
  }
  if (error == ELOOP) why = "\"" + path + "\" is a symbolic link; it is not followed.";
  if (error == EINVAL) why = "\"" + path + "\" is not a regular file.";
  if (error == EFBIG)
    why = "\"" + path + "\" is larger than " + std::to_string(ListLimit >> 20) +
          " MB; no uninstall list is that large.";
  if (error != 0) return false;
  lines = os::Lines(text);
  return !lines.empty() && lines.front() == UninstallMarker;
}

std::vector<std::string> InstallFoldersOf(const std::string& listFolder,
                                          const std::vector<std::string>& lines) {
  std::vector<std::string> folders{os::IncludeTrailingPathDelimiter(listFolder)};
  std::string own;
  if (ReadList(OpenOrNone(folders.front()), own) != 0) return folders;
  for (std::size_t i = FirstListedLine; i < lines.size(); ++i) {
    const std::string& entry = lines[i];
    if (!os::IsPlainAbsolute(entry) || os::ExtractFileName(entry) != UninstallList) continue;
    std::string folder = os::ExtractFilePath(entry);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    std::string other;
    if (ReadList(OpenOrNone(folder), other) == 0 && other == own) folders.push_back(folder);
  }
  return folders;
}

std::string LockInstallFolders(const std::vector<std::string>& installFolders,
                               std::vector<os::TFolder>& held) {
  for (const std::string& folder : installFolders) {
    os::TFolder install = OpenOrNone(folder);
    // One folder reached by two paths is locked once.
    bool seen = !install.IsOpen();
    for (const os::TFolder& other : held) seen = seen || other.SameAs(install);
    if (seen) continue;
    if (!install.TryLock(FolderLock)) return folder;
    held.push_back(std::move(install));
  }
  return "";
}

std::vector<TOwnedFolder> PlacesOf(const std::vector<std::string>& installFolders,
                                   const std::vector<os::TFolder>& installs,
                                   const os::THomeOwner& home, TRemovals& removals) {
  std::vector<TOwnedFolder> places;
  for (const std::string& folder : installFolders) {
    os::TFolder install = OpenOrNone(folder);
    Own(places, SubOrNone(install, CodecFolder), installer::ListedNames(CodecFolder),
        installer::WrittenNames(CodecFolder));
    Own(places, std::move(install), installer::ListedNames(""), installer::WrittenNames(""));
  }
  // Where there is no home (none given, or one refused) or no such folder in it, there are no
  // entries in it either: what the list names elsewhere goes where it stands (AddListedPlaces).
  // Root with a user's HOME: what a kill left of the entries there is the user's.
  os::TMaking inHome = os::MakingInHome(home);
  for (const installer::TEntryPlace& place : installer::EntryPlaces) {
    std::string path = installer::HomeFolderPath(place.folder, home);
    if (path.empty()) continue;
    os::TFolder folder = EntriesFolderIn(OpenOrNone(path, inHome), place, installs, removals);
    std::vector<std::string> names = OwnEntries(folder, place.entries, installs);
    Own(places, std::move(folder), names, place.Files(), true);
  }
  return places;
}

int TRemovals::Remove(const os::TFolder& folder, const std::string& name,
                      const std::string& shown) {
  mode_t type = folder.TypeOf(name);
  if (type == 0) return 0;
  errno = 0;
  int error = type == S_IFDIR ? EISDIR : folder.RemoveFile(name) ? 0 : (errno ? errno : EIO);
  if (error == 0) return 0;
  std::string path = folder.Path() + name;
  if (std::find(tried_.begin(), tried_.end(), path) == tried_.end()) {
    tried_.push_back(path);
    left_.push_back({shown.empty() ? path : shown, error, ""});
  }
  return error;
}

void TRemovals::Stays(const std::string& path, int error, const std::string& why) {
  if (Why(path) == 0) left_.push_back({path, error, why});
}

int TRemovals::Why(const std::string& path) const {
  for (const TLeft& left : left_)
    if (left.path == path) return left.error;
  return 0;
}

int RemoveListedEntry(const std::string& path, const std::vector<TOwnedFolder>& places,
                      TRemovals& removals) {
  const TOwnedFolder* place = PlaceOf(path, places);
  return place ? removals.Remove(place->folder, os::ExtractFileName(path), path)
               : removals.Why(path);
}

void RemoveUnlistedEntries(const std::vector<TOwnedFolder>& places, TRemovals& removals) {
  for (const TOwnedFolder& place : places)
    if (place.entries)
      for (const std::string& name : place.names) removals.Remove(place.folder, name);
}

void RemoveLeftovers(const std::vector<TOwnedFolder>& places, TRemovals& removals) {
  for (const TOwnedFolder& place : places) {
    // An install folder holds nothing but the install's own files, what was kept aside there too.
    os::TLeftovers kind = place.entries ? os::TLeftovers::Written : os::TLeftovers::WrittenAndKept;
    for (const std::string& leftover : place.folder.Leftovers(place.written, kind))
      removals.Remove(place.folder, leftover);
    if (place.entries) PutBackKept(place.folder, place.written);
  }
}

bool RewriteList(const std::string& path, const std::vector<std::string>& lines,
                 const std::vector<TOwnedFolder>& places) {
  const TOwnedFolder* place = PlaceOf(path, places);
  if (!place || os::ExtractFileName(path) != UninstallList) return false;
  try {
    place->folder.WriteFile(UninstallList, installer::ListText(lines), 0644);
    return true;
  } catch (const os::EFileError&) {
    return false;  // the list there names more than is left, never less
  }
}

namespace {

// The home's folder of listed entries at the path (the place's), reached as the installer reaches
// a home's folders (a link followed only where no one else can change it) and with the making of
// the home it lies in, judged as the installer judged it, so that what a kill left there goes as
// it does in today's home. Only that home's own desktop or menu folder, as the home's settings
// give it: a list names whatever its writer likes. Closed when it cannot be used, error (errno)
// and why (in words, where errno does not tell it) telling why; error 0 where it is missing.
os::TFolder OpenListedFolder(const std::string& path, const installer::TEntryPlace& place,
                             int& error, std::string& why) {
  error = 0;
  why.clear();
  os::THomeOwner home = os::JudgeHomeOf(path);
  os::TFolder folder;
  try {
    folder = os::TFolder::Open(path, false, nullptr, os::MakingInHome(home));
  } catch (const os::EFileError& failure) {
    if (failure.Error() != ENOENT && failure.Error() != ENOTDIR) error = failure.Error();
    return {};
  }
  error = EPERM;
  if (home.kind != os::THomeOwner::TKind::Own && home.kind != os::THomeOwner::TKind::Another) {
    why = home.reason;  // outside every home, or in one others could have swapped
    return {};
  }
  os::TFolder homes = FolderOrNone(installer::HomeFolderPath(place.folder, home));
  if (!homes.IsOpen() || !homes.SameAs(folder)) {
    why = "\"" + path.substr(0, path.size() - 1) + "\" is not the " +
          installer::HomeFolderName(place.folder) + " of the home \"" + home.folder +
          "\" it lies in.";
    return {};
  }
  error = 0;
  return folder;
}

}  // namespace

void AddListedPlaces(const std::vector<std::string>& lines, const os::THomeOwner& home,
                     const std::vector<os::TFolder>& installs, std::vector<TOwnedFolder>& places,
                     TRemovals& removals) {
  std::vector<std::string> seen;
  for (std::size_t i = FirstListedLine; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    installer::TListedEntry listedEntry = installer::ListedEntryOf(line);
    if (!listedEntry.place) continue;
    const installer::TEntryPlace& place = *listedEntry.place;
    // A group is opened from the home's folder that holds it, which it goes from.
    const std::string& path = listedEntry.homeFolder;
    // Today's folders, gone over already with today's home: told of once, by one spelling.
    os::TFolder listed = FolderOrNone(path);
    os::TFolder todays = FolderOrNone(installer::HomeFolderPath(place.folder, home));
    if (listed.IsOpen() && todays.IsOpen() && listed.SameAs(todays)) continue;
    int error = 0;
    std::string why;
    os::TFolder folder = OpenListedFolder(path, place, error, why);
    if (error != 0) removals.Stays(line, error, why);
    if (!folder.IsOpen() || std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    folder = EntriesFolderIn(std::move(folder), place, installs, removals);
    bool known = !folder.IsOpen();
    for (const TOwnedFolder& owned : places) known = known || owned.folder.SameAs(folder);
    if (known) continue;
    std::vector<std::string> names = OwnEntries(folder, place.entries, installs);
    Own(places, std::move(folder), names, place.Files(), true);
  }
}

TRemovalResult RemoveInstall(const std::vector<std::string>& lines,
                             const std::vector<std::string>& installFolders,
                             std::vector<os::TFolder>& held, TRemovalProgress& progress) {
  // An install at work there would lose its files as they are written, and list them after.
  std::string busy = LockInstallFolders(installFolders, held);
  if (!busy.empty())
    return {TRemovalEnd::FolderBusy,
            "Another install or removal is at work in \"" + busy +
                "\" now; nothing was removed. Please run the uninstaller again when it has "
                "finished."};
  // The entries are what starts the uninstaller again: they stay while the rest cannot go.
  std::string needs = RightsNeeded(held);
  if (!needs.empty()) return {TRemovalEnd::NoRights, needs};
  TRemovals removals;
  // Whose the home is, judged once: the group and the leftovers beside the entries by one look.
  const os::THomeOwner home = os::JudgeHome();
  std::vector<TOwnedFolder> places = PlacesOf(installFolders, held, home, removals);
  // Made with another HOME (root under sudo -E, its uninstaller under sudo): where they stand.
  AddListedPlaces(lines, home, held, places, removals);
  std::vector<bool> removed(lines.size(), false);
  int done = 0;
  auto remove = [&](std::size_t i) {
    progress.Removing(lines[i]);
    // A failure on one entry leaves it; the rest still go.
    removed[i] = RemoveListedEntry(lines[i], places, removals) == 0;
    progress.Removed(++done);
  };
  // The uninstaller and the list go last, and only when all else went: they are what runs again.
  std::vector<std::size_t> uninstallers, lists;
  for (std::size_t i = FirstListedLine; i < lines.size(); ++i) {
    std::string name = os::ExtractFileName(lines[i]);
    if (name == UninstallerName)
      uninstallers.push_back(i);
    else if (name == UninstallList)
      lists.push_back(i);
    else
      remove(i);
  }
  RemoveUnlistedEntries(places, removals);
  RemoveLeftovers(places, removals);
  for (const auto* last : {&uninstallers, &lists})
    for (std::size_t i : *last)
      if (removals.Left().empty()) remove(i);
  if (removals.Left().empty())
    return {TRemovalEnd::Removed, "Stillex was successfully removed from your computer."};
  return {TRemovalEnd::PartlyRemoved,
          KeepWhatIsLeft(lines, removals.Left(), removed, uninstallers, lists, places)};
}

}  // namespace uninstaller

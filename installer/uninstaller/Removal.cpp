#include "installer/uninstaller/Removal.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "installer/Payload.h"
#include "installer/Product.h"

namespace uninstaller {

namespace {

// The folder of the absolute path, opened safely; closed when it cannot be.
os::TFolder OpenOrNone(const std::string& folder) {
  try {
    return os::TFolder::Open(folder, false);
  } catch (const os::EFileError&) {
    return {};
  }
}

os::TFolder SubOrNone(const os::TFolder& folder, const std::string& name) {
  if (!folder.IsOpen()) return {};
  try {
    return folder.OpenSub(name);
  } catch (const os::EFileError&) {
    return {};
  }
}

void Own(std::vector<TOwnedFolder>& places, os::TFolder folder, std::vector<std::string> names) {
  if (folder.IsOpen()) places.push_back({std::move(folder), std::move(names)});
}

std::vector<std::string> GroupEntries() {
  std::vector<std::string> names;
  for (const char* name : MenuEntryNames) names.push_back(std::string(name) + EntryExtension);
  return names;
}

}  // namespace

bool LoadUninstallList(const std::string& fileName, std::vector<std::string>& lines) {
  lines.clear();
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (file.bad()) return false;
  return !lines.empty() && lines.front() == UninstallMarker;
}

std::vector<std::string> InstallFoldersOf(const std::string& listFolder,
                                          const std::vector<std::string>& lines) {
  std::vector<std::string> folders{os::IncludeTrailingPathDelimiter(listFolder)};
  std::string own;
  if (!OpenOrNone(folders.front()).ReadFile(UninstallList, own)) return folders;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& entry = lines[i];
    if (!os::IsPlainAbsolute(entry) || os::ExtractFileName(entry) != UninstallList) continue;
    std::string folder = os::ExtractFilePath(entry);
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
    std::string other;
    if (OpenOrNone(folder).ReadFile(UninstallList, other) && other == own)
      folders.push_back(folder);
  }
  return folders;
}

std::vector<TOwnedFolder> PlacesOf(const std::vector<std::string>& installFolders) {
  std::vector<TOwnedFolder> places;
  std::vector<std::string> top{UninstallList};
  std::vector<std::string> libraries;
  for (const installer::TPayloadSlot& slot : installer::PayloadSlots)
    (*slot.folder ? libraries : top).push_back(slot.fileName);
  for (const std::string& folder : installFolders) {
    os::TFolder install = OpenOrNone(folder);
    Own(places, SubOrNone(install, "LibAV"), libraries);
    Own(places, std::move(install), top);
  }
  std::string desktop = os::SpecialFolderPath(os::TSpecialFolder::Desktop);
  if (!desktop.empty())
    Own(places, OpenOrNone(desktop), {std::string(ProductName) + EntryExtension});
  std::string programs = ProgramsFolderPath();
  if (!programs.empty()) Own(places, SubOrNone(OpenOrNone(programs), ProductName), GroupEntries());
  return places;
}

bool RemoveListedEntry(const std::string& path, const std::vector<TOwnedFolder>& places) {
  if (!os::IsPlainAbsolute(path) || path.back() == '/') return false;
  os::TFolder folder = OpenOrNone(os::ExtractFilePath(path));
  if (!folder.IsOpen()) return false;
  std::string name = os::ExtractFileName(path);
  for (const TOwnedFolder& place : places) {
    if (!place.folder.SameAs(folder)) continue;
    if (std::find(place.names.begin(), place.names.end(), name) != place.names.end())
      return place.folder.RemoveFile(name);
  }
  return false;
}

bool DeleteGroup(const std::string& group) {
  std::string programs = ProgramsFolderPath();
  if (programs.empty()) return false;
  os::TFolder menu = OpenOrNone(programs);
  if (!menu.IsOpen()) return true;  // no menu folder, so no group in it
  if (menu.TypeOf(group) == S_IFDIR) {
    os::TFolder folder = SubOrNone(menu, group);
    for (const std::string& entry : GroupEntries())
      if (folder.IsOpen()) folder.RemoveFile(entry);
  }
  menu.RemoveFolder(group);
  return true;
}

}  // namespace uninstaller

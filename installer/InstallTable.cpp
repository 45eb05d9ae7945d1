/*
 * Implements the lookups over the install table: slot paths under the destination, the names
 * listed or written in each folder, entry targets, home-folder paths and the folder a place's
 * entries stand in, and the reverse match from an uninstall-list line back to the entry place that
 * made it. Every function reads only the static PayloadSlots and EntryPlaces tables, so they agree
 * with one another as long as the tables do.
 */
#include "installer/InstallTable.h"

#include <algorithm>

#include "app/windows/Maker.h"

namespace installer {

std::string SlotFileName(int n) {
  // n is 1-based, so slot 1 is PayloadSlots[0]. A slot in CodecFolder yields CodecFolder + "/" +
  // its file name; a slot with an empty folder yields the bare file name.
  const TPayloadSlot& slot = PayloadSlots[n - 1];
  std::string folder = slot.folder;
  return folder.empty() ? slot.fileName : folder + "/" + slot.fileName;
}

std::vector<std::string> ListedNames(const std::string& subfolder) {
  std::vector<std::string> names;
  // The list leads only in the destination. Slots without a resource, such as the settings file,
  // are still listed here, unlike in WrittenNames.
  if (subfolder.empty()) names.push_back(UninstallList);
  for (const TPayloadSlot& slot : PayloadSlots)
    if (slot.folder == subfolder) names.push_back(slot.fileName);
  return names;
}

std::vector<std::string> WrittenNames(const std::string& subfolder) {
  std::vector<std::string> names;
  for (const TPayloadSlot& slot : PayloadSlots)
    if (slot.hasResource && slot.folder == subfolder) names.push_back(slot.fileName);
  // Here the list comes after the slots, and slots with no resource are skipped.
  if (subfolder.empty()) names.push_back(UninstallList);
  return names;
}

std::string TEntry::Target(const std::string& destination) const {
  // The web-page entry ignores the destination. Otherwise the file is appended directly, so
  // destination must already end in "/".
  return OpensWebPage() ? kMakerWebPage : destination + file;
}

std::string HomeFolderPath(THomeFolder folder, const os::THomeOwner& home) {
  // There are only two home folders, so anything other than Desktop maps to the programs folder.
  return os::SpecialFolderPath(
      folder == THomeFolder::Desktop ? os::TSpecialFolder::Desktop : os::TSpecialFolder::Programs,
      home);
}

std::vector<std::string> TEntryPlace::Files() const {
  std::vector<std::string> files;
  for (const TEntry& entry : entries) files.push_back(entry.FileName());
  return files;
}

std::string TEntryPlace::EntriesFolder(const std::string& homeFolder) const {
  // For a home folder "/h/m" and group "G" this gives "/h/m/G/"; with no group it gives "/h/m/".
  return homeFolder + "/" + (group ? group + std::string("/") : "");
}

const char* HomeFolderName(THomeFolder folder) {
  return folder == THomeFolder::Desktop ? "desktop folder" : "menu folder";
}

TListedEntry ListedEntryOf(const std::string& line) {
  if (!os::IsPlainAbsolute(line) || line.back() == '/') return {};
  std::string name = os::ExtractFileName(line);
  std::string folder = os::ExtractFilePath(line);
  for (const TEntryPlace& place : EntryPlaces) {
    std::vector<std::string> files = place.Files();
    // A place is picked by the entry's file name first. If that place's group check fails, the
    // loop goes on to the next place.
    if (std::find(files.begin(), files.end(), name) == files.end()) continue;
    // Without a group, the folder holding the entry is itself the home folder.
    if (!place.group) return {&place, folder};
    // Drops the trailing "/" so the last component is the group. For example, folder "/h/m/G/"
    // gives "/h/m/G"; if its name is the place's group, the home folder is "/h/m/".
    std::string group = folder.substr(0, folder.size() - 1);
    if (os::ExtractFileName(group) == place.group) return {&place, os::ExtractFilePath(group)};
  }
  // Payload files, the list itself, and entries standing in an unexpected folder all end here with
  // a null place.
  return {};
}

}  // namespace installer

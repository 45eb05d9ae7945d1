#include "installer/InstallTable.h"

#include "app/windows/Maker.h"

namespace installer {

std::string SlotFileName(int n) {
  const TPayloadSlot& slot = PayloadSlots[n - 1];
  std::string folder = slot.folder;
  return folder.empty() ? slot.fileName : folder + "/" + slot.fileName;
}

std::vector<std::string> ListedNames(const std::string& subfolder) {
  std::vector<std::string> names;
  if (subfolder.empty()) names.push_back(UninstallList);
  for (const TPayloadSlot& slot : PayloadSlots)
    if (slot.folder == subfolder) names.push_back(slot.fileName);
  return names;
}

std::vector<std::string> WrittenNames(const std::string& subfolder) {
  std::vector<std::string> names;
  for (const TPayloadSlot& slot : PayloadSlots)
    if (slot.hasResource && slot.folder == subfolder) names.push_back(slot.fileName);
  if (subfolder.empty()) names.push_back(UninstallList);
  return names;
}

std::string TEntry::Target(const std::string& destination) const {
  return OpensWebPage() ? kMakerWebPage : destination + file;
}

std::string HomeFolderPath(THomeFolder folder, const os::THomeOwner& home) {
  return folder == THomeFolder::Desktop ? os::SpecialFolderPath(os::TSpecialFolder::Desktop, home)
                                        : ProgramsFolderPath(home);
}

std::vector<std::string> TEntryPlace::Files() const {
  std::vector<std::string> files;
  for (const TEntry& entry : entries) files.push_back(entry.FileName());
  return files;
}

}  // namespace installer

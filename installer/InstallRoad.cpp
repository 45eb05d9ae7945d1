#include "installer/InstallRoad.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "installer/Product.h"

namespace installer {

namespace {

constexpr std::uint64_t Block = 4096;
constexpr std::uint64_t MB = 1024 * 1024;

// What an install cut short left in a folder of the install: what it had kept aside goes back
// where the name is free (the earlier list too, so the folder holds its install again), and the
// rest of it goes with its temporary files.
void ClearCutShort(const os::TFolder& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (folder.TypeOf(name) == 0) folder.PutBack(name);
  folder.RemoveLeftovers(names, os::TLeftovers::WrittenAndKept);
}

}  // namespace

std::uint64_t PayloadDiskBytes(const TResources& resources) {
  std::uint64_t total = 64 * 1024;  // the list, the shortcuts, the folders
  for (const TResource& resource : resources) total += (resource.size + Block - 1) / Block * Block;
  return total;
}

std::string DiskSpaceText(const TResources& resources) {
  std::uint64_t bytes = 0;
  for (const TResource& resource : resources) bytes += resource.size;
  std::uint64_t megabytes = std::max<std::uint64_t>(1, (bytes + MB - 1) / MB);
  return "The program requires at least " + std::to_string(megabytes) + " MB of disk space.";
}

std::string SpaceRefusal(const TResources& resources, const std::string& folder,
                         std::uint64_t freeBytes) {
  std::uint64_t needed = PayloadDiskBytes(resources);
  if (freeBytes >= needed) return "";
  return "There is not enough free space for " + std::string(ProductName) + " in \"" + folder +
         "\": it needs " + std::to_string((needed + MB - 1) / MB) + " MB, and " +
         std::to_string(freeBytes / MB) +
         " MB are free. Please free some space or choose another folder.";
}

TInstallRoad::TInstallRoad(const TResources& resources, const std::string& destination)
    : resources_(resources), destination_(os::IncludeTrailingPathDelimiter(destination)) {}

void TInstallRoad::OpenDestination() {
  // A file-size limit then fails the write that passes it, which the road reports and rolls
  // back, instead of killing the installer half way.
  signal(SIGXFSZ, SIG_IGN);
  folder_ = os::TFolder::OpenOwned(destination_, true, &madeFolders_);
  // The other one's clean-up of leftovers would take this one's files as they are written.
  if (!folder_.TryLock(FolderLock)) {
    madeFolders_.clear();  // in use by the other one now
    throw os::EFileError(destination_, EWOULDBLOCK,
                         "Another install or removal is at work in \"" + destination_ +
                             "\" now. Please wait until it has finished, then click Install "
                             "again.");
  }
}

void TInstallRoad::MakeLibAV() {
  bool made = false;
  os::TFolder libav = folder_.MakeSub(CodecFolder, &made);
  if (made) madeFolders_.push_back(destination_ + CodecFolder);
  // The program loads what lies there, so another user must not be able to put it there.
  libav.CheckOwned();
  libav_ = std::move(libav);
  ClearCutShort(folder_, WrittenNames(""));
  ClearCutShort(libav_, WrittenNames(CodecFolder));
  std::string list;
  if (folder_.ReadFile(UninstallList, list, ListLimit) == 0) {
    std::vector<std::string> lines = os::Lines(list);
    if (!lines.empty() && lines.front() == UninstallMarker) earlier_ = lines;
  }
}

std::vector<std::string> TInstallRoad::PayloadList() const {
  std::vector<std::string> lines{UninstallMarker};
  for (int n = 1; n <= SlotCount; ++n) lines.push_back(destination_ + SlotFileName(n));
  for (std::size_t i = FirstListedLine; i < earlier_.size(); ++i) {
    const std::string& line = earlier_[i];
    struct stat info {};
    if (ListedEntryOf(line).place && lstat(line.c_str(), &info) == 0 &&
        std::find(lines.begin(), lines.end(), line) == lines.end())
      lines.push_back(line);
  }
  lines.push_back(destination_ + UninstallList);
  return lines;
}

void TInstallRoad::WriteSlot(int n) {
  const TPayloadSlot& slot = PayloadSlots[n - 1];
  if (!slot.hasResource) return;
  std::string number = std::to_string(n);
  const TResource* resource = FindResource(resources_, "A" + number, number + "A");
  if (!resource) throw EMissingResource("The installer has no resource A" + number + ".");
  TStaged file{slot.InCodecFolder() ? &libav_ : &folder_, slot.fileName, "", ""};
  // A new file takes the name: a running program or mapped library keeps its old pages.
  file.temporary = file.folder->WriteTemporary(slot.fileName, resource->data, resource->size,
                                               slot.program ? 0755 : 0644);
  staged_.push_back(file);
}

void TInstallRoad::Commit(const std::vector<std::string>& lines) {
  TStaged list{&folder_, UninstallList, "", ""};
  list.temporary = folder_.WriteTemporary(UninstallList, ListText(lines), 0644);
  staged_.insert(staged_.begin(), list);
  for (TStaged& file : staged_) Place(file);
}

const os::TFolder& TInstallRoad::EntryFolder(os::TFolder folder) {
  entryFolders_.push_back(std::move(folder));
  return entryFolders_.back();
}

void TInstallRoad::PlaceEntry(const os::TFolder& folder, const std::string& name,
                              const std::string& text) {
  // What an install cut short kept aside here is the user's or another install's: it goes back
  // first, where the name is free or over that install's own entry (this very text), and this
  // install then keeps it aside as one never cut short does.
  std::string standing;
  folder.PutBack(name, folder.ReadFile(name, standing, text.size()) == 0 && standing == text);
  TStaged entry{&folder, name, "", ""};
  // Executable, as desktops want of a launcher they trust.
  entry.temporary = entry.folder->WriteTemporary(name, text, 0755);
  staged_.push_back(entry);
  Place(staged_.back());
}

void TInstallRoad::MadeFolders(const std::vector<std::string>& paths) {
  madeFolders_.insert(madeFolders_.end(), paths.begin(), paths.end());
}

void TInstallRoad::Place(TStaged& file) {
  const os::TFolder& folder = *file.folder;
  // In the install folders the new file swaps names with the earlier one in one step, so that no
  // moment leaves the name empty: above all the uninstaller's, which alone removes an update cut
  // short. The earlier file then waits under the temporary name, which a kill leaves to the next
  // install or the uninstaller as any leftover. An entry's folder holds others' files, which must
  // never pass for leftovers: there, and where the file system cannot swap, what stands at the
  // name is kept aside first.
  bool install = file.folder == &folder_ || file.folder == &libav_;
  if (install && folder.TypeOf(file.name) == S_IFREG &&
      folder.Swap(file.temporary, file.name) == 0) {
    file.aside = file.temporary;
    file.placed = true;
    return;
  }
  file.aside = folder.MoveAside(file.name);
  if (!folder.Rename(file.temporary, file.name))
    throw os::EFileError(folder.Path() + file.name, errno);
  file.placed = true;
}

void TInstallRoad::WriteList(const std::vector<std::string>& lines) {
  folder_.WriteFile(UninstallList, ListText(lines), 0644);
}

void TInstallRoad::Finish() {
  for (const TStaged& file : staged_)
    if (!file.aside.empty()) file.folder->RemoveFile(file.aside);
  staged_.clear();
}

void TInstallRoad::RollBack() {
  // Last placed first, so the list goes (or comes back) after everything it names.
  for (auto file = staged_.rbegin(); file != staged_.rend(); ++file) {
    const os::TFolder& folder = *file->folder;
    if (!folder.IsOpen()) continue;
    if (!file->placed) folder.RemoveFile(file->temporary);
    if (!file->aside.empty())
      folder.Rename(file->aside, file->name);  // over this road's file, in one step
    else if (file->placed)
      folder.RemoveFile(file->name);
  }
  staged_.clear();
  RemoveMadeFolders();
}

std::string TInstallRoad::RollBackAfter(const os::EFileError& error) {
  RollBack();
  return error.what() + std::string(earlier_.empty()
                                        ? "\nSetup removed what it had written."
                                        : "\nSetup removed what it had written; the earlier "
                                          "install is as it was.");
}

void TInstallRoad::RemoveMadeFolders() {
  entryFolders_.clear();
  libav_ = os::TFolder();
  // The destination stays open, and so locked, until the folders made in it are gone; the lock's
  // file goes just before the destination itself, and else as the road ends.
  os::TFolder locked = std::move(folder_);
  for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) {
    try {
      os::TFolder parent = os::TFolder::Open(os::ExtractFilePath(*made), false);
      std::string name = os::ExtractFileName(*made);
      if (parent.TypeOf(name) == S_IFDIR && parent.OpenSub(name).SameAs(locked)) locked.Unlock();
      parent.RemoveFolder(name);
    } catch (const os::EFileError&) {
      // Its parent cannot be reached safely any more: leave it.
    }
  }
  madeFolders_.clear();
}

}  // namespace installer

#include "installer/InstallRoad.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "installer/Product.h"

namespace installer {

namespace {

constexpr std::uint64_t Block = 4096;
constexpr std::uint64_t MB = 1024 * 1024;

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

std::string ListText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

bool RemoveNoFollow(const std::string& path) {
  try {
    return os::TFolder::Open(os::ExtractFilePath(path), false)
        .RemoveFile(os::ExtractFileName(path));
  } catch (const os::EFileError&) {
    return false;  // its folder is gone or cannot be reached safely: nothing to remove there
  }
}

TInstallRoad::TInstallRoad(const TResources& resources, const std::string& destination)
    : resources_(resources), destination_(os::IncludeTrailingPathDelimiter(destination)) {}

void TInstallRoad::OpenDestination() {
  // A file-size limit then fails the write that passes it, which the road reports and rolls
  // back, instead of killing the installer half way.
  signal(SIGXFSZ, SIG_IGN);
  folder_ = os::TFolder::OpenOwned(destination_, true, &madeFolders_);
}

void TInstallRoad::MakeLibAV() {
  bool made = false;
  os::TFolder libav = folder_.MakeSub("LibAV", &made);
  if (made) madeFolders_.push_back(destination_ + "LibAV");
  // The program loads what lies there, so another user must not be able to put it there.
  libav.CheckOwned();
  libav_ = std::move(libav);
}

std::vector<std::string> TInstallRoad::PayloadList() const {
  std::vector<std::string> lines{UninstallMarker};
  for (int n = 1; n <= SlotCount; ++n) lines.push_back(destination_ + SlotFileName(n));
  lines.push_back(destination_ + UninstallList);
  return lines;
}

void TInstallRoad::WriteList(const std::vector<std::string>& lines) {
  folder_.WriteFile(UninstallList, ListText(lines), 0644);
  listWritten_ = true;
}

void TInstallRoad::WriteSlot(int n) {
  const TPayloadSlot& slot = PayloadSlots[n - 1];
  if (!slot.hasResource) return;
  std::string number = std::to_string(n);
  const TResource* resource = FindResource(resources_, "A" + number, number + "A");
  if (!resource) throw EMissingResource("The installer has no resource A" + number + ".");
  const os::TFolder& folder = *slot.folder ? libav_ : folder_;
  // A new file takes the name: a running program or mapped library keeps its old pages.
  folder.WriteFile(slot.fileName, resource->data, resource->size, slot.program ? 0755 : 0644);
  writtenSlots_.push_back(n);
}

bool TInstallRoad::RollBack() {
  if (listWritten_ && folder_.TypeOf("unin00000") == S_IFREG) {
    // The list stays for the uninstaller, naming what is there now (and the settings file,
    // which the main program makes later).
    std::vector<std::string> lines{UninstallMarker};
    for (int n = 1; n <= SlotCount; ++n) {
      const TPayloadSlot& slot = PayloadSlots[n - 1];
      const os::TFolder& folder = *slot.folder ? libav_ : folder_;
      if (!slot.hasResource || (folder.IsOpen() && folder.TypeOf(slot.fileName) != 0))
        lines.push_back(destination_ + SlotFileName(n));
    }
    lines.push_back(destination_ + UninstallList);
    try {
      WriteList(lines);
    } catch (const os::EFileError&) {
      // The list written first stays: it names more than is there, never less.
    }
    return false;
  }
  for (int n : writtenSlots_) {
    const TPayloadSlot& slot = PayloadSlots[n - 1];
    (*slot.folder ? libav_ : folder_).RemoveFile(slot.fileName);
  }
  // Files of an earlier install stay, and so does the list that names them.
  for (int n = 1; n <= SlotCount; ++n) {
    const TPayloadSlot& slot = PayloadSlots[n - 1];
    const os::TFolder& folder = *slot.folder ? libav_ : folder_;
    if (slot.hasResource && folder.IsOpen() && folder.TypeOf(slot.fileName) != 0) return true;
  }
  if (listWritten_) folder_.RemoveFile(UninstallList);
  RemoveMadeFolders();
  return true;
}

std::string TInstallRoad::RollBackAfter(const os::EFileError& error) {
  std::string after = RollBack() ? "Setup removed what it had written."
                                 : "What Setup wrote so far is listed in \"" + destination_ +
                                       UninstallList + "\"; run \"" + destination_ +
                                       "unin00000\" to remove it.";
  return error.what() + ("\n" + after);
}

void TInstallRoad::RemoveMadeFolders() {
  libav_ = os::TFolder();
  folder_ = os::TFolder();
  for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) {
    try {
      os::TFolder::Open(os::ExtractFilePath(*made), false).RemoveFolder(os::ExtractFileName(*made));
    } catch (const os::EFileError&) {
      // Its parent cannot be reached safely any more: leave it.
    }
  }
  madeFolders_.clear();
}

}  // namespace installer

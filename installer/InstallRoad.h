// The install road's file work, apart from the window: the destination and "LibAV" folders, the
// payload and the uninstall list, all written without following links, so that at every moment
// the list on disk names whatever this install has put in place.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/Payload.h"
#include "platform/os/Files.h"

namespace installer {

// A payload slot whose resource is missing from the installer.
class EMissingResource : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes of the payload as it lands on disk, each file rounded up to whole 4 KiB blocks, with
// room for the list and the shortcuts.
std::uint64_t PayloadDiskBytes(const TResources& resources);
// The destination page's line: "The program requires at least N MB of disk space.", N the
// payload's size rounded up to whole MB.
std::string DiskSpaceText(const TResources& resources);
// Why the payload cannot go where only freeBytes are free, as the destination page tells it;
// empty when it fits.
std::string SpaceRefusal(const TResources& resources, const std::string& folder,
                         std::uint64_t freeBytes);
// The uninstall list's bytes: every line, the last too, ended by CR LF.
std::string ListText(const std::vector<std::string>& lines);
// Removes the file or link at the absolute path without following a link; false when nothing
// was removed.
bool RemoveNoFollow(const std::string& path);

class TInstallRoad {
 public:
  TInstallRoad(const TResources& resources, const std::string& destination);

  // The destination with "/" appended.
  const std::string& Destination() const { return destination_; }
  // Opens the destination folder, making what is missing. Throws os::EFileError (ELOOP for a
  // refused link, EPERM for a folder on the way that others could change).
  void OpenDestination();
  // "LibAV", made afresh when it is missing or is a link. Throws os::EFileError, with EPERM
  // when it belongs to another user or others can write it.
  void MakeLibAV();
  // The list as it stands before the payload is written: the marker, every slot and itself.
  std::vector<std::string> PayloadList() const;
  // Writes "Uninstall.txt" afresh. Throws os::EFileError.
  void WriteList(const std::vector<std::string>& lines);
  // Writes slot n (1-based); a slot without a resource writes nothing. Throws os::EFileError or
  // EMissingResource.
  void WriteSlot(int n);
  // After a failed write. With the uninstaller in place nothing is removed and the list stays,
  // rewritten to name what is there (false). Otherwise what this road wrote is removed: its payload
  // files and then, when no payload file is left, the list and the folders it made (true).
  bool RollBack();
  // Rolls back after the failed write and tells the user what happened and what is left.
  std::string RollBackAfter(const os::EFileError& error);

 private:
  // The folders this road made, removed again innermost first when they are empty.
  void RemoveMadeFolders();

  const TResources& resources_;
  std::string destination_;
  os::TFolder folder_;
  os::TFolder libav_;
  std::vector<std::string> madeFolders_;
  std::vector<int> writtenSlots_;
  bool listWritten_ = false;
};

}  // namespace installer

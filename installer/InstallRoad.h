// The install road's file work, apart from the window: the destination and "LibAV" folders, the
// payload and the uninstall list, all written without following links. Every file is written
// whole under a temporary name first and put in place only when all are, the list before the
// rest, so that at every moment the list on disk names whatever this install has put in place
// and a failure can undo all of it.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/InstallTable.h"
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

class TInstallRoad {
 public:
  TInstallRoad(const TResources& resources, const std::string& destination);

  // The destination with "/" appended.
  const std::string& Destination() const { return destination_; }
  // Opens the destination folder, making what is missing, and takes its lock for the road's
  // whole run, so that no other install or removal changes it meanwhile. Throws os::EFileError
  // (ELOOP for a refused link, EPERM for a folder on the way that others could change,
  // EWOULDBLOCK while another install or removal holds the folder).
  void OpenDestination();
  // "LibAV", made afresh when it is missing or is a link, and then what an install cut short left
  // in both folders cleared: what it kept aside goes back where its name is free, the rest of it
  // goes (see os::TFolder::Leftovers); and the earlier install's list read. Throws os::EFileError,
  // with EPERM when "LibAV" belongs to another user or others can write it.
  void MakeLibAV();
  // The list as it stands before the shortcuts are made: the marker, every slot, the earlier
  // install's entries, and itself. The earlier list's entries (made with another HOME, maybe)
  // that still stand stay listed, so that the uninstaller finds them where they are, as long
  // as they are there: an update replaces the earlier install's files, never the list's
  // knowledge of its entries.
  std::vector<std::string> PayloadList() const;
  // Writes slot n (1-based) beside its name, hidden until Commit; a slot without a resource
  // writes nothing. Throws os::EFileError or EMissingResource.
  void WriteSlot(int n);
  // Puts the list and then every slot written in place, each in one step. What stood at their
  // names (an earlier install's files) swaps names with them, or where the file system cannot
  // swap is kept aside first, and waits until Finish. Throws os::EFileError.
  void Commit(const std::vector<std::string>& lines);
  // Holds a folder that entries go to, open until the road ends; the folder for PlaceEntry.
  const os::TFolder& EntryFolder(os::TFolder folder);
  // Writes a desktop or menu entry into an EntryFolder after Commit, whole under a temporary
  // name and then in place in one step; what stood at its name is kept aside until Finish. What
  // an install cut short kept aside there goes back first. Throws os::EFileError.
  void PlaceEntry(const os::TFolder& folder, const std::string& name, const std::string& text);
  // Folders made for the entries (absolute paths, outermost first), removed again when empty by
  // a roll back.
  void MadeFolders(const std::vector<std::string>& paths);
  // Writes "Uninstall.txt" afresh after Commit. Throws os::EFileError.
  void WriteList(const std::vector<std::string>& lines);
  // Drops what Commit kept aside: the install is whole.
  void Finish();
  // After a failure at any step before Finish: what this road wrote goes, what it moved aside
  // comes back, and the folders it made go when empty. A fresh install leaves nothing, an
  // install over an earlier one leaves that one as it was.
  void RollBack();
  // Rolls back after the failed write and tells the user what happened.
  std::string RollBackAfter(const os::EFileError& error);

 private:
  // A file on its way into place: its temporary name, and once placed what it replaced.
  struct TStaged {
    const os::TFolder* folder;
    std::string name;
    std::string temporary;
    std::string aside;
    bool placed = false;
  };
  void Place(TStaged& file);
  // The folders this road made, removed again innermost first when they are empty.
  void RemoveMadeFolders();

  const TResources& resources_;
  std::string destination_;
  os::TFolder folder_;
  os::TFolder libav_;
  std::deque<os::TFolder> entryFolders_;  // where the entries went, held for a roll back
  std::vector<std::string> madeFolders_;
  // The list first once committed, then the slots in order, then the entries.
  std::vector<TStaged> staged_;
  std::vector<std::string> earlier_;  // the list that stood in the folder before, if any
};

}  // namespace installer

// How much memory the process may still take, and what a shortage of it looks like, so that work
// that can be done with less (decoding ahead, saving on several threads) sizes itself to the
// machine and steps back when the system refuses.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "platform/vcl/Graphics.h"
#include "writers/PicWriter.h"

// An allocation the system refused: the library's bad_alloc, a picture's out-of-memory error (the
// GIF unit's, whose text names its buffer), the JPEG library's or a system error of ENOMEM.
inline bool IsMemoryShortage(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure)) return true;
  if (dynamic_cast<const vcl::EOutOfMemory*>(&failure)) return true;
  if (dynamic_cast<const EPicJpegOutOfMemory*>(&failure)) return true;
  const auto* system = dynamic_cast<const std::system_error*>(&failure);
  return system && system->code() == std::errc::not_enough_memory;
}

// The system's own words for a shortage (strerror(ENOMEM)).
inline std::string MemoryShortageText() {
  return std::generic_category().message(ENOMEM);
}

// Bytes the process may still take: the least of the memory the machine has available, the room
// left under the process's address-space and data limits (RLIMIT_AS, RLIMIT_DATA) and the room
// left in its control groups (RoomInControlGroups).
std::int64_t MemoryRoom();

// The room left in the control groups the process belongs to, and in the groups above them: the
// least of a group's limit (memory.max, or memory.limit_in_bytes of the older memory controller)
// less what it holds that it cannot give back (its file cache it can). INT64_MAX where no group
// limits memory. root: the folder /proc and /sys are read under ("" for the system's own).
std::int64_t RoomInControlGroups(const std::string& root = "");

// While it lives, the process's data may grow only as far as its control groups could hold it
// were every page of it touched, less a reserve for what the kernel keeps there itself. Where a
// group limits memory, the system does not refuse an allocation: the kernel ends the process once
// the group is full. As a limit of the process's data (RLIMIT_DATA) the room makes an allocation
// past it fail, a shortage the caller goes on from. Nothing changes where no group limits memory
// (nor under the address sanitizer); the limit before comes back at the end, or at Lift.
class TMemoryCeiling {
 public:
  TMemoryCeiling();
  ~TMemoryCeiling() { Lift(); }
  TMemoryCeiling(const TMemoryCeiling&) = delete;
  TMemoryCeiling& operator=(const TMemoryCeiling&) = delete;

  // Sets the limit afresh by what the groups hold now: others in them take and give back memory.
  void Renew();
  void Lift();

 private:
  std::int64_t savedLimit_ = -1;  // RLIMIT_DATA's soft limit before, -1 for none
  std::int64_t maximum_ = -1;     // its hard limit, -1 for none
  bool limited_ = false;          // a group limited memory at the start
  bool set_ = false;
};

// Where the process's address space or data is limited, keeps the allocator to a few arenas:
// each reserves 64 MB of that space for the threads that allocate from it, so a decoder's many
// threads would take the room its pictures need. Called before any thread starts.
void FitAllocatorToLimits();

// Bytes a file kept in memory (tmpfs, ramfs) may still take: the memory the machine has
// available and the room left in the process's control groups, which hold such files too. The
// process's own limits do not count them.
std::int64_t RoomForFilesInMemory();

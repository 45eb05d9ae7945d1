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

// An allocation the system refused: the library's bad_alloc, a picture's out-of-memory error (the
// GIF unit's, whose text names its buffer) or a system error of ENOMEM.
inline bool IsMemoryShortage(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure)) return true;
  if (dynamic_cast<const vcl::EOutOfMemory*>(&failure)) return true;
  const auto* system = dynamic_cast<const std::system_error*>(&failure);
  return system && system->code() == std::errc::not_enough_memory;
}

// The system's own words for a shortage (strerror(ENOMEM)).
inline std::string MemoryShortageText() {
  return std::generic_category().message(ENOMEM);
}

// Bytes the process may still take: the least of the memory the machine has available, the room
// left under the process's address-space and data limits (RLIMIT_AS, RLIMIT_DATA) and the room
// left in its control group (memory.max of it and of the groups above it).
std::int64_t MemoryRoom();

// Where the process's address space or data is limited, keeps the allocator to a few arenas:
// each reserves 64 MB of that space for the threads that allocate from it, so a decoder's many
// threads would take the room its pictures need. Called before any thread starts.
void FitAllocatorToLimits();

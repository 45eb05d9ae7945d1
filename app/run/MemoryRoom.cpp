#include "app/run/MemoryRoom.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/Sanitizers.h"

namespace {

constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

// A "Name:   value kB" line of a /proc file, in bytes; -1 without it.
std::int64_t ProcField(const char* file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
    std::istringstream value(line.substr(name.size() + 1));
    std::int64_t kb = -1;
    value >> kb;
    return kb < 0 ? -1 : kb * 1024;
  }
  return -1;
}

// A number file of a control group; kUnlimited for "max", a missing file or a figure that
// stands for no limit (the older controller writes 2^63 less a page).
std::int64_t GroupFigure(const std::string& file) {
  constexpr std::int64_t kNoLimit = std::int64_t{1} << 60;
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return kUnlimited;
  try {
    const std::int64_t figure = std::stoll(text);
    return figure < kNoLimit ? figure : kUnlimited;
  } catch (const std::exception&) {
    return kUnlimited;
  }
}

// The bytes of a group's file cache, which it gives back before the kernel ends anything: the
// file pages of memory.stat, of the group and those below it where the file tells them apart.
std::int64_t GroupFileCache(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string key;
  std::int64_t value = 0, own = 0, all = -1;
  while (in >> key >> value) {
    if (key == "inactive_file" || key == "active_file") own += value;
    if (key == "total_inactive_file" || key == "total_active_file")
      all = std::max<std::int64_t>(all, 0) + value;
  }
  return all >= 0 ? all : own;
}

// Room left under a limit of the process's resources, given what it uses of it now.
std::int64_t RoomUnder(int resource, std::int64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0)
    return kUnlimited;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(limit.rlim_cur) - used);
}

}  // namespace

std::int64_t RoomInControlGroups(const std::string& root) {
  std::int64_t room = kUnlimited;
  std::ifstream in(root + "/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    struct TFiles {
      const char* root;
      const char* limit;
      const char* usage;
    };
    std::vector<TFiles> hierarchies;
    if (controllers.empty()) {
      hierarchies = {{"/sys/fs/cgroup", "memory.max", "memory.current"},
                     {"/sys/fs/cgroup/unified", "memory.max", "memory.current"}};
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      hierarchies = {{"/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"}};
    }
    for (const TFiles& h : hierarchies) {
      // From the group itself up to the root of what this process sees of the hierarchy.
      for (std::string p = path;; p = p.substr(0, p.rfind('/'))) {
        const std::string folder = root + h.root + (p == "/" ? "" : p) + "/";
        const std::int64_t limit = GroupFigure(folder + h.limit);
        const std::int64_t usage = limit != kUnlimited ? GroupFigure(folder + h.usage) : kUnlimited;
        if (usage != kUnlimited) {
          const std::int64_t held =
              std::max<std::int64_t>(0, usage - GroupFileCache(folder + "memory.stat"));
          room = std::min(room, std::max<std::int64_t>(0, limit - held));
        }
        if (p.empty() || p == "/") break;
      }
    }
  }
  return room;
}

std::int64_t MemoryRoom() {
  std::int64_t room = RoomForFilesInMemory();
  room = std::min(room, RoomUnder(RLIMIT_AS, ProcField("/proc/self/status", "VmSize")));
  return std::min(room, RoomUnder(RLIMIT_DATA, ProcField("/proc/self/status", "VmData")));
}

void FitAllocatorToLimits() {
  constexpr std::int64_t kArenaRoom = std::int64_t{64} << 20;
  std::int64_t limit = kUnlimited;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<std::int64_t>(r.rlim_cur));
  }
  // A control group's room too: what a thread's arena gives back to the group stays the
  // process's data, which TMemoryCeiling counts as if it were touched.
  limit = std::min(limit, RoomInControlGroups());
  if (limit == kUnlimited) return;
  // An eighth of the limit for the arenas' reservations, one arena at least.
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::int64_t>(limit / (8 * kArenaRoom), 1, 64)));
}

TMemoryCeiling::TMemoryCeiling() {
  rlimit data{};
  // The sanitizer's shadow is data nearly all untouched: a limit by what the process touched would
  // refuse the sanitizer's own allocator.
  if (kAddressSanitizer || getrlimit(RLIMIT_DATA, &data) != 0) return;
  if (data.rlim_cur != RLIM_INFINITY) savedLimit_ = static_cast<std::int64_t>(data.rlim_cur);
  if (data.rlim_max != RLIM_INFINITY) maximum_ = static_cast<std::int64_t>(data.rlim_max);
  // Without a group that limits memory (the common case) there is nothing to renew.
  limited_ = RoomInControlGroups() != kUnlimited;
  Renew();
}

void TMemoryCeiling::Renew() {
  if (!limited_) return;
  const std::int64_t room = RoomInControlGroups();
  const std::int64_t touched = ProcField("/proc/self/status", "RssAnon");
  if (room == kUnlimited || touched < 0) return Lift();
  // The group holds what the process touched; its data may grow to what the group could hold
  // if every page of it were touched: pages mapped and not touched yet (the threads' stacks)
  // may be given back and taken again as pages that are, at any time. Less the kernel's own use
  // for the process (page tables, the threads' kernel stacks).
  constexpr std::int64_t kReserve = std::int64_t{16} << 20;
  std::int64_t ceiling = touched + std::max<std::int64_t>(0, room - kReserve);
  if (savedLimit_ >= 0) ceiling = std::min(ceiling, savedLimit_);
  if (maximum_ >= 0) ceiling = std::min(ceiling, maximum_);
  rlimit limit{static_cast<rlim_t>(ceiling),
               maximum_ >= 0 ? static_cast<rlim_t>(maximum_) : RLIM_INFINITY};
  if (setrlimit(RLIMIT_DATA, &limit) == 0) set_ = true;
}

void TMemoryCeiling::Lift() {
  if (!set_) return;
  rlimit limit{savedLimit_ >= 0 ? static_cast<rlim_t>(savedLimit_) : RLIM_INFINITY,
               maximum_ >= 0 ? static_cast<rlim_t>(maximum_) : RLIM_INFINITY};
  setrlimit(RLIMIT_DATA, &limit);
  set_ = false;
}

std::int64_t RoomForFilesInMemory() {
  std::int64_t available = ProcField("/proc/meminfo", "MemAvailable");
  if (available < 0) available = std::int64_t{sysconf(_SC_AVPHYS_PAGES)} * sysconf(_SC_PAGESIZE);
  return std::min(available > 0 ? available : kUnlimited, RoomInControlGroups());
}

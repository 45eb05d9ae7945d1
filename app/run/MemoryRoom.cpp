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
// stands for no limit.
std::int64_t GroupFigure(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text == "max") return kUnlimited;
  try {
    return std::stoll(text);
  } catch (const std::exception&) {
    return kUnlimited;
  }
}

// Room left under a limit of the process's resources, given what it uses of it now.
std::int64_t RoomUnder(int resource, std::int64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || used < 0)
    return kUnlimited;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(limit.rlim_cur) - used);
}

// Room left in the control groups the process belongs to, and in the groups above them (each
// may hold a tighter limit). Both the unified hierarchy and the older memory controller.
std::int64_t RoomInGroups() {
  std::int64_t room = kUnlimited;
  std::ifstream in("/proc/self/cgroup");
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
        const std::string folder = std::string(h.root) + (p == "/" ? "" : p) + "/";
        const std::int64_t limit = GroupFigure(folder + h.limit);
        const std::int64_t usage = limit != kUnlimited ? GroupFigure(folder + h.usage) : kUnlimited;
        if (usage != kUnlimited) room = std::min(room, std::max<std::int64_t>(0, limit - usage));
        if (p.empty() || p == "/") break;
      }
    }
  }
  return room;
}

}  // namespace

std::int64_t MemoryRoom() {
  std::int64_t available = ProcField("/proc/meminfo", "MemAvailable");
  if (available < 0) available = std::int64_t{sysconf(_SC_AVPHYS_PAGES)} * sysconf(_SC_PAGESIZE);
  std::int64_t room = available > 0 ? available : kUnlimited;
  room = std::min(room, RoomUnder(RLIMIT_AS, ProcField("/proc/self/status", "VmSize")));
  room = std::min(room, RoomUnder(RLIMIT_DATA, ProcField("/proc/self/status", "VmData")));
  return std::min(room, RoomInGroups());
}

void FitAllocatorToLimits() {
  constexpr std::int64_t kArenaRoom = std::int64_t{64} << 20;
  std::int64_t limit = kUnlimited;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
      limit = std::min(limit, static_cast<std::int64_t>(r.rlim_cur));
  }
  if (limit == kUnlimited) return;
  // An eighth of the limit for the arenas' reservations, one arena at least.
  mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::int64_t>(limit / (8 * kArenaRoom), 1, 64)));
}

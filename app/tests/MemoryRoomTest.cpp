// The room a control group leaves the process, read from a copy of /proc and /sys made for each
// case: the unified hierarchy and the older memory controller, the groups above, file cache.
#include "app/run/MemoryRoom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Sizes in the cases are whole multiples of this, 1048576 bytes.
constexpr std::int64_t kMB = std::int64_t{1} << 20;
// RoomInControlGroups returns this when no group's limit applies, as the last four cases and the
// missing root expect.
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

TEST(ControlGroupRoom, IsTheLeastLimitLessWhatItsGroupsHoldBesidesTheirFileCache) {
  // In the unified stat only inactive_file and active_file count as file cache, 10 + 20 = 30 MB,
  // so the first case's group holds 100 - 30 = 70 MB of its 250 MB and has 180 MB of room; the
  // anon and slab entries would change that exact value if they were subtracted.
  const std::string v2Stat = "anon 1\ninactive_file " + std::to_string(10 * kMB) +
                             "\nactive_file " + std::to_string(20 * kMB) + "\nslab 5\n";
  // In the older controller's stat the total_ entries, which take in the group's children, give 30
  // + 10 = 40 MB of cache, so the fourth case has 250 - (150 - 40) = 140 MB; the cache and plain
  // inactive_file entries are not counted.
  const std::string v1Stat = "cache 7\ninactive_file " + std::to_string(kMB) +
                             "\ntotal_inactive_file " + std::to_string(30 * kMB) +
                             "\ntotal_active_file " + std::to_string(10 * kMB) + "\n";
  // A group's room is its limit less what it uses besides file cache, never below zero (140 MB
  // used of 100 gives 0), and the answer is the least over the group and those above it: a parent
  // at 120 of 150 MB caps the second case at 30. A limit of max or 9223372036854771712, a limit
  // whose use cannot be read, or groups with no memory controller give no room.
  const struct {
    const char* name;
    const char* cgroup;                                      // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // under /sys/fs/cgroup
    std::int64_t room;
  } cases[] = {
      {"unified, the group's own limit",
       "0::/user.slice/app\n",
       {{"user.slice/app/memory.max", std::to_string(250 * kMB)},
        {"user.slice/app/memory.current", std::to_string(100 * kMB)},
        {"user.slice/app/memory.stat", v2Stat},
        {"user.slice/memory.max", "max"},
        {"user.slice/memory.current", std::to_string(900 * kMB)}},
       (250 - (100 - 30)) * kMB},
      {"unified, a tighter group above",
       "0::/user.slice/app\n",
       {{"user.slice/app/memory.max", std::to_string(250 * kMB)},
        {"user.slice/app/memory.current", std::to_string(100 * kMB)},
        {"user.slice/memory.max", std::to_string(150 * kMB)},
        {"user.slice/memory.current", std::to_string(120 * kMB)}},
       30 * kMB},
      {"unified mounted beside the older controllers",
       "4:memory:/\n0::/box\n",
       {{"unified/box/memory.max", std::to_string(64 * kMB)},
        {"unified/box/memory.current", std::to_string(16 * kMB)}},
       48 * kMB},
      {"the older memory controller, its own and its children's file cache",
       "9:pids:/p\n4:cpu,memory:/process_api/job\n0::/\n",
       {{"memory/process_api/job/memory.limit_in_bytes", std::to_string(250 * kMB)},
        {"memory/process_api/job/memory.usage_in_bytes", std::to_string(150 * kMB)},
        {"memory/process_api/job/memory.stat", v1Stat},
        {"memory/process_api/memory.limit_in_bytes", "9223372036854771712"},
        {"memory/process_api/memory.usage_in_bytes", std::to_string(2000 * kMB)}},
       (250 - (150 - 40)) * kMB},
      {"a group full beyond its limit",
       "0::/full\n",
       {{"full/memory.max", std::to_string(100 * kMB)},
        {"full/memory.current", std::to_string(140 * kMB)}},
       0},
      {"no limit anywhere",
       "4:memory:/job\n0::/app\n",
       {{"memory/job/memory.limit_in_bytes", "9223372036854771712"},
        {"memory/job/memory.usage_in_bytes", std::to_string(kMB)},
        {"app/memory.max", "max"},
        {"app/memory.current", std::to_string(kMB)}},
       kNone},
      {"a limit but nothing read of its use",
       "0::/app\n",
       {{"app/memory.max", std::to_string(100 * kMB)}},
       kNone},
      {"no memory controller", "3:cpu:/a\n", {{"cpu/a/memory.max", "1"}}, kNone},
      {"no groups at all", "", {}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps one case's files out of the next.
    const testfiles::TempDir root("cgroups-");
    fs::create_directories(root.Path() / "proc/self");
    std::ofstream(root.Path() / "proc/self/cgroup") << c.cgroup;
    for (const auto& [name, text] : c.files) {
      const fs::path file = root.Path() / "sys/fs/cgroup" / name;
      fs::create_directories(file.parent_path());
      // Each file ends in a newline, as the kernel's files do, so values such as max are read with
      // one after them.
      std::ofstream(file) << text << "\n";
    }
    // The root string stands where / would be, with proc/self/cgroup and sys/fs/cgroup below it.
    EXPECT_EQ(RoomInControlGroups(root.String()), c.room);
  }
  // Without the files at all: no limit.
  EXPECT_EQ(RoomInControlGroups("/nonexistent-root"), kNone);
}

}  // namespace

/*
 * Lists the executable name of each process visible in /proc: each numeric entry's exe link gives
 * its last path part, minus a trailing " (deleted)", and comm stands in when the link cannot be
 * read.
 */
#include "platform/os/Processes.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>

#include "platform/os/Files.h"

namespace os {

std::vector<std::string> ProcessExeNames() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return names;
  while (dirent* item = readdir(proc.get())) {
    std::string pid = item->d_name;
    // Only process IDs start with a digit, so entries like "self" are skipped.
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::string base = "/proc/" + pid;
    char target[4096];
    ssize_t length = readlink((base + "/exe").c_str(), target, sizeof target - 1);
    std::string name;
    if (length > 0) {
      name = ExtractFileName(std::string(target, static_cast<std::size_t>(length)));
      // A program whose file was replaced while it runs shows as "name (deleted)".
      const std::string deleted = " (deleted)";
      // The name must be longer than the suffix, so a file named exactly " (deleted)" is kept
      // whole.
      if (name.size() > deleted.size() &&
          name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
        name.resize(name.size() - deleted.size());
    } else {
      std::ifstream comm(base + "/comm");
      std::getline(comm, name);
    }
    // A process that ended between readdir and the reads leaves an empty name and is skipped.
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace os

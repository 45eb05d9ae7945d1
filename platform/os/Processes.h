// The running processes, as a snapshot of /proc.
#pragma once

#include <string>
#include <vector>

namespace os {

// The executable file name of every process that can be seen: the name part of /proc/[pid]/exe,
// or /proc/[pid]/comm where that link cannot be read (another user's process).
std::vector<std::string> ProcessExeNames();

}  // namespace os

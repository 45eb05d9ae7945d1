// launch_probe: a program for the launch tests. Writes who it runs as, the descriptors it holds,
// its working folder and its environment to "out/report" in its working folder, then ends. It
// writes nothing to its standard output or error.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main() {
  std::string report;
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  report += "uid " + std::to_string(ruid) + " " + std::to_string(euid) + " " +
            std::to_string(suid) + "\n";
  report += "gid " + std::to_string(rgid) + " " + std::to_string(egid) + " " +
            std::to_string(sgid) + "\n";
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(groups.size()), groups.data());
  report += "groups";
  for (gid_t group : groups) report += " " + std::to_string(group);
  report += "\n";
  // Every descriptor but the one that reads the list.
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(fds)) continue;
      char target[4096];
      ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      report += "fd " + name + " " + std::string(target, length > 0 ? length : 0) + "\n";
    }
    closedir(fds);
  } else {
    report += "no /proc/self/fd\n";
  }
  char cwd[4096];
  report += "cwd " + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (char** variable = environ; *variable; ++variable)
    report += "env " + std::string(*variable) + "\n";
  int out = open("out/report.part", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  bool whole = write(out, report.data(), report.size()) == static_cast<ssize_t>(report.size());
  close(out);
  return whole && rename("out/report.part", "out/report") == 0 ? 0 : 1;
}

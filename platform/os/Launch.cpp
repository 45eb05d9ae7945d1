#include "platform/os/Launch.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/SpecialFolders.h"

extern char** environ;

namespace os {

namespace {

// In the forked child: standard input, output and error on /dev/null when nullStandard, and no
// other descriptor open. Only system calls, as a child of a process with threads may make.
bool HandOnNothing(bool nullStandard) {
  if (nullStandard) {
    // Without close-on-exec: it becomes one of the three or is closed below.
    int null = open("/dev/null", O_RDWR | O_NOCTTY);
    struct stat info {};
    if (null < 0 || fstat(null, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    for (int fd = 0; fd <= 2; ++fd)
      if (fd != null && dup2(null, fd) != fd) return false;
  }
  // close_range where the kernel has it, else every descriptor /proc/self/fd names; a process
  // that cannot be sure ends instead.
  closefrom(3);
  return true;
}

}  // namespace

bool LaunchProgram(const std::string& path, const std::optional<TRunAs>& as) {
  if (path.empty() || path.front() != '/' || access(path.c_str(), X_OK) != 0) return false;
  // Made before the fork: the child of a process with threads may only make system calls.
  std::string folder = ExtractFilePath(path);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // Signals this process blocks or ignores (the installer ignores SIGXFSZ) are the program's own
  // business again.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The middle process exits at once so the program is nobody's child to wait for.
  pid_t middle = fork();
  if (middle < 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  if (middle == 0) {
    setsid();
    // Before the user is changed, so the process never holds root's descriptors as the user.
    if (!HandOnNothing(as.has_value())) _exit(1);
    // Groups first, while still root; then the group, then the user, which ends being root.
    if (as && (setgroups(as->groups.size(), as->groups.data()) != 0 || setgid(as->gid) != 0 ||
               setuid(as->uid) != 0 || (as->uid != 0 && setuid(0) == 0)))
      _exit(1);
    if (chdir(folder.c_str()) != 0) _exit(1);
    pid_t child = 0;
    int result = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv, environ);
    _exit(result == 0 ? 0 : 1);
  }
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  if (waitpid(middle, &status, 0) != middle) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<TRunAs> RunAsFor(const THomeOwner& home) {
  if (geteuid() != 0 || home.kind != THomeOwner::TKind::Another) return std::nullopt;
  TRunAs as{home.uid, home.gid, {home.gid}};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(home.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return as;
  as.gid = found->pw_gid;
  // A list that grows between the calls is asked for again.
  int count = 64;
  for (int attempt = 0; attempt < 8; ++attempt) {
    as.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, as.groups.data(), &count) >= 0) {
      as.groups.resize(static_cast<std::size_t>(count));
      return as;
    }
  }
  as.groups = {as.gid};
  return as;
}

std::string OwnExecutable() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "";
}

std::string MakePrivateTempFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  std::string pattern = IncludeTrailingPathDelimiter(base) + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) return "";
  return IncludeTrailingPathDelimiter(name.data());
}

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

bool CopyFileReplacing(const std::string& source, const std::string& destination) {
  std::error_code error;
  return std::filesystem::copy_file(source, destination,
                                    std::filesystem::copy_options::overwrite_existing, error);
}

}  // namespace os

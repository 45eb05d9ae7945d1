// A full disk for tests, made in a child process: a file-size limit (writes past it fail with
// EFBIG where SIGXFSZ is ignored, here or by the program itself), or a small tmpfs mounted in the
// child's own mount namespace where the system allows it. Fork only from a process with one thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Runs the work in a child process; what it returned.
inline std::string RunInChild(const std::function<std::string()>& work) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return "";
  }
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string out = work();
    ssize_t ignored = write(fds[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

// With ignoreSignal false the work must ignore SIGXFSZ itself, or the child dies by it.
inline std::string RunWithFileSizeLimit(rlim_t limit, const std::function<std::string()>& work,
                                        bool ignoreSignal = true) {
  return RunInChild([&] {
    if (ignoreSignal) signal(SIGXFSZ, SIG_IGN);
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &size);
    return work();
  });
}

namespace small_disk_detail {
inline bool WriteText(const char* file, const std::string& text) {
  int fd = open(file, O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  return ok;
}
}  // namespace small_disk_detail

// In a child only: mounts a tmpfs of that many bytes (and, when given, that many inodes, the
// folder itself one of them) on the existing folder, visible to this process alone. A normal
// user gets there through a user namespace in which they are root. False when the system allows
// neither.
inline bool MountSmallDisk(const std::string& folder, std::size_t bytes, std::size_t inodes = 0) {
  if (geteuid() != 0) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    using small_disk_detail::WriteText;
    if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  } else if (unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (inodes) options += ",nr_inodes=" + std::to_string(inodes);
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

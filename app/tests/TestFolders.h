// Folders that fail as a user's do: a small filesystem that fills up or is locked read-only, and
// permission bits that hold even for root.
#pragma once

#include <filesystem>
#include <string>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

// A small filesystem on a folder, seen by this process alone, that can be locked read-only as a
// card's switch locks it; unmounted at the end of the scope.
class TSmallCard {
 public:
  TSmallCard(const std::filesystem::path& folder, const std::string& size)
      : folder_(folder), size_(size) {
    // Root only: a user namespace, the other way in, takes a process with one thread.
    mounted_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~TSmallCard() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  TSmallCard(const TSmallCard&) = delete;
  TSmallCard& operator=(const TSmallCard&) = delete;
  bool Mounted() const { return mounted_; }
  bool Lock(bool readOnly) {
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                   ("size=" + size_).c_str()) == 0;
  }

 private:
  std::filesystem::path folder_;
  std::string size_;
  bool mounted_ = false;
};

// For the scope, this thread obeys permission bits as any user does: root's overrides leave its
// effective capabilities, and come back at the end.
class TNoOverride {
 public:
  TNoOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &=
        ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER);
    held_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~TNoOverride() {
    if (held_) ::syscall(SYS_capset, &header_, saved_);
  }
  TNoOverride(const TNoOverride&) = delete;
  TNoOverride& operator=(const TNoOverride&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool held_ = false;
};

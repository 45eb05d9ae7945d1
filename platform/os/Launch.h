// Starting programs and the file operations the installer and uninstaller need.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace os {

// A user a started program runs as.
struct TRunAs {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// Starts the program at the absolute path, with no arguments, this process's environment and its
// own folder as working folder, detached from this process. No shell is involved. As root, given
// a user, the program runs as that user with their group and groups. False when it could not be
// started.
bool LaunchProgram(const std::string& path, const std::optional<TRunAs>& as = std::nullopt);
// As root in the home of another user (as under sudo -E): that home's owner, with the group and
// groups the system's user list gives them (the home's group alone for a user it does not
// know). Nothing otherwise, so a program started for the session runs as this process does.
std::optional<TRunAs> HomeOwner();
// The full path of the running program's file.
std::string OwnExecutable();
// Makes a new folder only this user can enter, under $TMPDIR or /tmp; its path with "/"
// appended, or empty on failure.
std::string MakePrivateTempFolder(const std::string& prefix);
// Creates the folder with all missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Copies the file, replacing the destination; the copy keeps the source's permission bits.
bool CopyFileReplacing(const std::string& source, const std::string& destination);

}  // namespace os

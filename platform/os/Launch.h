// Starting programs and the file operations the installer and uninstaller need.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/os/SpecialFolders.h"

namespace os {

// A user a started program runs as.
struct TRunAs {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// Starts the program at the absolute path, with no arguments, this process's environment and its
// own folder as working folder, detached from this process, with the signal mask cleared and
// every signal handled as by default. No shell is involved. The program gets no descriptor of
// this process but standard input, output and error; as root, given a user, not even those: the
// program runs as that user with their group and groups, and reads and writes /dev/null there.
// False when it could not be started.
bool LaunchProgram(const std::string& path, const std::optional<TRunAs>& as = std::nullopt);
// As root with the home of another user (as under sudo -E): that user, with the group and
// groups the system's user list gives them (for a user it does not know, the group JudgeHome
// names alone). Nothing otherwise, so a program started for the session runs as this process
// does. A refused home gives nothing too: the caller starts nothing for it.
std::optional<TRunAs> RunAsFor(const THomeOwner& home);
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

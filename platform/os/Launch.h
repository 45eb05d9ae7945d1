// Starting programs and the file operations the installer and uninstaller need.
#pragma once

#include <string>

namespace os {

// Starts the program at the absolute path, with no arguments and its own folder as working
// folder, detached from this process. No shell is involved. False when it could not be started.
bool LaunchProgram(const std::string& path);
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

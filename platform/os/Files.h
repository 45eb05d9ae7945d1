// File and path helpers on UTF-8 names.
#pragma once

#include <cstdint>
#include <string>

namespace os {

// Appends "/" unless the path already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// The characters up to and including the last "/".
std::string ExtractFilePath(const std::string& name);
// The characters after the last "/".
std::string ExtractFileName(const std::string& name);
// The name exists and is not a folder.
bool FileExists(const std::string& name);
// Size in bytes of an existing file; -1 when the name is no file.
std::int64_t FileSize(const std::string& name);
// The folder of the running program, with "/" appended.
std::string AppFolder();

}  // namespace os

#include "platform/os/Launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/os/Files.h"

extern char** environ;

namespace os {

bool LaunchProgram(const std::string& path) {
  if (path.empty() || path.front() != '/' || access(path.c_str(), X_OK) != 0) return false;
  // The middle process exits at once so the program is nobody's child to wait for.
  pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    setsid();
    if (chdir(ExtractFilePath(path).c_str()) != 0) _exit(1);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    int result = posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ);
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(middle, &status, 0) != middle) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

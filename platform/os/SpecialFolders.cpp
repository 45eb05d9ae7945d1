#include "platform/os/SpecialFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace os {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A line break would split the uninstall list's lines.
bool HasControl(const std::string& path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Only an absolute home counts: a relative one would put shortcuts and lists under whatever
// folder the program happens to run in.
std::string Home() {
  std::string home = WithoutTrailingSlash(Env("HOME"));
  return !home.empty() && home.front() == '/' && !HasControl(home) ? home : "";
}

// The home's owner, when it is not the running user.
bool HomeOfAnother(const std::string& home, struct stat& info) {
  return !home.empty() && stat(home.c_str(), &info) == 0 && info.st_uid != geteuid();
}

// The path as found, or the usual place inside the home where the path cannot be used: it holds
// a control character, or it leads out of the home of another user, whose settings must not
// choose where root writes.
std::string Usable(const std::string& path, const std::string& usual) {
  if (path.empty()) return path;
  if (HasControl(path)) return usual;
  std::string home = Home();
  struct stat info {};
  bool inside = IsPlainAbsolute(path) && path.rfind(home + "/", 0) == 0;
  if (HomeOfAnother(home, info) && !inside) return usual;
  return path;
}

std::string ConfigHome() {
  std::string config = Env("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return WithoutTrailingSlash(config);
  std::string home = Home();
  return home.empty() ? "" : home + "/.config";
}

// The file is a few hundred bytes.
constexpr std::size_t UserDirsLimit = 64 * 1024;

// A user folder as xdg-user-dirs records it: the environment first, then user-dirs.dirs
// (lines like XDG_DESKTOP_DIR="$HOME/Desktop"), then the home folder's usual subfolder.
std::string FoundUserDir(const std::string& key, const char* fallback) {
  std::string value = Env(key.c_str());
  if (!value.empty() && value.front() == '/') return WithoutTrailingSlash(value);
  std::string home = Home();
  std::string config = ConfigHome();
  if (!config.empty()) {
    // Read as the uninstall list is: a FIFO would hang the program, a device never end.
    std::string text;
    if (TFolder::ReadFileAt(config + "/user-dirs.dirs", text, UserDirsLimit) != 0) text.clear();
    for (const std::string& line : Lines(text)) {
      if (line.rfind(key + "=\"", 0) != 0 || line.back() != '"') continue;
      std::string path = line.substr(key.size() + 2, line.size() - key.size() - 3);
      if (path.rfind("$HOME", 0) == 0) {
        if (home.empty()) return "";
        path = home + path.substr(5);
      }
      if (!path.empty() && path.front() == '/') return WithoutTrailingSlash(path);
    }
  }
  return home.empty() ? "" : home + "/" + fallback;
}

std::string UserDir(const std::string& key, const char* fallback) {
  std::string home = Home();
  return Usable(FoundUserDir(key, fallback), home.empty() ? "" : home + "/" + fallback);
}

}  // namespace

std::string HomeFolder() {
  return Home();
}

std::string OwnHomeFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      found->pw_dir[0] != '/')
    return "";
  return WithoutTrailingSlash(found->pw_dir);
}

std::string SpecialFolderPath(TSpecialFolder folder) {
  switch (folder) {
    case TSpecialFolder::ProgramFiles:
      return "/opt";
    case TSpecialFolder::Documents:
      return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case TSpecialFolder::Desktop:
      return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case TSpecialFolder::Programs: {
      std::string home = Home();
      std::string usual = home.empty() ? "" : home + "/.local/share/applications";
      std::string data = Env("XDG_DATA_HOME");
      if (!data.empty() && data.front() == '/')
        return Usable(WithoutTrailingSlash(data) + "/applications", usual);
      return usual;
    }
  }
  return "";
}

TMaking MakingInHome() {
  TMaking making;
  making.umaskModes = true;
  struct stat info {};
  if (geteuid() == 0 && HomeOfAnother(Home(), info)) {
    making.owner = info.st_uid;
    making.group = info.st_gid;
  }
  return making;
}

bool IsAdministrator() {
  return geteuid() == 0;
}

}  // namespace os

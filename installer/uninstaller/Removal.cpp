#include "installer/uninstaller/Removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "installer/Product.h"
#include "platform/os/Files.h"

namespace uninstaller {

namespace {

std::string ReadWhole(const std::string& fileName, bool& ok) {
  std::ifstream file(fileName, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ok = static_cast<bool>(file) || file.eof();
  return text;
}

// Absolute, with no "." or ".." parts and no empty parts: a path that says where it points.
bool IsPlainAbsolute(const std::string& path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

bool Inside(const std::string& path, const TRemovalPlaces& places) {
  for (const std::string& file : places.files)
    if (path == file) return true;
  for (const std::string& folder : places.folders)
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

// The path with its folder part's links resolved, so a link inside the install folder cannot
// lead the removal elsewhere; the last part stays as it is (a listed link is removed itself).
std::string Resolved(const std::string& path) {
  std::string folder = os::ExtractFilePath(path);
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return path;
  std::string resolved = os::IncludeTrailingPathDelimiter(real) + os::ExtractFileName(path);
  free(real);
  return resolved;
}

std::string ResolvedFolder(const std::string& folder) {
  char* real = realpath(folder.c_str(), nullptr);
  if (!real) return folder;
  std::string resolved = os::IncludeTrailingPathDelimiter(real);
  free(real);
  return resolved;
}

}  // namespace

bool LoadUninstallList(const std::string& fileName, std::vector<std::string>& lines) {
  lines.clear();
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (file.bad()) return false;
  return !lines.empty() && lines.front() == UninstallMarker;
}

TRemovalPlaces PlacesOf(const std::string& listFolder, const std::vector<std::string>& lines) {
  TRemovalPlaces places;
  places.folders.push_back(os::IncludeTrailingPathDelimiter(listFolder));
  bool ok = false;
  std::string own = ReadWhole(places.folders.front() + "Uninstall.txt", ok);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& entry = lines[i];
    if (!IsPlainAbsolute(entry) || os::ExtractFileName(entry) != "Uninstall.txt") continue;
    std::string folder = os::ExtractFilePath(entry);
    if (folder == places.folders.front() || folder == "/") continue;
    bool read = false;
    std::string other = ReadWhole(entry, read);
    if (ok && read && other == own) places.folders.push_back(folder);
  }
  std::string programs = ProgramsFolderPath();
  if (!programs.empty()) places.folders.push_back(programs + ProductName + "/");
  std::string desktop = os::SpecialFolderPath(os::TSpecialFolder::Desktop);
  if (!desktop.empty()) places.files.push_back(Resolved(desktop + "/" + ProductName + ".desktop"));
  for (std::string& folder : places.folders) folder = ResolvedFolder(folder);
  return places;
}

bool RemoveListedEntry(const std::string& path, const TRemovalPlaces& places) {
  if (!IsPlainAbsolute(path) || !Inside(Resolved(path), places)) return false;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return rmdir(path.c_str()) == 0;
  if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

bool DeleteGroup(const std::string& group) {
  std::string programs = ProgramsFolderPath();
  if (programs.empty()) return false;
  std::string folder = programs + group;
  std::error_code error;
  if (std::filesystem::is_symlink(folder, error)) return true;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    if (item.path().extension() != ".desktop") continue;
    if (item.is_regular_file(error) || item.is_symlink(error))
      std::filesystem::remove(item.path(), error);
  }
  rmdir(folder.c_str());
  return true;
}

}  // namespace uninstaller

/*
 * Judges the folder typed on the destination page. The text is turned into an absolute path with
 * "~" expanded and empty and "." parts dropped. The path is refused for control characters, "..",
 * too great a length, or a forbidden folder; forbidden folders are judged both as written and with
 * their links resolved. The nearest existing folder is then opened through os::TFolder. A whole
 * existing folder is accepted only when it is empty, holds just the leftovers of an uninstall or
 * of a cut-short install, or holds an uninstall list. Its listed names must also be root's or this
 * user's alone.
 */
#include "installer/Destination.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "installer/InstallTable.h"
#include "platform/os/Files.h"
#include "platform/os/SpecialFolders.h"

namespace installer {

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The path with the links of its existing part resolved; the rest as written.
std::string Resolved(const std::string& folder) {
  // Strips names off the end until realpath succeeds, collecting them in tail. For example, if
  // "/a/link" exists and resolves to "/b", then "/a/link/new/sub" gives "/b/new/sub".
  std::string head = folder;
  std::string tail;
  while (true) {
    if (char* real = realpath(head.c_str(), nullptr)) {
      std::string resolved = real;
      free(real);
      if (tail.empty()) return resolved;
      // When the existing part resolves to "/", this keeps the result from starting with "//".
      return (resolved == "/" ? "" : resolved) + "/" + tail;
    }
    // When not even "/" resolves, the path is returned unchanged.
    if (head == "/" || head.empty()) return folder;
    std::string name = os::ExtractFileName(head);
    tail = tail.empty() ? name : name + "/" + tail;
    head = os::ExtractFilePath(head);
    // The last character of the parent path is dropped unless it is only one character long, so
    // "/" stays whole.
    if (head.size() > 1) head.pop_back();
  }
}

std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string ReasonFor(const std::string& folder, const std::vector<std::string>& homes,
                      const std::set<std::string>& shared) {
  if (folder == "/") return "it is the root folder";
  for (const std::string& home : homes)
    if (folder == home) return "it is your home folder";
  // The first name after the leading "/": "/usr/local" gives "usr". When there is no second "/",
  // find returns npos and the whole rest is taken, so "/lib64" gives "lib64". The folder must
  // start with "/".
  std::string top = folder.substr(1, folder.find('/', 1) - 1);
  static const std::set<std::string> systemTrees = {"bin", "boot", "dev", "etc", "proc",
                                                    "run", "sbin", "sys", "usr", "var"};
  // The prefix test catches every top folder whose name starts with "lib", such as lib32, lib64
  // and libexec.
  if (systemTrees.count(top) || top.rfind("lib", 0) == 0)
    return folder == "/" + top ? "it is a system folder"
                               : "it lies in the system folder " + Quoted("/" + top);
  // Shared folders match only exactly, so a folder below "/opt" is allowed.
  if (shared.count(folder)) return "it is a folder that other files and programs share";
  return "";
}

// The folder holds an uninstall list, in place or kept aside by an install cut short. Only its
// first line counts, so no more is read than that line can fill, however large the file.
bool HoldsUninstallList(const os::TFolder& folder) {
  std::string head;
  // At most the length of a list holding only the marker is read. EFBIG is accepted with success,
  // since the first line has been read in either case.
  int error = folder.ReadFile(ListNameOf(folder), head, ListText({UninstallMarker}).size());
  if (error != 0 && error != EFBIG) return false;
  head = head.substr(0, head.find('\n'));
  if (!head.empty() && head.back() == '\r') head.pop_back();
  return head == UninstallMarker;
}

// Nothing but what an install cut short leaves of its own writes and of the files it replaced
// (see os::TFolder::Leftovers).
bool OnlyLeftovers(const os::TFolder& folder, const std::vector<std::string>& names,
                   const std::vector<std::string>& written) {
  std::vector<std::string> leftovers = folder.Leftovers(written, os::TLeftovers::WrittenAndKept);
  for (const std::string& name : names)
    if (std::find(leftovers.begin(), leftovers.end(), name) == leftovers.end()) return false;
  return true;
}

// What the uninstaller or an install cut short leaves: the folder with "LibAV", both holding
// nothing but leftovers, and the folder's lock (an empty file: no more than nothing is read).
bool LeftBehind(const os::TFolder& folder, std::vector<std::string> names) {
  std::string lock;
  // With a limit of 0, only an empty lock file reads without error, and only such a file is
  // dropped from the names to judge.
  if (folder.ReadFile(FolderLock, lock, 0) == 0)
    names.erase(std::remove(names.begin(), names.end(), FolderLock), names.end());
  auto libav = std::find(names.begin(), names.end(), CodecFolder);
  if (libav != names.end()) {
    // A "LibAV" that is not a directory cannot be a leftover, so the folder is not counted as left
    // behind.
    if (folder.TypeOf(CodecFolder) != S_IFDIR) return false;
    os::TFolder sub = folder.OpenSub(CodecFolder);
    if (!OnlyLeftovers(sub, sub.Names(), WrittenNames(CodecFolder))) return false;
    names.erase(libav);
  }
  return OnlyLeftovers(folder, names, WrittenNames(""));
}

// The names the install writes or lists that stand there already, "LibAV" too, must be root's or
// this user's alone: the program runs from them as whoever starts it. Throws os::EFileError.
void CheckWhatStandsThere(const os::TFolder& folder) {
  folder.CheckOwned(UninstallList);
  folder.CheckOwned(CodecFolder);
  os::TFolder libav;
  // "LibAV" is opened only when it is a directory; otherwise its slot files are not checked.
  if (folder.TypeOf(CodecFolder) == S_IFDIR) libav = folder.OpenSub(CodecFolder);
  for (const TPayloadSlot& slot : PayloadSlots) {
    if (!slot.InCodecFolder())
      folder.CheckOwned(slot.fileName);
    else if (libav.IsOpen())
      libav.CheckOwned(slot.fileName);
  }
}

}  // namespace

std::string ListNameOf(const os::TFolder& folder) {
  // TypeOf gives 0 for a missing name, so a list that stands there in place is preferred over one
  // that was kept aside.
  if (folder.TypeOf(UninstallList) != 0) return UninstallList;
  for (const std::string& name : folder.Leftovers({UninstallList}, os::TLeftovers::WrittenAndKept))
    if (os::IsKeptOf(name, UninstallList)) return name;
  return "";
}

std::string ForbiddenFolderReason(const std::string& written) {
  std::string folder = WithoutSlash(written);
  std::vector<std::string> homes;
  std::set<std::string> shared = {"/home", "/media", "/mnt", "/opt", "/root", "/srv", "/tmp"};
  std::string home = os::HomeFolder();
  // Both forms are kept, so the home folder reached through a link is refused too.
  if (!home.empty()) homes = {home, Resolved(home)};
  auto share = [&shared](const std::string& path) {
    // Relative or empty paths, such as an unset special folder, are ignored.
    if (path.empty() || path.front() != '/') return;
    shared.insert(WithoutSlash(path));
    shared.insert(Resolved(WithoutSlash(path)));
  };
  if (const char* tmp = std::getenv("TMPDIR")) share(tmp);
  for (auto special :
       {os::TSpecialFolder::Desktop, os::TSpecialFolder::Documents, os::TSpecialFolder::Programs})
    share(os::SpecialFolderPath(special));
  std::string programs = os::SpecialFolderPath(os::TSpecialFolder::Programs);
  if (!programs.empty()) share(os::ExtractFilePath(programs));  // the data folder
  if (!home.empty()) {
    for (const char* sub : {"/.config", "/.local", "/.local/share", "/.cache"}) share(home + sub);
  }
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) share(config);
  // Each form is judged in turn, and the first reason found wins.
  for (const std::string& candidate : {folder, Resolved(folder)}) {
    std::string reason = ReasonFor(candidate, homes, shared);
    if (!reason.empty()) return reason;
  }
  return "";
}

TDestinationCheck CheckDestination(const std::string& text) {
  TDestinationCheck check;
  std::string path = text;
  // Only "~" and "~/..." are expanded; "~name" stays and is then refused as relative.
  if (path == "~" || path.rfind("~/", 0) == 0) {
    std::string home = os::HomeFolder();
    if (home.empty()) {
      check.refusal =
          "Your home folder is not known, so \"~\" cannot be used. Please enter the "
          "folder's full path.";
      return check;
    }
    // With home "/home/a", "~/apps" becomes "/home/a/apps".
    path = home + path.substr(1);
  }
  if (path.empty()) {
    check.refusal = "Please enter the folder to install " + std::string(ProductName) + " into.";
    return check;
  }
  if (path.front() != '/') {
    check.refusal = Quoted(text) +
                    " is not a full folder path. Please enter a path that starts with \"/\", or "
                    "with \"~/\" for a folder in your home folder.";
    return check;
  }
  // Checks bytes 0x00 to 0x1f and DEL in the text as typed.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      check.refusal =
          "The folder's name holds a control character, such as a line break, which the "
          "uninstall list cannot hold. Please choose a folder without one.";
      return check;
    }
  }
  std::string folder;
  std::size_t start = 0;
  bool longPart = false;
  // Splits on "/". "/opt//x/./y/" rebuilds as "/opt/x/y", with each empty and "." part skipped.
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      check.refusal = Quoted(text) +
                      " goes back with \"..\". Please enter the folder's path "
                      "without it.";
      return check;
    }
    // An overlong part is only noted here, so a later ".." is still reported first.
    longPart = longPart || part.size() > NAME_MAX;
    if (!part.empty() && part != ".") folder += "/" + part;
    start = end + 1;
  }
  // When every part is empty or ".", as in "/" or "/./", the folder is "/".
  check.folder = folder.empty() ? "/" : folder;
  // Every file's full name must fit in a path, or no program could reach it.
  std::size_t longest = std::strlen(UninstallList);
  for (int n = 1; n <= SlotCount; ++n) longest = std::max(longest, SlotFileName(n).size());
  // The folder, a "/" and the longest file name must stay below PATH_MAX, leaving room for the
  // terminating NUL. With a PATH_MAX of 4096 and a 16-character longest name, a 4080-character
  // folder gives 4097 and is refused.
  if (longPart || check.folder.size() + 1 + longest >= PATH_MAX) {
    check.refusal = "The folder's name is too long: a path may have at most " +
                    std::to_string(PATH_MAX - 1) + " characters and a folder name " +
                    std::to_string(NAME_MAX) + ". Please choose a shorter one.";
    // A refused folder is left empty, so no caller takes the too-long path.
    check.folder.clear();
    return check;
  }

  std::string reason = ForbiddenFolderReason(check.folder);
  if (!reason.empty()) {
    check.refusal = "Setup cannot install into " + Quoted(check.folder) + ": " + reason +
                    ". Please choose a folder of its own for " + ProductName + ".";
    return check;
  }
  try {
    bool whole = false;
    // When whole is false, part of the path is still missing and will be made, so there is nothing
    // to judge inside it.
    os::TFolder existing = os::TFolder::OpenNearestOwned(check.folder, whole);
    if (!whole) return check;
    std::vector<std::string> names = existing.Names();
    // An empty folder passes. Any other must look left behind or hold a list starting with the
    // marker.
    if (!names.empty() && !LeftBehind(existing, names) && !HoldsUninstallList(existing)) {
      check.refusal = "The folder " + Quoted(check.folder) +
                      " is not empty and holds no earlier install of " + ProductName +
                      ". Please choose a new or empty folder.";
      return check;
    }
    CheckWhatStandsThere(existing);
  } catch (const os::EFileError& error) {
    // A part that is a file is the install step's to report, as a folder it cannot make.
    if (error.Error() == EACCES)
      check.refusal = "Setup has no access to " + Quoted(error.Path()) +
                      ", so it cannot install into " + Quoted(check.folder) +
                      ". Please choose another folder.";
    else if (error.Error() != ENOTDIR)
      check.refusal = error.what();
  }
  return check;
}

}  // namespace installer

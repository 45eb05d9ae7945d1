#include "platform/os/SpecialFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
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

// The path without its "." and empty parts, which name the folder they stand in and nothing
// else: "/srv//u/." is "/srv/u". A ".." stays, since where it steps back to depends on links.
std::string WithoutDots(const std::string& path) {
  std::string plain;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") plain += "/" + part;
    start = end + 1;
  }
  return plain.empty() ? "/" : plain;
}

// The path with every link resolved; empty when it cannot be resolved.
std::string Resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return "";
  std::string resolved = real;
  free(real);
  return resolved;
}

// The absolute home as a path of plain parts naming the same folder, so that it is judged and
// written into as the folder it is, however HOME spells it. With a ".." it is the folder that
// the ".." reaches as the system takes it, links followed on the usual terms; where that folder
// cannot be reached so, the path keeps its "..", and JudgeHome refuses it.
std::string PlainHome(const std::string& spelt) {
  std::string home = WithoutDots(spelt);
  if (IsPlainAbsolute(home)) return home;
  try {
    TFolder folder = TFolder::OpenSpelt(home);
    std::string resolved = Resolved(home);
    if (!resolved.empty() && TFolder::Open(resolved, false).SameAs(folder)) return resolved;
  } catch (const EFileError&) {
    // Not reached safely: refused as it stands.
  }
  return home;
}

// Only an absolute home counts: a relative one would put shortcuts and lists under whatever
// folder the program happens to run in.
std::string Home() {
  std::string home = Env("HOME");
  return !home.empty() && home.front() == '/' && !HasControl(home) ? PlainHome(home) : "";
}

// The path as found, or the usual place inside the home where the path cannot be used: it holds
// a control character, or it leads out of the home of another user, whose settings must not
// choose where root writes.
std::string Usable(const std::string& path, const std::string& usual, const THomeOwner& owner) {
  if (path.empty()) return path;
  if (HasControl(path)) return usual;
  bool inside = IsPlainAbsolute(path) && path.rfind(owner.folder + "/", 0) == 0;
  if (owner.kind == THomeOwner::TKind::Another && !inside) return usual;
  return path;
}

// The variable's value where this process's environment speaks for the home; else empty.
std::string EnvFor(const THomeOwner& owner, const char* name) {
  return owner.environment ? Env(name) : "";
}

std::string ConfigHome(const THomeOwner& owner) {
  std::string config = EnvFor(owner, "XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return WithoutTrailingSlash(config);
  return owner.folder.empty() ? "" : owner.folder + "/.config";
}

// The file is a few hundred bytes.
constexpr std::size_t UserDirsLimit = 64 * 1024;

// A user folder as xdg-user-dirs records it: the environment first, then user-dirs.dirs
// (lines like XDG_DESKTOP_DIR="$HOME/Desktop"), then the home folder's usual subfolder.
std::string FoundUserDir(const std::string& key, const char* fallback, const THomeOwner& owner) {
  std::string value = EnvFor(owner, key.c_str());
  if (!value.empty() && value.front() == '/') return WithoutTrailingSlash(value);
  const std::string& home = owner.folder;
  std::string config = ConfigHome(owner);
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

std::string UserDir(const std::string& key, const char* fallback, const THomeOwner& owner) {
  const std::string& home = owner.folder;
  return Usable(FoundUserDir(key, fallback, owner), home.empty() ? "" : home + "/" + fallback,
                owner);
}

std::string LastPart(const std::string& path) {
  return ExtractFileName(WithoutTrailingSlash(path));
}

struct TListed {
  uid_t uid;
  gid_t gid;
};

// The users of the system's user list whose home is the folder at home: with the folder open,
// the same folder on disk however the list spells it ("/./root", "/root/.", "/root/../root", a
// link), reached as the home was; else (missing) the same path. Users the list does not
// enumerate (a directory service) are asked for by the last part of the home's path, resolved or
// not. Each user once.
std::vector<TListed> UsersListedAt(const std::string& home, const TFolder& folder) {
  struct stat homeInfo {};
  bool onDisk = folder.IsOpen() && stat(home.c_str(), &homeInfo) == 0;
  std::vector<TListed> found;
  auto consider = [&](const passwd* entry) {
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return;
    for (const TListed& listed : found)
      if (listed.uid == entry->pw_uid) return;
    std::string dir = entry->pw_dir;
    bool same = false;
    if (!folder.IsOpen()) {
      same = WithoutDots(dir) == home;
    } else {
      // A look that follows every link and mounts nothing comes first, so that only the homes
      // that may be this one are reached.
      struct stat info {};
      if (onDisk && (fstatat(AT_FDCWD, dir.c_str(), &info, AT_NO_AUTOMOUNT) != 0 ||
                     info.st_dev != homeInfo.st_dev || info.st_ino != homeInfo.st_ino))
        return;
      try {
        same = TFolder::OpenSpelt(dir).SameAs(folder);
      } catch (const EFileError&) {
        // Not reached safely: not a home of theirs that this one could be.
      }
    }
    if (same) found.push_back({entry->pw_uid, entry->pw_gid});
  };
  setpwent();
  while (const passwd* entry = getpwent()) consider(entry);
  endpwent();
  std::set<std::string> lastParts{LastPart(home)};
  if (folder.IsOpen()) lastParts.insert(LastPart(Resolved(home)));
  std::vector<char> buffer(16384);
  for (const std::string& name : lastParts) {
    passwd entry{};
    passwd* result = nullptr;
    if (!name.empty() &&
        getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == 0)
      consider(result);
  }
  return found;
}

THomeOwner Refused(const std::string& reason) {
  THomeOwner owner;
  owner.kind = THomeOwner::TKind::Refused;
  owner.reason = reason;
  return owner;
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

namespace {

// The folder above the resolved path (the path itself not included) that a user other than root
// and user can change, so that they could put another folder in the path's place; empty when
// there is none. A sticky folder (as /tmp) lets no one move what is not theirs.
std::string ChangeableAbove(const std::string& resolved, uid_t user) {
  std::string above = ExtractFilePath(resolved);
  for (std::size_t end = 0; end < above.size(); end = above.find('/', end + 1)) {
    std::string folder = end == 0 ? "/" : above.substr(0, end);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return folder;
    bool others = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
    if ((info.st_uid != 0 && info.st_uid != user) || others) return folder;
  }
  return "";
}

// Whose the home is, reached as folder (not open where it is missing or out of reach); named
// is how the user is told of it ("Your home folder \"/home/u\"").
THomeOwner Judged(const std::string& home, const TFolder& folder, const std::string& named) {
  // Missing or out of reach, it is judged by the path as it stands (a user may not be able to
  // enter a folder above their home) or by the user list alone.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  struct stat info {};
  bool known = folder.IsOpen() ? folder.Owner(uid, gid) : stat(home.c_str(), &info) == 0;
  if (known && !folder.IsOpen()) {
    uid = info.st_uid;
    gid = info.st_gid;
  }
  if (known && uid != geteuid()) {
    THomeOwner owner;
    owner.kind = THomeOwner::TKind::Another;
    owner.uid = uid;
    owner.gid = gid;
    return owner;
  }
  // This user's folder, or none yet: another user's still when the user list says so.
  std::vector<TListed> others;
  for (const TListed& listed : UsersListedAt(home, folder)) {
    // A home this user's own entry lists is theirs, whoever else the list gives it to: system
    // accounts share root's (operator on Fedora lists /root), and must not be handed its menu.
    if (listed.uid == geteuid()) return {};
    others.push_back(listed);
  }
  if (others.empty()) return {};
  if (others.size() > 1)
    return Refused(named +
                   " is the home of several users in the system's user list, so it is not "
                   "clear whose entries belong there.");
  THomeOwner owner;
  owner.kind = THomeOwner::TKind::Another;
  owner.uid = others[0].uid;
  owner.gid = others[0].gid;
  return owner;
}

// The deepest folder on the path of plain parts (itself included, "/" not) that the system's
// user list gives as a home, compared as folders on disk; empty when there is none.
std::string ListedHomeAround(const std::string& folder) {
  // The homes of the user list as folders on disk, by a look that mounts nothing.
  std::set<std::pair<dev_t, ino_t>> homes;
  setpwent();
  while (const passwd* entry = getpwent()) {
    struct stat info {};
    if (entry->pw_dir && entry->pw_dir[0] == '/' &&
        fstatat(AT_FDCWD, entry->pw_dir, &info, AT_NO_AUTOMOUNT) == 0 && S_ISDIR(info.st_mode))
      homes.insert({info.st_dev, info.st_ino});
  }
  endpwent();
  // "/" is no one's home (see JudgeHomeAt), so it holds none.
  for (std::string above = folder; above != "/";
       above = WithoutTrailingSlash(ExtractFilePath(above))) {
    struct stat info {};
    if (fstatat(AT_FDCWD, above.c_str(), &info, AT_NO_AUTOMOUNT) == 0 &&
        homes.count({info.st_dev, info.st_ino}))
      return above;
  }
  return "";
}

THomeOwner JudgeHomeAt(const std::string& home, const std::string& subject);

// A home not made yet (a path of plain parts) is made in the deepest folder of its path that is
// there, and is as safe as that folder: another user's, or one others can write (a sticky one
// too, as they could take the name first), would make it theirs to change. Refused then; else
// as the user list has it. named: as in Judged.
THomeOwner JudgeMadeIn(const std::string& home, const std::string& named) {
  std::string madeIn = home;
  TFolder folder;
  while (!folder.IsOpen() && madeIn != "/") {
    madeIn = WithoutTrailingSlash(ExtractFilePath(madeIn));
    try {
      folder = TFolder::Open(madeIn, false);
    } catch (const EFileError&) {
      // Missing as well: the one above it is where the making starts.
    }
  }
  std::string told =
      named + " is not there yet, and the folder it would be made in, \"" + madeIn + "\", ";
  std::string listed = ListedHomeAround(madeIn);
  THomeOwner around = JudgeHomeAt(listed.empty() ? madeIn : listed,
                                  listed.empty() ? "The folder" : "The home folder");
  // Root's folders are the system's, as /home is, for every user; another user's are theirs.
  if (around.kind == THomeOwner::TKind::Another && (geteuid() == 0 || around.uid != 0))
    return Refused(told + "is another user's, so Setup puts no desktop or menu entries there.");
  if (around.kind == THomeOwner::TKind::Refused)
    return Refused(told + "is no place for them either. " + around.reason);
  struct stat info {};
  if (geteuid() == 0 && (!folder.IsOpen() || fstatat(AT_FDCWD, madeIn.c_str(), &info, 0) != 0 ||
                         (info.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    return Refused(told +
                   "can be changed by other users, who could put a folder of theirs in its "
                   "place.");
  return Judged(home, TFolder(), named);
}

// JudgeHome of the home at the absolute path of plain parts (see PlainHome); subject names it
// for the user ("Your home folder").
THomeOwner JudgeHomeAt(const std::string& home, const std::string& subject) {
  if (home.empty()) return {};
  std::string named = subject + " \"" + home + "\"";
  // Reached as the installer reaches the folders it writes: a link is followed only where no one
  // but root and this user can change it. A ".." left in the path is where that failed.
  TFolder folder;
  bool missing = false;
  try {
    folder = IsPlainAbsolute(home) ? TFolder::Open(home, false) : TFolder::OpenSpelt(home);
  } catch (const EFileError& error) {
    if (error.Error() == ELOOP) return Refused(named + " cannot be used: " + error.what());
    missing = error.Error() == ENOENT;
  }
  if (!IsPlainAbsolute(home))
    return Refused(named + " cannot be used: the folder its \"..\" leads to cannot be told.");
  // "/" is where the user list puts system accounts without a home of their own (systemd-network
  // on Debian): it is no one's home, however it is spelt or linked to.
  struct stat info {};
  struct stat top {};
  if (stat(home.c_str(), &info) == 0 && stat("/", &top) == 0 && info.st_dev == top.st_dev &&
      info.st_ino == top.st_ino) {
    THomeOwner none;
    none.kind = THomeOwner::TKind::None;
    none.reason = named +
                  " is the root folder, which is no user's home, so Setup puts no desktop or "
                  "menu entries there.";
    return none;
  }
  if (missing) return JudgeMadeIn(home, named);
  THomeOwner owner = Judged(home, folder, named);
  // As root, a home that a third user could swap for a folder of their choice between this look
  // and the writes (or while the program runs) is no one's to write or start anything for.
  if (geteuid() == 0 && folder.IsOpen() && owner.kind != THomeOwner::TKind::Refused) {
    std::string resolved = Resolved(home);
    std::string changeable =
        resolved.empty()
            ? home
            : ChangeableAbove(resolved,
                              owner.kind == THomeOwner::TKind::Another ? owner.uid : geteuid());
    if (!changeable.empty())
      return Refused(named + " lies in \"" + changeable +
                     "\", which other users can change, so it could be put in the place of "
                     "another folder.");
  }
  return owner;
}

}  // namespace

THomeOwner JudgeHome() {
  std::string home = Home();
  THomeOwner owner = JudgeHomeAt(home, "Your home folder");
  owner.folder = home;
  owner.environment = true;
  return owner;
}

THomeOwner JudgeHomeOf(const std::string& path) {
  std::string folder = PlainHome(path);
  if (!IsPlainAbsolute(folder)) return JudgeHomeAt(folder, "The folder");
  std::string home = ListedHomeAround(folder);
  if (home.empty()) return Refused("\"" + folder + "\" lies in no home of the system's user list.");
  THomeOwner owner = JudgeHomeAt(home, "The home folder");
  owner.folder = home;
  return owner;
}

std::string SpecialFolderPath(TSpecialFolder folder) {
  if (folder == TSpecialFolder::ProgramFiles) return "/opt";
  return SpecialFolderPath(folder, JudgeHome());
}

std::string SpecialFolderPath(TSpecialFolder folder, const THomeOwner& owner) {
  // Nothing at all in a refused home, nor where there is no home.
  if (folder != TSpecialFolder::ProgramFiles &&
      (owner.kind == THomeOwner::TKind::Refused || owner.kind == THomeOwner::TKind::None))
    return "";
  switch (folder) {
    case TSpecialFolder::ProgramFiles:
      return "/opt";
    case TSpecialFolder::Documents:
      return UserDir("XDG_DOCUMENTS_DIR", "Documents", owner);
    case TSpecialFolder::Desktop:
      return UserDir("XDG_DESKTOP_DIR", "Desktop", owner);
    case TSpecialFolder::Programs: {
      const std::string& home = owner.folder;
      std::string usual = home.empty() ? "" : home + "/.local/share/applications";
      std::string data = EnvFor(owner, "XDG_DATA_HOME");
      if (!data.empty() && data.front() == '/')
        return Usable(WithoutTrailingSlash(data) + "/applications", usual, owner);
      return usual;
    }
  }
  return "";
}

TMaking MakingInHome() {
  return MakingInHome(JudgeHome());
}

TMaking MakingInHome(const THomeOwner& owner) {
  TMaking making;
  making.umaskModes = true;
  if (geteuid() == 0 && owner.kind == THomeOwner::TKind::Another) {
    making.owner = owner.uid;
    making.group = owner.gid;
  }
  return making;
}

bool IsAdministrator() {
  return geteuid() == 0;
}

}  // namespace os

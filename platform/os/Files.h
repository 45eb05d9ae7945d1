// File and path helpers on UTF-8 names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace os {

// Appends "/" unless the path already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// The characters up to and including the last "/".
std::string ExtractFilePath(const std::string& name);
// The characters after the last "/".
std::string ExtractFileName(const std::string& name);
// The text's lines without their ends ("\n" or "\r\n"); no empty line after a last line end.
std::vector<std::string> Lines(const std::string& text);
// The name exists and is not a folder.
bool FileExists(const std::string& name);
// Size in bytes of an existing file; -1 when the name is no file.
std::int64_t FileSize(const std::string& name);
// The folder of the running program, with "/" appended.
std::string AppFolder();

// Absolute, with no empty, "." or ".." parts (a single trailing "/" is allowed): a path that
// says where it points without resolving anything.
bool IsPlainAbsolute(const std::string& path);
// Bytes free to this user on the file system that holds the path, measured at its nearest
// existing folder; 0 when none can be measured.
std::uint64_t FreeBytes(const std::string& path);

// A failed file operation: names the file and carries the system's cause (errno).
class EFileError : public std::runtime_error {
 public:
  EFileError(const std::string& path, int error, const std::string& text);
  // "Cannot write "<path>": <strerror>."
  EFileError(const std::string& path, int error);
  const std::string& Path() const { return path_; }
  int Error() const { return error_; }

 private:
  std::string path_;
  int error_;
};

// How new folders and files are made. Program folders get mode 0755 whatever the umask; folders
// in a home get what the umask leaves of 0755, so no one but their owner may write them even
// under umask 000; in the home of another user (root with that user's HOME, as under sudo -E)
// everything made belongs to that user.
struct TMaking {
  bool umaskModes = false;
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
};

// What TFolder::Leftovers looks for: the temporary files of writes cut short, those and what was
// kept aside (in a folder that holds nothing but the installer's own files), or folders of a
// making cut short.
enum class TLeftovers { Written, WrittenAndKept, Folders };

// An open folder, reached from "/" one part at a time without following a link that another
// user could have planted: a link is followed only when the folder holding it can be changed by
// no one but root and this user (system links like /lib -> usr/lib, or the user's own). Every
// operation works on the open folder, so a part swapped for a link afterwards changes nothing.
class TFolder {
 public:
  TFolder() = default;
  TFolder(TFolder&& other) noexcept;
  TFolder& operator=(TFolder&& other) noexcept;
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  ~TFolder();

  // Opens the folder of the absolute path. With create, missing parts are made as making says
  // and their paths appended to created, outermost first. The folder keeps making for what is
  // made in it and below it. Throws EFileError: a refused link has the error ELOOP, a missing
  // part ENOENT, a part that is a file ENOTDIR.
  static TFolder Open(const std::string& path, bool create,
                      std::vector<std::string>* created = nullptr, const TMaking& making = {});
  // Open of an absolute path as a list may spell it, with empty, "." and ".." parts, each ".."
  // a step up from the folder reached so far, as the system takes it. Throws as Open does.
  static TFolder OpenSpelt(const std::string& path);
  // Open for a folder that programs will run from: besides, every folder on the way must belong
  // to root or this user and be writable by no one else; a sticky folder (like /tmp) may stand
  // on the way but not at its end. A folder that breaks this throws EFileError with EPERM.
  static TFolder OpenOwned(const std::string& path, bool create,
                           std::vector<std::string>* created = nullptr);
  // The deepest folder of the path that exists, reached and checked as OpenOwned does; whole
  // tells whether it is the path itself.
  static TFolder OpenNearestOwned(const std::string& path, bool& whole);

  bool IsOpen() const { return fd_ >= 0; }
  // The path it was opened by, with "/" appended.
  const std::string& Path() const { return path_; }
  // The same folder on disk, whatever path led to it.
  bool SameAs(const TFolder& other) const;
  // The open folder's owner and group; false when it cannot be told.
  bool Owner(uid_t& uid, gid_t& gid) const;
  // Throws EFileError with EPERM, naming it, unless the folder (or, given a name, what stands at
  // that name in it, not followed) belongs to root, this user or the owner it makes things for,
  // and no one else can write it. A missing name passes.
  void CheckOwned(const std::string& name = "") const;

  // The subfolder, made afresh (mode 0755) when it is missing or is a link (the link is removed,
  // never followed). created tells whether it was made. Throws EFileError.
  TFolder MakeSub(const std::string& name, bool* created = nullptr) const;
  // The existing subfolder; a link there is not followed. Throws EFileError.
  TFolder OpenSub(const std::string& name) const;
  // Writes the file afresh: the bytes go to a new file beside it, which then replaces the name,
  // so a link or hard link at the name is replaced, never written through, and a failed write
  // leaves the old file as it was and nothing partial. Throws EFileError naming the file.
  void WriteFile(const std::string& name, const void* data, std::size_t size, mode_t mode) const;
  void WriteFile(const std::string& name, const std::string& text, mode_t mode) const {
    WriteFile(name, text.data(), text.size(), mode);
  }
  // WriteFile up to the last step: the bytes stand complete under a new temporary name of the
  // file (see IsTemporaryOf), which is returned; nothing is left of it when it throws.
  std::string WriteTemporary(const std::string& name, const void* data, std::size_t size,
                             mode_t mode) const;
  std::string WriteTemporary(const std::string& name, const std::string& text, mode_t mode) const {
    return WriteTemporary(name, text.data(), text.size(), mode);
  }
  // Moves what stands at the name (not followed) to a new name that tells it was kept aside
  // (see IsKeptOf) and returns that name; empty when nothing stands there. Throws EFileError,
  // with EISDIR for a folder.
  std::string MoveAside(const std::string& name) const;
  // What MoveAside kept of the name and a kill left there: every name of the pattern that is no
  // folder and belongs to this user or to the owner this folder makes things for, in name order.
  // Another's is theirs: it never takes an entry's name or goes as an entry.
  std::vector<std::string> Kept(const std::string& name) const;
  // Puts back at the name what MoveAside kept of it: the first of Kept that can go back, only
  // where nothing stands at the name, or with over in one step over the file that stands there.
  // True when one went back; the others stay as they are.
  bool PutBack(const std::string& name, bool over = false) const;
  // What a write of one of the names left when it was cut short: regular files under a
  // temporary name of theirs (or kept aside, as kind says), with no other link, that belong to
  // this user or to the owner this folder makes things for. A link or anything else of the
  // pattern is no leftover. For folders, what a making of one of the names (as a folder given
  // away) left: folders under such a name and of such an owner.
  std::vector<std::string> Leftovers(const std::vector<std::string>& names,
                                     TLeftovers kind = TLeftovers::Written) const;
  // Removes the leftovers, folders only while they are empty; what cannot go stays.
  void RemoveLeftovers(const std::vector<std::string>& names,
                       TLeftovers kind = TLeftovers::Written) const;
  // Renames within the folder, replacing a file or link at the new name. False on failure.
  bool Rename(const std::string& from, const std::string& to) const;
  // Swaps the two names in one step, so that neither stands empty at any moment. 0, or why not
  // (errno): ENOENT when one is missing, EINVAL where the file system cannot swap.
  int Swap(const std::string& a, const std::string& b) const;
  // Removes a file or a link (the link itself); never a folder. False when nothing was removed.
  bool RemoveFile(const std::string& name) const;
  // This user has the right to remove what stands at the name from the folder: to write and
  // search the folder, and where it is sticky to own the name or the folder.
  bool MayRemove(const std::string& name) const;
  // Removes an empty subfolder, or a link standing at the name. False when nothing was removed.
  bool RemoveFolder(const std::string& name) const;
  // Reads a regular file of the folder of at most limit bytes; a link is not followed and
  // nothing else (a FIFO, a device) is opened. 0, or why not: ELOOP for a link, EINVAL for what
  // is no regular file, EFBIG for a larger file (text then holds its first limit bytes), or the
  // system's cause.
  int ReadFile(const std::string& name, std::string& text, std::size_t limit) const;
  // ReadFile of the file at the absolute path, its folder reached as Open reaches it. A link at
  // the file's own name is followed on the same terms: only where no one but root and this user
  // can change the folder that holds it.
  static int ReadFileAt(const std::string& path, std::string& text, std::size_t limit);
  // What lstat tells of the name: 0 when missing, else the file type bits (S_IFREG, S_IFLNK...).
  mode_t TypeOf(const std::string& name) const;
  // The names in the folder, without "." and "..".
  std::vector<std::string> Names() const;
  // Takes the folder's lock without waiting: an flock on the empty file name in it, which only
  // this user can open (mode 0600, made when missing, never a link), so that no one who may only
  // read the folder can hold it. Held until Unlock or until this folder is closed; false when
  // another holds it. Programs that change the same folder take it to take turns. A link, or an
  // empty file that others could have opened, at the name is replaced; where no such file can
  // be had (a folder or a file with content at the name, a folder that cannot be written) or the
  // file system has no such locks, nothing stops them. A lock's file this user cannot open (as
  // one of root's is to another user) is held for all they can tell: false.
  bool TryLock(const std::string& name);
  // Removes the lock's file, while it is still the one held, and releases the lock.
  void Unlock();

 private:
  enum class TWalk { Open, Spelt, Create, Nearest };
  static TFolder Walk(const std::string& path, TWalk walk, bool owned,
                      std::vector<std::string>* created, const TMaking& making, bool* whole);
  TFolder(int fd, std::string path, const TMaking& making);
  // Gives a folder or file just made its mode and owner; false when it could not be given.
  bool Made(int fd, bool folder) const;
  // Makes the subfolder and opens it, as making says; a folder given away is its owner's before
  // it takes its name. -1 when the name was taken meanwhile. Throws EFileError naming path.
  int MakeFolder(const std::string& name, const std::string& path) const;
  int fd_ = -1;
  std::string path_;
  TMaking making_;
  int lockFd_ = -1;  // the lock's file, while it is held
  std::string lockName_;
};

// The name is a temporary name of the file, as WriteFile makes them: "." + name + "." + six
// lower-case letters or digits.
bool IsTemporaryOf(const std::string& temporary, const std::string& name);
// The name is one MoveAside keeps the file under: "." + name + ".kept." + six lower-case letters
// or digits.
bool IsKeptOf(const std::string& kept, const std::string& name);

// Writes the file at the absolute path through TFolder::Open of its folder (which must exist).
void WriteFileNoFollow(const std::string& path, const std::string& text, mode_t mode,
                       const TMaking& making = {});

}  // namespace os

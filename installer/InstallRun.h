// The install without a window: the destination opened and locked, the payload written and put
// in place with its list, the entries made in each of their places, and the list completed, all
// on one TInstallRoad that undoes the lot on a failure. The wizard follows it through
// TInstallHost; tests can drive it without one.
#pragma once

#include <string>
#include <vector>

#include "installer/InstallRoad.h"

namespace installer {

// What the install shows or tells while it runs.
class TInstallHost {
 public:
  virtual ~TInstallHost() = default;
  // The destination (with "/" appended) is open and locked; files follow, one for each slot.
  virtual void Opened(const std::string& destination, int files) = 0;
  // Lets pending window events run; called before each file.
  virtual void BeforeFile() = 0;
  // Slot n (1-based) is written, and goes in place at path when all are.
  virtual void FileWritten(int n, const std::string& path) = 0;
  // A place's entries cannot go there, as text tells (the place's box; empty where a beep
  // tells it); the install goes on without them.
  virtual void NoEntries(const std::string& text) = 0;
};

enum class TInstallEnd {
  Installed,      // whole, its list naming everything it made
  FolderBusy,     // another install or removal is at work in the destination
  FolderUnsafe,   // a link, or a folder others could change, on the way to the destination
  FolderNotMade,  // the destination could not be made for any other reason
  Damaged,        // the installer lacks a slot's resource; nothing of the install stays
  Failed,         // a write failed; nothing of the install stays, an earlier one is as it was
};

struct TInstallResult {
  TInstallEnd end;
  // What the system said of the destination for the folder ends; for Failed, the failure and
  // what the roll back did (TInstallRoad::RollBackAfter).
  std::string text;
};

// Installs on the road, the entries made on request (the desktop entry) only when requested.
TInstallResult RunInstall(TInstallRoad& road, bool requested, TInstallHost& host);

// The place's entries, in its group where it has one, on the road after its Commit; the list's
// lines for them, or none when they cannot go there (no such folder in the home, or one refused).
// Throws os::EFileError when an entry cannot be written.
std::vector<std::string> PlaceEntries(const TEntryPlace& place, TInstallRoad& road,
                                      TInstallHost& host);

}  // namespace installer

#include "installer/InstallRun.h"

#include <algorithm>
#include <cerrno>

#include "installer/InstallTable.h"
#include "platform/os/DesktopEntry.h"
#include "platform/os/Files.h"
#include "platform/os/SpecialFolders.h"

namespace installer {

namespace {

// The entry's file text for the install in destination: a shortcut to what it opens, started in
// that file's folder.
std::string ShortcutText(const TEntry& entry, const std::string& destination) {
  std::string target = entry.Target(destination);
  return os::DesktopEntryText({entry.name, target, "", os::ExtractFilePath(target), ""});
}

// How the destination failed to open, by the system's cause.
TInstallEnd FolderEnd(int error) {
  if (error == EWOULDBLOCK) return TInstallEnd::FolderBusy;
  // A planted link or a folder of others is named as such.
  if (error == ELOOP || error == EPERM) return TInstallEnd::FolderUnsafe;
  return TInstallEnd::FolderNotMade;
}

}  // namespace

TInstallResult RunInstall(TInstallRoad& road, bool requested, TInstallHost& host) {
  try {
    road.OpenDestination();
  } catch (const os::EFileError& error) {
    road.RollBack();  // the folders made on the way to the one that failed
    return {FolderEnd(error.Error()), error.what()};
  }
  const std::string& destination = road.Destination();
  host.Opened(destination, SlotCount);
  std::vector<std::string> payloadList;
  try {
    road.MakeLibAV();
    payloadList = road.PayloadList();
    for (int n = 1; n <= SlotCount; ++n) {
      host.BeforeFile();
      road.WriteSlot(n);
      host.FileWritten(n, destination + SlotFileName(n));
    }
    // Listed as the first thing in place, so whatever lands on disk is named somewhere.
    road.Commit(payloadList);
    // The whole list: the slots, the entries made, the earlier install's entries, and the list
    // itself last; an entry made where the earlier install had one is named once.
    auto slotsEnd = payloadList.begin() + FirstListedLine + SlotCount;
    std::vector<std::string> list(payloadList.begin(), slotsEnd);
    auto listed = [&list](const std::string& line) {
      if (std::find(list.begin(), list.end(), line) == list.end()) list.push_back(line);
    };
    // An entry that cannot be written fails the install as any other file does.
    for (const TEntryPlace& place : EntryPlaces)
      if (requested || !place.onRequest)
        for (const std::string& line : PlaceEntries(place, road, host)) listed(line);
    std::for_each(slotsEnd, payloadList.end() - 1, listed);
    list.push_back(payloadList.back());
    road.WriteList(list);
  } catch (const EMissingResource&) {
    road.RollBack();
    return {TInstallEnd::Damaged, ""};
  } catch (const os::EFileError& error) {
    return {TInstallEnd::Failed, road.RollBackAfter(error)};
  }
  road.Finish();
  return {TInstallEnd::Installed, ""};
}

std::vector<std::string> PlaceEntries(const TEntryPlace& place, TInstallRoad& road,
                                      TInstallHost& host) {
  // Judged once, so the folder and whose files go there are told by the same look.
  os::THomeOwner home = os::JudgeHome();
  std::string homeFolder = HomeFolderPath(place.folder, home);
  os::TFolder folder;
  std::vector<std::string> made;
  try {
    // Without the home's folder there is nowhere sensible to put them: a path made up would put
    // them under the working folder, or at "/name".
    if (homeFolder.empty()) throw os::EFileError("", ENOENT, home.reason);
    folder = os::TFolder::Open(homeFolder, place.makesFolder, &made, os::MakingInHome(home));
    if (place.group) {
      bool groupMade = false;
      folder = folder.MakeSub(place.group, &groupMade);
      if (groupMade) made.push_back(homeFolder + "/" + place.group);
      // Whoever can change the group can change what its entries start.
      folder.CheckOwned();
    }
    // Through temporary names of their own, so no other name there is touched; such names a
    // kill left go first.
    folder.RemoveLeftovers(place.Files());
  } catch (const os::EFileError& error) {
    road.MadeFolders(made);
    std::string text = place.failureText ? place.failureText : "";
    if (!text.empty() && (error.Error() == ELOOP || error.Error() == EPERM || !home.reason.empty()))
      text += "\n" + std::string(error.what());
    host.NoEntries(text);
    return {};
  }
  // A failed install takes them away again, when nothing else came into them meanwhile.
  road.MadeFolders(made);
  const os::TFolder& held = road.EntryFolder(std::move(folder));
  // From the last to the first (in the menu the web page's entry first, the program's last), as
  // the list names them the other way round.
  for (auto entry = place.entries.rbegin(); entry != place.entries.rend(); ++entry)
    road.PlaceEntry(held, entry->FileName(), ShortcutText(*entry, road.Destination()));
  std::vector<std::string> lines;
  std::string entriesFolder = place.EntriesFolder(homeFolder);
  for (const TEntry& entry : place.entries) lines.push_back(entriesFolder + entry.FileName());
  return lines;
}

}  // namespace installer

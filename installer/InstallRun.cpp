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

TInstallResult RunInstall(TInstallRoad& road, bool desktopEntry, TInstallHost& host) {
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
      if (!line.empty() && std::find(list.begin(), list.end(), line) == list.end())
        list.push_back(line);
    };
    // An entry that cannot be written fails the install as any other file does.
    if (desktopEntry) listed(PlaceDesktopEntry(road, host));
    for (const std::string& line : MakeMenuGroup(road, host)) listed(line);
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

std::string PlaceDesktopEntry(TInstallRoad& road, TInstallHost& host) {
  // Judged once, so the folder and whose files go there are told by the same look.
  os::THomeOwner home = os::JudgeHome();
  std::string desktop = HomeFolderPath(DesktopPlace.folder, home);
  // Without a desktop folder there is nowhere sensible to put it; "/name" is not that place.
  if (desktop.empty()) {
    host.NoDesktop();
    return "";
  }
  os::TFolder folder;
  try {
    folder = os::TFolder::Open(desktop, false, nullptr, os::MakingInHome(home));
  } catch (const os::EFileError&) {
    host.NoDesktop();
    return "";  // no desktop to put it on: the install goes on without it
  }
  std::string entry = DesktopPlace.entries.front().FileName();
  // Through a temporary name of its own, so no other name on the desktop is touched; such a name
  // a kill left goes first.
  folder.RemoveLeftovers({entry});
  road.PlaceEntry(road.EntryFolder(std::move(folder)), entry,
                  ShortcutText(DesktopPlace.entries.front(), road.Destination()));
  return desktop + "/" + entry;
}

std::vector<std::string> MakeMenuGroup(TInstallRoad& road, TInstallHost& host) {
  os::THomeOwner home = os::JudgeHome();
  std::string programs = HomeFolderPath(MenuPlace.folder, home);
  os::TFolder group;
  std::vector<std::string> made;
  try {
    // An unknown menu folder would put the group under the working folder.
    if (programs.empty()) throw os::EFileError("", ENOENT, home.reason);
    bool groupMade = false;
    group = os::TFolder::Open(programs, true, &made, os::MakingInHome(home))
                .MakeSub(MenuPlace.group, &groupMade);
    if (groupMade) made.push_back(programs + MenuPlace.group);
    // Whoever can change the group can change what its entries start.
    group.CheckOwned();
    group.RemoveLeftovers(MenuPlace.Files());
  } catch (const os::EFileError& error) {
    road.MadeFolders(made);
    std::string text = "Error! Can not create Start Menu Folder!";
    if (error.Error() == ELOOP || error.Error() == EPERM || !home.reason.empty())
      text += "\n" + std::string(error.what());
    host.NoMenuGroup(text);
    return {};
  }
  // A failed install takes them away again, when nothing else came into them meanwhile.
  road.MadeFolders(made);
  const os::TFolder& folder = road.EntryFolder(std::move(group));
  // The web page's entry first, the program's last, as the list names them the other way round.
  for (auto entry = MenuPlace.entries.rbegin(); entry != MenuPlace.entries.rend(); ++entry)
    road.PlaceEntry(folder, entry->FileName(), ShortcutText(*entry, road.Destination()));
  std::vector<std::string> lines;
  for (const TEntry& entry : MenuPlace.entries) lines.push_back(folder.Path() + entry.FileName());
  return lines;
}

}  // namespace installer

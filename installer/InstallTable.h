// What an install makes, as one table: the payload's files in the destination folder and in its
// codec folder, the desktop entry, the menu group with its entries, and the uninstall list that
// names them all. The install writes and lists from it, the uninstaller removes by it and the
// destination check judges a folder by it, so a file or entry added here is handled by all three.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "decoder/CodecLibraries.h"
#include "installer/Product.h"
#include "platform/os/SpecialFolders.h"

namespace installer {

// A file the payload puts in the destination: slot n (1-based) is resource "A<n>" of the
// installer.
struct TPayloadSlot {
  const char* folder;  // subfolder of the destination (CodecFolder), or empty
  std::string fileName;
  bool hasResource;  // the settings file is listed only; the main program writes it later
  bool program;      // written executable

  bool InCodecFolder() const { return *folder != '\0'; }
};

inline std::vector<TPayloadSlot> MakePayloadSlots() {
  std::vector<TPayloadSlot> table = {
      {"", HelpFile, true, false},
      {"", ProgramFile, true, true},
      {"", UninstallerName, true, true},
      {"", SettingsFile, false, false},
  };
  // The codec libraries, in the order the main program loads them.
  for (const TCodecLibrary& library : CodecLibraries)
    table.push_back({CodecFolder, library.FileName(), true, false});
  return table;
}
inline const std::vector<TPayloadSlot> PayloadSlots = MakePayloadSlots();
inline const int SlotCount = static_cast<int>(PayloadSlots.size());

// Slot n (1-based) as it stands under the destination folder: "LibAV/libavutil.so.57".
std::string SlotFileName(int n);

// The names an install lists in the destination (subfolder "") or in CodecFolder: the uninstall
// list itself first, in the destination, then every slot there.
std::vector<std::string> ListedNames(const std::string& subfolder);
// The names the installer writes there: the slots that have a resource, and in the destination
// the uninstall list too.
std::vector<std::string> WrittenNames(const std::string& subfolder);

// A desktop or menu entry: the name it shows, which is its file's name without ".desktop", and
// what it opens, a file the payload puts in the destination or, without one, the maker's web
// page.
struct TEntry {
  const char* name;
  const char* file;  // in the destination; null for the web page

  bool OpensWebPage() const { return file == nullptr; }
  std::string FileName() const { return std::string(name) + EntryExtension; }
  // What the entry starts or opens for the destination (with "/" appended).
  std::string Target(const std::string& destination) const;
};

// The entry on the desktop, when the user asks for one.
inline constexpr TEntry DesktopEntry{ProductName, ProgramFile};
// The menu group's folder in the menu's folder of programs.
inline constexpr const char* MenuGroup = ProductName;
// The menu group's entries, in the order the uninstall list names them.
inline constexpr TEntry MenuEntries[] = {
    {"Stillex", ProgramFile},
    {"Stillex HELP", HelpFile},
    {"Uninstall", UninstallerName},
    {"Brem Stillex Converter on the Web", nullptr},
};
// The home's folders the entries go in.
enum class THomeFolder { Desktop, Programs };
// The folder's path in that home, without a trailing "/"; empty when it has none.
std::string HomeFolderPath(THomeFolder folder, const os::THomeOwner& home);

// Where a set of entries goes: straight into a home's folder, or into a group folder made there.
struct TEntryPlace {
  THomeFolder folder;
  const char* group;  // null for none
  std::span<const TEntry> entries;
  bool onRequest;    // made only when the user asks for them
  bool makesFolder;  // the home's folder is made where it is missing
  // The box that tells the user the entries cannot go there, the cause added where the folder
  // is refused; null where a beep tells it.
  const char* failureText;

  std::vector<std::string> Files() const;
  // The folder the entries stand in, with "/" appended, for the home's folder at homeFolder (as
  // HomeFolderPath gives it): that folder, or the group in it.
  std::string EntriesFolder(const std::string& homeFolder) const;
};
inline constexpr TEntryPlace DesktopPlace{.folder = THomeFolder::Desktop,
                                          .group = nullptr,
                                          .entries = {&DesktopEntry, 1},
                                          .onRequest = true,
                                          .makesFolder = false,
                                          .failureText = nullptr};
inline constexpr TEntryPlace MenuPlace{.folder = THomeFolder::Programs,
                                       .group = MenuGroup,
                                       .entries = MenuEntries,
                                       .onRequest = false,
                                       .makesFolder = true,
                                       .failureText = "Error! Can not create Start Menu Folder!"};
// Both, in the order the install makes them and the uninstaller takes them up.
inline constexpr TEntryPlace EntryPlaces[] = {DesktopPlace, MenuPlace};
// What the home's folder is called where the user is told of it: "desktop folder".
const char* HomeFolderName(THomeFolder folder);

// A line of the uninstall list that names one of the entries: the place it belongs to, and the
// home's folder that holds it there (the desktop folder, or the menu folder that holds the
// group) with "/" appended. place is null for any other line (the payload, the list, a path
// that is not plain and absolute).
struct TListedEntry {
  const TEntryPlace* place = nullptr;
  std::string homeFolder;
};
TListedEntry ListedEntryOf(const std::string& line);

}  // namespace installer

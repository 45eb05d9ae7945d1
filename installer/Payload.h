// What the installer carries: the slots of the product's files and the resources that hold
// them inside the installer's own executable.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "decoder/CodecLibraries.h"
#include "installer/Product.h"

namespace installer {

struct TPayloadSlot {
  const char* folder;  // subfolder of the destination, or empty
  std::string fileName;
  bool hasResource;  // the settings file is listed only; the main program writes it later
  bool program;      // written executable
};

inline std::vector<TPayloadSlot> MakePayloadSlots() {
  std::vector<TPayloadSlot> table = {
      {"", "Stillex Help.html", true, false},
      {"", "Stillex", true, true},
      {"", "unin00000", true, true},
      {"", "Setup.ini", false, false},
  };
  // The codec libraries, in the order the main program loads them.
  for (const TCodecLibrary& library : CodecLibraries)
    table.push_back({"LibAV", library.FileName(), true, false});
  return table;
}
inline const std::vector<TPayloadSlot> PayloadSlots = MakePayloadSlots();
inline const int SlotCount = static_cast<int>(PayloadSlots.size());

// Slot n (1-based) as it stands under the destination folder: "LibAV/libavutil.so.57".
std::string SlotFileName(int n);

// The names the installer writes in the destination (subfolder "") or in "LibAV": the slots
// that have a resource, and in the destination the uninstall list too.
inline std::vector<std::string> WrittenNames(const std::string& subfolder) {
  std::vector<std::string> names;
  for (const TPayloadSlot& slot : PayloadSlots)
    if (slot.hasResource && slot.folder == subfolder) names.push_back(slot.fileName);
  if (subfolder.empty()) names.push_back(UninstallList);
  return names;
}

struct TResource {
  std::string name;  // "A" + n
  std::string type;  // n + "A"
  const unsigned char* data;
  std::size_t size;
};
using TResources = std::vector<TResource>;

// The resource of that name and type, compared without regard to case; null when missing.
const TResource* FindResource(const TResources& resources, const std::string& name,
                              const std::string& type);

// The resources built into this executable (only the installer program links them).
TResources EmbeddedResources();

}  // namespace installer

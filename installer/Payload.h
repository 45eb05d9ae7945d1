// What the installer carries: the resources inside its own executable that hold the payload
// slots' files (see InstallTable.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace installer {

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

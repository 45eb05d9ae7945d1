/*
 * Looks up a resource by name and type through a linear search, with case folded by Qt's QString
 * compare; the pointer returned points into resources and lasts only as long as that vector is
 * unchanged.
 */
#include "installer/Payload.h"

#include <QString>

namespace installer {

const TResource* FindResource(const TResources& resources, const std::string& name,
                              const std::string& type) {
  auto same = [](const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
  };
  for (const TResource& resource : resources)
    if (same(resource.name, name) && same(resource.type, type)) return &resource;
  return nullptr;
}

}  // namespace installer

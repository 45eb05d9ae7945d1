// The one exception of the GIF writer: every fatal problem of the unit is raised as it, with
// the unit's own English text.
#pragma once

#include <string>

#include "platform/vcl/Graphics.h"

class GIFException : public vcl::EInvalidGraphic {
 public:
  explicit GIFException(const std::string& message) : vcl::EInvalidGraphic(message) {}
};

[[noreturn]] inline void RaiseGIFException(const std::string& message) {
  throw GIFException(message);
}

// Presses through the wizard as a user would, with a prompt that answers every box with OK.
#pragma once

#include <string>
#include <vector>

#include "installer/Payload.h"

// Installs into the folder (the destination page's default when empty), with the desktop icon
// and without launching; the boxes shown go to boxes. True when the finish page was reached.
bool InstallThroughWizard(const installer::TResources& payload, const std::string& folder,
                          std::vector<std::string>& boxes);

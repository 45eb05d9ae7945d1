// Loading shared libraries at run time and finding their entry points by name.
#pragma once

#include <string>

namespace os {

using TModuleHandle = void*;

// Loads a library by path or, for a plain name, through the system's search. Returns null on
// failure; LastLibraryError then tells why.
TModuleHandle LoadLibrary(const std::string& name);
// Drops the handle; the library's code and data stay mapped until the process ends.
void FreeLibrary(TModuleHandle handle);
// The address of an exported function or data item, or null.
void* GetProcAddress(TModuleHandle handle, const std::string& name);
// The text of the last failure of the three calls above on this thread.
std::string LastLibraryError();

}  // namespace os

#include "platform/os/DynLib.h"

#include <dlfcn.h>

namespace os {

namespace {
thread_local std::string lastError;

void KeepError() {
  const char* text = dlerror();
  lastError = text ? text : "unknown error";
}
}  // namespace

TModuleHandle LoadLibrary(const std::string& name) {
  dlerror();
  // Local binding: the codec libraries find each other through their own dependency lists.
  // A library stays mapped after it is freed: records it handed out (codec descriptions, class
  // records of live contexts) and what it allocated for itself stay valid.
  TModuleHandle handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) KeepError();
  return handle;
}

void FreeLibrary(TModuleHandle handle) {
  if (handle) dlclose(handle);
}

void* GetProcAddress(TModuleHandle handle, const std::string& name) {
  dlerror();
  void* address = dlsym(handle, name.c_str());
  if (!address) KeepError();
  return address;
}

std::string LastLibraryError() {
  return lastError;
}

}  // namespace os

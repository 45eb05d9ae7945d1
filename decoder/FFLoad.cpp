/*
 * Loads each codec library by its custom file name or else its built one, and binds its entry
 * points into that library's global table through a binder generated from the library's entry
 * list. Each library id keeps two stages, a loaded handle and a completed binding, and each stage
 * is skipped once done. Loading avcodec creates the process-wide codec mutex through
 * LockManagerCallback, and loading avutil hooks the logger. Unloading destroys the mutex before
 * the table is cleared and the handle freed. TCodecLock holds that mutex for its own lifetime.
 */
#include "decoder/FFLoad.h"

#include <cassert>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "decoder/CodecLibraries.h"
#include "decoder/FFLog.h"
#include "platform/os/Files.h"
#include "platform/os/Threads.h"

// Each table starts with every entry null, and a binder's unbind puts it back to that state.
TAVUtilEntries AVUtilLib;
TSwResampleEntries SwResampleLib;
TAVCodecEntries AVCodecLib;
TAVFormatEntries AVFormatLib;
TSwScaleEntries SwScaleLib;

namespace {

struct TLibraryBinder {
  void (*bind)(const std::string& fileName, os::TModuleHandle handle);
  void (*unbind)();
};

#define STILLEX_BIND_ENTRY(name) \
  BindFunction(fileName, handle, #name, false, reinterpret_cast<void**>(&table.name));
// Entries resolve into a local table that reaches the global one only after all of them bound;
// when BindFunction throws on a missing entry, the global table stays as it was.
#define STILLEX_BINDER(Table, table_, ENTRIES)                \
  [](const std::string& fileName, os::TModuleHandle handle) { \
    Table table;                                              \
    ENTRIES(STILLEX_BIND_ENTRY)                               \
    table_ = table;                                           \
  },                                                          \
      [] { table_ = Table{}; }

// By library id, as CodecLibraries lists them.
const TLibraryBinder binders[LibraryCount] = {
    {STILLEX_BINDER(TAVUtilEntries, AVUtilLib, STILLEX_AVUTIL_ENTRIES)},
    {STILLEX_BINDER(TSwResampleEntries, SwResampleLib, STILLEX_SWRESAMPLE_ENTRIES)},
    {STILLEX_BINDER(TAVCodecEntries, AVCodecLib, STILLEX_AVCODEC_ENTRIES)},
    {STILLEX_BINDER(TAVFormatEntries, AVFormatLib, STILLEX_AVFORMAT_ENTRIES)},
    {STILLEX_BINDER(TSwScaleEntries, SwScaleLib, STILLEX_SWSCALE_ENTRIES)},
};
// The binders are indexed by library id, so their rows must follow CodecLibraries and TLibraryId
// in the same order.
static_assert(std::size(CodecLibraries) == LibraryCount);
#undef STILLEX_BINDER
#undef STILLEX_BIND_ENTRY

// The codec mutex: the slot the loader hands to LockManagerCallback, and the one mutex.
void* codecMutexSlot = nullptr;
// Owns the mutex; after a Create, codecMutexSlot points at this unique_ptr, and after a Destroy it
// is null again.
std::unique_ptr<os::TMutex> codecMutex;
// Set once by the loader's destructor and never cleared, so every later lock call returns 0 at
// once.
bool finalizing = false;

// For example, libAVCodec (id 2) tests bit 0x04, and AllLibs (0x1F) holds ids 0 to 4.
bool InSet(TLibrarySet set, int id) {
  return set & (1u << id);
}

}  // namespace

// A function-local static is built on the first call and destroyed at process exit, which is when
// finalizing gets set.
TFFLoader& FFLoader() {
  static TFFLoader loader;
  return loader;
}

TFFLoader::~TFFLoader() {
  // Lock-manager calls made while the libraries shut down must do nothing.
  finalizing = true;
  UnloadLibs(AllLibs);
}

void TFFLoader::SetCustomFileName(TLibraryId id, const std::string& name) {
  status_[id].customFileName = name;
}

std::string TFFLoader::GetLibraryFileName(TLibraryId id) const {
  if (!status_[id].customFileName.empty()) return status_[id].customFileName;
  return CodecLibraries[id].FileName();
}

// If the handle loads but binding fails, the handle is freed, so the next call loads the file
// afresh. Hook runs on every successful call, even when the library was already bound.
bool TFFLoader::LoadLib(TLibraryId id) {
  TLibraryStatus& status = status_[id];
  if (!status.handle) {
    std::string name = GetLibraryFileName(id);
    std::string folder = os::ExtractFilePath(name);
    // A name with no folder part is looked for in the loader's library path; a name with a folder
    // keeps its own folder.
    if (folder.empty() && !libraryPath_.empty())
      folder = os::IncludeTrailingPathDelimiter(libraryPath_);
    name = os::ExtractFileName(name);
    std::string error;
    os::TModuleHandle handle = LoadLibraryFromPath(folder, name, error);
    if (!handle) {
      lastErrorText_ = "Load library " + folder + name + " error: " + error;
      return false;
    }
    status.handle = handle;
  }
  if (!status.bound) {
    try {
      binders[id].bind(GetLibraryFileName(id), status.handle);
      status.bound = true;
    } catch (const std::runtime_error& e) {
      lastErrorText_ = e.what();
    }
  }
  if (!status.bound) UnloadLib(id);
  if (status.bound) Hook(id);
  return status.bound;
}

void TFFLoader::Hook(TLibraryId id) {
  switch (id) {
    case libAVCodec:
      // Registering again replaces the mutex, as a lock manager's registration did.
      LockManagerCallback(&codecMutexSlot, static_cast<int>(TLockOp::Destroy));
      // The Destroy comes first because a Create on a slot that still holds a mutex logs an error
      // and returns -1.
      LockManagerCallback(&codecMutexSlot, static_cast<int>(TLockOp::Create));
      break;
    case libAVUtil:
      if (LogHook) DefaultLogger()->HookLog();
      break;
    default:
      break;
  }
}

// For example, set 0x05 loads avutil and then avcodec. If avcodec fails, both are unloaded,
// including one that was loaded before this call.
bool TFFLoader::LoadLibs(TLibrarySet set) {
  assert(set != 0);
  for (int id = 0; id < LibraryCount; ++id) {
    if (!InSet(set, id)) continue;
    if (!LoadLib(static_cast<TLibraryId>(id))) {
      UnloadLibs(set);
      return false;
    }
  }
  return true;
}

bool TFFLoader::LibLoaded(TLibraryId id) const {
  return status_[id].handle && status_[id].bound;
}

bool TFFLoader::LibsLoaded(TLibrarySet set) const {
  assert(set != 0);
  for (int id = 0; id < LibraryCount; ++id)
    if (InSet(set, id) && !LibLoaded(static_cast<TLibraryId>(id))) return false;
  return true;
}

void TFFLoader::UnloadLib(TLibraryId id) {
  TLibraryStatus& status = status_[id];
  if (status.bound) {
    // The mutex goes while the avcodec table is still bound, before unbind nulls the table and
    // FreeLibrary drops the code.
    if (id == libAVCodec) LockManagerCallback(&codecMutexSlot, static_cast<int>(TLockOp::Destroy));
    binders[id].unbind();
    status.bound = false;
  }
  if (status.handle) {
    os::FreeLibrary(status.handle);
    status.handle = nullptr;
  }
}

void TFFLoader::UnloadLibs(TLibrarySet set) {
  assert(set != 0);
  for (int id = 0; id < LibraryCount; ++id)
    if (InSet(set, id)) UnloadLib(static_cast<TLibraryId>(id));
}

os::TModuleHandle LoadLibraryFromPath(const std::string& folder, const std::string& name,
                                      std::string& error) {
  std::string path = name;
  // The folder is used only when the file exists there; otherwise the plain name goes to the
  // system search.
  if (!folder.empty()) {
    std::string full = os::IncludeTrailingPathDelimiter(folder) + name;
    if (os::FileExists(full)) path = full;
  }
  // A library loaded by path is known by its soname afterwards, so the libraries loaded after
  // it find it as their dependency instead of looking on the system.
  os::TModuleHandle handle = os::LoadLibrary(path);
  if (!handle) error = os::LastLibraryError();
  return handle;
}

void BindFunction(const std::string& libraryFileName, os::TModuleHandle handle,
                  const char* entryName, bool optional, void** pointer) {
  *pointer = os::GetProcAddress(handle, entryName);
  if (!*pointer && !optional)
    throw std::runtime_error("Load function " + std::string(entryName) + "@" + libraryFileName +
                             " error: " + os::LastLibraryError());
}

int LockManagerCallback(void** slot, int operation) {
  if (finalizing) return 0;
  TFFLogger* logger = DefaultLogger();
  // The slot holds the address of a unique_ptr; it counts as valid only when that pointer is
  // non-null and owns a mutex.
  auto* held = slot ? static_cast<std::unique_ptr<os::TMutex>*>(*slot) : nullptr;
  bool valid = held && *held;
  switch (static_cast<TLockOp>(operation)) {
    case TLockOp::Create:
      if (valid) {
        logger->LogFmt(nullptr, TLogLevel::llError, "error, codec mutex [%d] already exist.",
                       (*held)->Id());
        return -1;
      }
      // A mutex still owned but no longer reachable through the slot is dropped with a warning, so
      // only one mutex ever exists.
      if (codecMutex) {
        logger->LogFmt(nullptr, TLogLevel::llWarning,
                       "warning, local codec mutex [%d] not destroyed.", codecMutex->Id());
        codecMutex.reset();
      }
      codecMutex = std::make_unique<os::TMutex>();
      *slot = &codecMutex;
      logger->LogFmt(nullptr, TLogLevel::llDebug, "create codec mutex [%d].", codecMutex->Id());
      return 0;
    case TLockOp::Obtain:
      // An Obtain or Release with no mutex breaks out to the shared error log below and returns
      // -1.
      if (!valid) break;
      if (!(*held)->Wait()) {
        logger->LogFmt(nullptr, TLogLevel::llError,
                       "error, could not wait on codec mutex [%d]: %s.", (*held)->Id(),
                       (*held)->ErrorText().c_str());
        return -1;
      }
      logger->LogFmt(nullptr, TLogLevel::llDebug, "obtain codec mutex [%d].", (*held)->Id());
      return 0;
    case TLockOp::Release:
      if (!valid) break;
      if (!(*held)->Release()) {
        logger->LogFmt(nullptr, TLogLevel::llError,
                       "error, could not release codec mutex [%d]: %s.", (*held)->Id(),
                       (*held)->ErrorText().c_str());
        return -1;
      }
      logger->LogFmt(nullptr, TLogLevel::llDebug, "release codec mutex [%d].", (*held)->Id());
      return 0;
    case TLockOp::Destroy:
      // Destroying when nothing exists succeeds, so Hook and UnloadLib can call it without
      // checking first.
      if (!valid) return 0;
      logger->LogFmt(nullptr, TLogLevel::llDebug, "destory codec mutex [%d].", (*held)->Id());
      held->reset();
      *slot = nullptr;
      return 0;
    default:
      logger->LogFmt(nullptr, TLogLevel::llError, "error, invalid codec mutex operation %d.",
                     operation);
      return -1;
  }
  logger->Log(nullptr, TLogLevel::llError, "error, codec mutex not available.");
  return -1;
}

TCodecLock::TCodecLock()
    : locked_(LockManagerCallback(&codecMutexSlot, static_cast<int>(TLockOp::Obtain)) == 0) {}

TCodecLock::~TCodecLock() {
  if (locked_) LockManagerCallback(&codecMutexSlot, static_cast<int>(TLockOp::Release));
}

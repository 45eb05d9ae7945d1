/*
 * Checks the OS layer: splitting names into folder and file, existence and size of the test
 * program itself, loading a shared library and finding entries by name with readable errors, mutex
 * ownership across threads, and how work reaches the main thread through a dispatcher that is
 * installed and then removed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/os/DynLib.h"
#include "platform/os/Files.h"
#include "platform/os/Threads.h"

// The folder part keeps its trailing slash, a name with no slash has an empty folder, and
// multibyte UTF-8 names split at the last '/' byte; IncludeTrailingPathDelimiter turns "" into
// "/".
TEST(Files, PathParts) {
  struct {
    const char* name;
    const char* path;
    const char* file;
  } cases[] = {{"/a/b/c.avi", "/a/b/", "c.avi"},
               {"c.avi", "", "c.avi"},
               {"/a/b/", "/a/b/", ""},
               {"/vidéo/日本.avi", "/vidéo/", "日本.avi"}};
  for (const auto& c : cases) {
    EXPECT_EQ(os::ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(os::ExtractFileName(c.name), c.file) << c.name;
  }
  EXPECT_EQ(os::IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(os::IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(os::IncludeTrailingPathDelimiter(""), "/");
}

TEST(Files, ExistenceAndSize) {
  // The test program is expected to be named os_tests and to sit in AppFolder, which ends with a
  // slash.
  std::string program = os::AppFolder() + "os_tests";
  EXPECT_EQ(os::AppFolder().back(), '/');
  EXPECT_TRUE(os::FileExists(program));
  EXPECT_EQ(os::FileSize(program), static_cast<std::int64_t>(std::filesystem::file_size(program)));
  // A folder does not count as a file, and FileSize gives -1 both for a folder and for a missing
  // name.
  EXPECT_FALSE(os::FileExists(os::AppFolder()));
  EXPECT_EQ(os::FileSize(os::AppFolder()), -1);
  EXPECT_FALSE(os::FileExists(program + ".missing"));
  EXPECT_EQ(os::FileSize(program + ".missing"), -1);
}

TEST(DynLib, LoadsAndFindsByName) {
  // After each failed load or lookup LastLibraryError names the missing library or entry.
  os::TModuleHandle handle = os::LoadLibrary("libz.so.1");
  ASSERT_NE(handle, nullptr) << os::LastLibraryError();
  EXPECT_NE(os::GetProcAddress(handle, "zlibVersion"), nullptr);
  EXPECT_EQ(os::GetProcAddress(handle, "no_such_entry"), nullptr);
  EXPECT_NE(os::LastLibraryError().find("no_such_entry"), std::string::npos);
  os::FreeLibrary(handle);
  EXPECT_EQ(os::LoadLibrary("libstillex_none.so.9"), nullptr);
  EXPECT_NE(os::LastLibraryError().find("libstillex_none.so.9"), std::string::npos);
}

// Release returns false when the mutex is not held, and also when a thread other than the holder
// calls it; the holder's own Release then still succeeds.
TEST(Threads, MutexReleasedOnlyByItsHolder) {
  os::TMutex first, second;
  EXPECT_NE(first.Id(), second.Id());
  EXPECT_FALSE(first.Release());
  ASSERT_TRUE(first.Wait());
  bool releasedElsewhere = true;
  std::thread([&] { releasedElsewhere = first.Release(); }).join();
  EXPECT_FALSE(releasedElsewhere);
  EXPECT_TRUE(first.Release());
}

// The test dispatcher counts calls and runs the work where it is called; only the worker's call
// goes through it, so dispatched ends at 1, and the nullptr reset leaves no dispatcher for later
// tests.
TEST(Threads, MainThreadWorkRunsDirectlyOnTheMainThread) {
  EXPECT_TRUE(os::IsMainThread());
  int dispatched = 0;
  bool ranOnWorker = false;
  os::SetMainThreadDispatcher([&](const std::function<void()>& work) {
    ++dispatched;
    work();
  });
  os::CallInMainThread([] {});
  std::thread([&] {
    EXPECT_FALSE(os::IsMainThread());
    os::CallInMainThread([&] { ranOnWorker = true; });
  }).join();
  os::SetMainThreadDispatcher(nullptr);
  EXPECT_EQ(dispatched, 1);
  EXPECT_TRUE(ranOnWorker);
}

/*
 * Tests the process-wide loader of the five codec libraries. It covers loading from a given
 * folder, falling back to the system's copies, unloading the whole set when a library or an entry
 * point is missing, loading again after an unload, and the codec mutex callback. Which library
 * files are really mapped is read from /proc/self/maps and compared with what the loader reports.
 * Every Loader case runs only in a process that has mapped none of the libraries yet. Custom file
 * names are reset for every library afterwards.
 */
#include "decoder/FFLoad.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "decoder/FFDecode.h"
#include "decoder/tests/TestTools.h"
#include "tests/TempDir.h"

namespace {

// The versioned file names of the five libraries, both copied into a test folder and used to find
// their mappings.
const char* const sonames[] = {"libavutil.so.57", "libswresample.so.4", "libavcodec.so.59",
                               "libavformat.so.59", "libswscale.so.6"};

// The files mapped into this process for each codec library, by soname stem ("libavutil.so").
std::map<std::string, std::set<std::string>> MappedCodecFiles() {
  std::map<std::string, std::set<std::string>> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // Only mappings backed by a file have a path, which starts at the first slash; anonymous ones
    // are skipped.
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    for (const char* soname : sonames) {
      // The stem keeps the name up to and including ".so": "libavutil.so.57" gives "libavutil.so",
      // so any version of the library is counted.
      std::string stem = std::string(soname).substr(0, std::string(soname).rfind(".so") + 3);
      // A file is mapped over several lines; the set keeps each path once, so one library gives a
      // set of size 1.
      if (path.find("/" + stem) != std::string::npos) files[stem].insert(path);
    }
  }
  return files;
}

// The full path of the soname in the first of these folders that has it, or an empty string when
// none does.
std::string SystemLibrary(const std::string& soname) {
  for (const char* folder :
       {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"})
    if (std::filesystem::exists(std::string(folder) + "/" + soname))
      return std::string(folder) + "/" + soname;
  return {};
}

// True when one entry point of each of the five libraries is unbound, as it must be after the set
// is unloaded or failed to load.
bool NoEntryBound() {
  return !AVUtilLib.av_free && !SwResampleLib.swresample_version && !AVCodecLib.avcodec_open2 &&
         !AVFormatLib.av_read_frame && !SwScaleLib.sws_scale;
}

// Loading is process-wide; ctest runs every case in a process of its own.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    // A library mapped earlier in the process would spoil every mapping check, so such a process
    // skips the case.
    if (!MappedCodecFiles().empty()) GTEST_SKIP() << "needs a process that loaded nothing yet";
  }
  void TearDown() override {
    // Clears the custom name of every library id, so the default sonames apply again.
    for (int id = 0; id < LibraryCount; ++id) loader.SetCustomFileName(TLibraryId(id), "");
  }
  // The one loader of the process, shared with every decoder.
  TFFLoader& loader = FFLoader();
  // Made before the libraries are loaded, so decoders that decode live in their own scope and
  // are gone before the libraries are unloaded.
  TFFDecoder decoder;
};

// Opens a fixture and decodes its first picture with the libraries loaded now.
bool DecodesAPicture(const char* name) {
  // This decoder is local, so it is destroyed before the caller unloads the libraries.
  TFFDecoder decoder;
  return decoder.OpenFile(Fixture(name)) && decoder.Decode();
}

}  // namespace

TEST_F(Loader, LoadsEveryLibraryOnceFromTheLibraryFolder) {
  // Libraries load from the build folder: /tmp may be mounted noexec.
  const testfiles::TempDir dir("LibAV_", STILLEX_BINARY_DIR);
  const std::string folder = dir.String();
  for (const char* soname : sonames) {
    std::string source = SystemLibrary(soname);
    ASSERT_FALSE(source.empty()) << soname;
    // Copies keep their versioned names, so the loader finds each one in the folder under its
    // soname.
    std::filesystem::copy_file(source, folder + "/" + soname);
  }
  ASSERT_TRUE(decoder.LoadCodecLibs(folder)) << decoder.LastMessage();
  EXPECT_TRUE(decoder.CodecLibsLoaded());
  auto mapped = MappedCodecFiles();
  // All five stems are mapped.
  EXPECT_EQ(mapped.size(), 5u);
  for (const auto& [stem, files] : mapped) {
    // One file per stem shows that no system copy was mapped beside the one from the folder.
    ASSERT_EQ(files.size(), 1u) << stem;
    // The expected path joins the folder, the stem and the version suffix taken from the mapped
    // path, for example ".57", so the mapped file must be the copy.
    EXPECT_EQ(*files.begin(),
              folder + "/" + stem + files.begin()->substr(files.begin()->rfind(".so") + 3))
        << stem;
  }
  EXPECT_TRUE(DecodesAPicture("mpeg4.avi"));
  // Unloads while the copies still exist; the folder and its files are removed when dir goes out
  // of scope.
  loader.UnloadLibs(DecoderLibs);
}

TEST_F(Loader, FallsBackToTheSystemWithoutTheFolder) {
  // A folder that does not exist is not an error: every library is loaded from the system instead.
  ASSERT_TRUE(decoder.LoadCodecLibs(std::string(STILLEX_BINARY_DIR) + "/no_such_LibAV"));
  for (const auto& [stem, files] : MappedCodecFiles())
    for (const std::string& file : files)
      EXPECT_EQ(file.rfind(STILLEX_BINARY_DIR, 0), std::string::npos);
  EXPECT_EQ(MappedCodecFiles().size(), 5u);
  // Without a custom name, the file name of the codec library is its soname.
  EXPECT_EQ(loader.GetLibraryFileName(libAVCodec), "libavcodec.so.59");
}

TEST_F(Loader, MissingLibraryUnloadsTheSet) {
  loader.SetCustomFileName(libSwScale, "libstillex_missing.so.1");
  EXPECT_FALSE(decoder.LoadCodecLibs("/nowhere"));
  // A prefix check: the message joins the folder with the custom name, then adds the system
  // loader's own error text.
  EXPECT_EQ(decoder.LastMessage().rfind(
                "Load library /nowhere/libstillex_missing.so.1 error: libstillex_missing.so.1: "
                "cannot open shared object file",
                0),
            0u)
      << decoder.LastMessage();
  // The decoder reports the loader's last error text unchanged.
  EXPECT_EQ(decoder.LastMessage(), loader.LastErrorText());
  EXPECT_FALSE(decoder.CodecLibsLoaded());
  // One library failing leaves none of them loaded, including those that loaded before it.
  for (int id = 0; id < LibraryCount; ++id) EXPECT_FALSE(loader.LibLoaded(TLibraryId(id)));
  EXPECT_TRUE(NoEntryBound());
  // Opening a file with the libraries unloaded throws instead of returning false.
  EXPECT_THROW(decoder.OpenFile(Fixture("mpeg4.avi")), std::runtime_error);
}

TEST_F(Loader, MissingEntryPointUnloadsTheSet) {
  // A library of another kind lacks the scaler's entry points.
  loader.SetCustomFileName(libSwScale, "libz.so.1");
  EXPECT_FALSE(loader.LoadLibs(DecoderLibs));
  // sws_getCachedContext is the first entry point missing from this library, and its error is the
  // one kept.
  EXPECT_EQ(loader.LastErrorText().rfind("Load function sws_getCachedContext@libz.so.1 error: ", 0),
            0u)
      << loader.LastErrorText();
  EXPECT_NE(loader.LastErrorText().find("undefined symbol: sws_getCachedContext"),
            std::string::npos);
  EXPECT_FALSE(loader.LibsLoaded(DecoderLibs));
  EXPECT_TRUE(NoEntryBound());
  try {
    decoder.CheckCodecLibs();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The whole set is unloaded, so the check reports the codec library as not loaded, although
    // the scaler is the one that failed.
    EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
  }
}

TEST_F(Loader, LoadingAgainRepeatsTheHooksAndUnloadingClearsEverything) {
  TFFLogger logger;
  // The level is set before loading, so the binding picks it up.
  logger.SetLogLevel(TLogLevel::llDebug);
  std::vector<std::string> seen;
  logger.OnLog = [&](const TLogSender*, std::uint32_t, TLogLevel, const std::string& text) {
    seen.push_back(text);
  };
  ASSERT_TRUE(loader.LoadLibs(DecoderLibs));
  // Once bound, the library's level follows the logger's.
  EXPECT_EQ(CodecLogLevel(), 48);
  ASSERT_TRUE(loader.LoadLib(libAVCodec));
  // Loading the codec library again runs its hooks again: a second codec mutex is created and
  // numbered [2].
  EXPECT_NE(std::find(seen.begin(), seen.end(), "create codec mutex [2]."), seen.end());
  // The codec library's own lines reach the logger through the callback.
  ASSERT_TRUE(decoder.OpenFile(Fixture("mpeg2.ts")));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& line) {
    return line.rfind("[mpegts @ ", 0) == 0;
  }));
  // The file is closed before the libraries it uses are unloaded.
  decoder.CloseFile();
  loader.UnloadLibs(DecoderLibs);
  EXPECT_FALSE(loader.LibsLoaded(DecoderLibs));
  EXPECT_TRUE(NoEntryBound());
  // A full unload does not stop the same set from loading again and decoding.
  ASSERT_TRUE(loader.LoadLibs(DecoderLibs));
  EXPECT_TRUE(DecodesAPicture("mpeg4.avi"));
  logger.SetLogLevel(TLogLevel::llInfo);
  // While bound, a change of the logger's level reaches the codec library at once: llInfo gives
  // 32.
  EXPECT_EQ(CodecLogLevel(), 32);
}

TEST_F(Loader, CodecMutexOperations) {
  TFFLogger logger;
  logger.SetLogLevel(TLogLevel::llDebug);
  std::vector<std::pair<TLogLevel, std::string>> seen;
  logger.OnLog = [&](const TLogSender*, std::uint32_t, TLogLevel level,
                     const std::string& text) { seen.emplace_back(level, text); };
  // One mutex slot, passed by address as the codec library passes it.
  void* slot = nullptr;
  auto call = [&](TLockOp op) { return LockManagerCallback(&slot, static_cast<int>(op)); };
  // The text of the newest line, or an empty string before any line arrives.
  auto last = [&] { return seen.empty() ? std::string() : seen.back().second; };
  // Obtaining before any create fails with -1 and logs an error.
  EXPECT_EQ(call(TLockOp::Obtain), -1);
  EXPECT_EQ(last(), "error, codec mutex not available.");
  EXPECT_EQ(call(TLockOp::Create), 0);
  EXPECT_EQ(last(), "create codec mutex [1].");
  // Creating into a slot that already holds a mutex fails and keeps the first one.
  EXPECT_EQ(call(TLockOp::Create), -1);
  EXPECT_EQ(last(), "error, codec mutex [1] already exist.");
  EXPECT_EQ(call(TLockOp::Obtain), 0);
  EXPECT_EQ(last(), "obtain codec mutex [1].");
  EXPECT_EQ(call(TLockOp::Release), 0);
  EXPECT_EQ(last(), "release codec mutex [1].");
  EXPECT_EQ(call(TLockOp::Release), -1);
  // Releasing a mutex that is not held fails, and the message goes on with the system's error text
  // after the colon.
  EXPECT_EQ(last().rfind("error, could not release codec mutex [1]: ", 0), 0u);
  // A value outside the operations is rejected, and the message quotes the value.
  EXPECT_EQ(LockManagerCallback(&slot, 7), -1);
  EXPECT_EQ(last(), "error, invalid codec mutex operation 7.");
  EXPECT_EQ(call(TLockOp::Destroy), 0);
  EXPECT_EQ(last(), "destory codec mutex [1].");
  // Destroying empties the slot.
  EXPECT_EQ(slot, nullptr);
  std::size_t count = seen.size();
  // Destroying an empty slot succeeds and logs nothing.
  EXPECT_EQ(call(TLockOp::Destroy), 0);
  EXPECT_EQ(seen.size(), count);
}

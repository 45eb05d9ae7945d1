/*
 * Checks the stream and component classes: a memory stream that grows and zero-fills like a file,
 * file-stream errors that name the absolute path, short writes recorded with their error code, and
 * owned components freed newest first.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/vcl/Classes.h"

using namespace vcl;

TEST(TMemoryStream, WritesReadsAndSeeksLikeAFile) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  EXPECT_EQ(s.Position(), 6);
  s.SetPosition(2);
  s.WriteBuffer("XY", 2);
  s.Seek(10, TSeekOrigin::soBeginning);
  s.WriteBuffer("!", 1);  // past the end: the gap is zero-filled
  EXPECT_EQ(s.Size(), 11);
  char out[11];
  s.SetPosition(0);
  // Read stops at the size and answers the count of bytes read; ReadBuffer at the end raises
  // instead.
  EXPECT_EQ(s.Read(out, 20), 11u);
  EXPECT_EQ(std::string(out, 11), std::string("abXYef\0\0\0\0!", 11));
  EXPECT_THROW(s.ReadBuffer(out, 1), EReadError);
}

TEST(TFileStream, CreateAndOpenErrorsNameTheFullPath) {
  std::string missing = "no-such-folder-xyz/picture.bmp";
  // The expected message names the path made absolute against the current folder, not the relative
  // name that was given.
  std::string full = (std::filesystem::current_path() / missing).string();
  try {
    TFileStream f(missing, fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + full + "\". No such file or directory");
  }
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + full + "\". ", 0), 0u);
  }
  EXPECT_THROW(TFileStream("/dev/null", 3), EFOpenError);  // access 3 is invalid
}

TEST(THandleStream, ShortWritesAreRecorded) {
  // /dev/full takes no bytes and fails each write with ENOSPC, so the write answers 0.
  TFileStream full("/dev/full", fmOpenWrite);
  EXPECT_EQ(full.Write("x", 1), 0u);
  EXPECT_EQ(full.WriteError(), ENOSPC);
}

TEST(TComponent, FreesOwnedComponentsNewestFirst) {
  // The vector is static because a local class's destructor cannot capture locals, and it must
  // outlive the owner so it can be checked afterwards.
  static std::vector<int> freed;
  struct Probe : TComponent {
    explicit Probe(int n) : id(n) {}
    ~Probe() override { freed.push_back(id); }
    int id;
  };
  {
    TComponent owner;
    Probe& a = owner.CreateOwned<Probe>(1);
    owner.CreateOwned<Probe>(2);
    EXPECT_EQ(a.Owner(), &owner);
    EXPECT_EQ(owner.ComponentCount(), 2);
  }
  EXPECT_EQ(freed, (std::vector<int>{2, 1}));
}

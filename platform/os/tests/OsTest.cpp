#include <gtest/gtest.h>

#include "platform/os/Files.h"

TEST(Files, Paths) {
  EXPECT_EQ(os::IncludeTrailingPathDelimiter("/a"), "/a/");
}

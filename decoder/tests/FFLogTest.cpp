#include "decoder/FFLog.h"

#include <gtest/gtest.h>

TEST(LogLevel, ConvertsBothWays) {
  EXPECT_EQ(LogLevelToAV(TLogLevel::llQuiet), -8);
  EXPECT_EQ(LogLevelToAV(TLogLevel::llDebug), 48);
  EXPECT_EQ(AVToLogLevel(32), TLogLevel::llInfo);
}

#include "common/logging/message_logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace VKX {
namespace {

TEST(MessageLoggerTest, ThresholdIsClamped) {
  EXPECT_FALSE(MessageLogger::isEnabled(VkVerboseMsg));
  EXPECT_TRUE(MessageLogger::isEnabled(VkDebugMsg));
  MessageLogger::setMaxEnabled(-3);
  EXPECT_TRUE(MessageLogger::isEnabled(VkDebugMsg));
  MessageLogger::setMaxEnabled(6);
  EXPECT_FALSE(MessageLogger::isEnabled(VkErrorMsg));
  EXPECT_TRUE(MessageLogger::isEnabled(VkCriticalMsg));
  MessageLogger::setMaxEnabled(1);
}

TEST(MessageLoggerTest, LabelsAreFiveCharacters) {
  for (int type = -1; type <= 7; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(5u, std::string(getLoggingMsgTypename(type)).size());
  }
  EXPECT_STREQ(" UNKN", getLoggingMsgTypename(7));
  EXPECT_STREQ("  ERR", getLoggingMsgTypename(VkErrorMsg));
}

TEST(MessageLoggerTest, LineLayout) {
  testing::internal::CaptureStderr();
  MessageLogger("../../src/net/conn.cc", 42, "Conn::open", "net").info("opened %d", 7);
  MessageLogger(nullptr, 0, nullptr, nullptr).warning("bare");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3} INFO\\[net \\d+:0x[0-9a-f]+\\] opened 7 "
                      "\\[conn.cc:42:Conn::open\\]\n")))
      << out;
  EXPECT_NE(std::string::npos, out.find(" WARN[ ")) << out;
  EXPECT_NE(std::string::npos, out.find("] bare\n")) << out;
}

TEST(MessageLoggerDeathTest, FatalAborts) {
  EXPECT_DEATH(MessageLogger("f.cc", 1, "f", nullptr).fatal("gone %s", "now"), "FATL.*gone now");
}

}  // namespace
}  // namespace VKX

/*
 * Takes one variable through unset, empty, set and removed, checking that an unset one reads as
 * null while an empty one does not; the process id is compared with getpid().
 */
#include "common/platform/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "gtest/gtest.h"

namespace VKX {
namespace {

constexpr char kName[] = "VKX_ENVIRONMENT_TEST_VARIABLE";

class EnvironmentTest : public testing::Test {
 protected:
  void TearDown() override { unsetenv(kName); }
};

TEST_F(EnvironmentTest, UnsetEmptyAndValue) {
  unsetenv(kName);
  EXPECT_TRUE(jgetenv(kName).isNull());
  EXPECT_TRUE(jEnvironmentVariableIsEmpty(kName));
  EXPECT_FALSE(jEnvironmentVariableIsSet(kName));

  ASSERT_TRUE(jputenv(kName, ByteArray("")));
  ByteArray empty = jgetenv(kName);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(empty.isNull());
  EXPECT_TRUE(jEnvironmentVariableIsEmpty(kName));
  EXPECT_TRUE(jEnvironmentVariableIsSet(kName));

  // Only the first 5 of these 6 bytes are viewed, so reading back "value!" would mean the length
  // was ignored.
  char raw[] = {'v', 'a', 'l', 'u', 'e', '!'};
  ASSERT_TRUE(jputenv(kName, ByteArray::fromRawData(raw, 5)));  // not terminated
  EXPECT_EQ(jgetenv(kName), "value");
  EXPECT_FALSE(jEnvironmentVariableIsEmpty(kName));

  EXPECT_TRUE(junsetenv(kName));
  EXPECT_TRUE(jgetenv(kName).isNull());
  // setenv() refuses a name that contains '='.
  EXPECT_FALSE(jputenv("BAD=NAME", ByteArray("x")));
}

TEST(ProcessTest, Pid) { EXPECT_EQ(jgetApplicationPid(), static_cast<int64_t>(getpid())); }

}  // namespace
}  // namespace VKX

#include "common/io/dynamic_library.h"

#include <gtest/gtest.h>

#include "testing/vkx/scratch_dir.h"

namespace VKX {
namespace {

// TINY_LIBRARY_PATH: the library built from testdata/tiny_library.c.
TEST(DynamicLibraryTest, OpensFindsAndCloses) {
  DynamicLibrary lib;
  ASSERT_TRUE(lib.open(S(TINY_LIBRARY_PATH)));
  using Answer = int (*)(int);
  auto answer = reinterpret_cast<Answer>(lib.getFunction("vkx_tiny_answer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(46, answer(2));
  EXPECT_EQ(nullptr, lib.getFunction("vkx_no_such_symbol"));
  EXPECT_EQ(nullptr, lib.getFunction(nullptr));
  lib.close();
  EXPECT_EQ(nullptr, lib.getFunction("vkx_tiny_answer"));
  lib.close();  // twice is harmless
}

TEST(DynamicLibraryTest, FailuresLeaveNothingOpen) {
  DynamicLibrary lib;
  ASSERT_TRUE(lib.open(S(TINY_LIBRARY_PATH)));
  EXPECT_FALSE(lib.open(S("/nonexistent/libvkx_missing.so")));
  EXPECT_EQ(nullptr, lib.getFunction("vkx_tiny_answer"));  // the old one was closed
  EXPECT_FALSE(lib.open(String()));
}

}  // namespace
}  // namespace VKX

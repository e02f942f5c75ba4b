#include "common/platform/shared_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "testing/temp_dir/temp_dir.h"

namespace VKX {
namespace {

class SharedDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    setenv("BEAMORA_SHARED_DIR", (root_ + "/a/b").c_str(), 1);
  }
  void TearDown() override { unsetenv("BEAMORA_SHARED_DIR"); }
  testing_temp::TempDir temp_{"shared_dir_test."};
  std::string root_ = temp_.path();
};

TEST_F(SharedDirTest, OverrideIsCreatedPrivate) {
  std::string dir = vk_shared_dir();
  EXPECT_EQ(root_ + "/a/b", dir);
  struct stat st;
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(SharedDirTest, MapsSharedNames) {
  const std::string dir = root_ + "/a/b";
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"//Users//Shared//qz_kzpc_sdk.log", dir + "/qz_kzpc_sdk.log"},
      {"/Users/Shared/qz_linkcode_history.log", dir + "/qz_linkcode_history.log"},
      {"/Users/Shared/", dir},
      {"/Users/Shared", dir},
      {"/Users/SharedX/file", "/Users/SharedX/file"},
      {"/tmp/other", "/tmp/other"},
      {"relative/Users/Shared/x", "relative/Users/Shared/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.out, vk_map_shared_path(c.in));
  }
}

TEST_F(SharedDirTest, XdgStateHomeWhenNotOverridden) {
  unsetenv("BEAMORA_SHARED_DIR");
  const char* old = getenv("XDG_STATE_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", root_.c_str(), 1);
  EXPECT_EQ(root_ + "/beamora", vk_shared_dir());
  if (old) setenv("XDG_STATE_HOME", saved.c_str(), 1); else unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace VKX

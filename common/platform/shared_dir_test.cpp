#include "common/platform/shared_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/report/report.h"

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

// Reports of the folder lookup, collected while a case runs.
std::vector<std::string>* g_reports = nullptr;
void CollectReport(int, const MessageLogContext&, const char* text, size_t size) {
  if (g_reports != nullptr) g_reports->emplace_back(text, size);
}

class SharedDirReportsTest : public SharedDirTest {
 protected:
  void SetUp() override {
    SharedDirTest::SetUp();
    g_reports = &reports_;
    previous_ = vk_set_report_handler(&CollectReport);
  }
  void TearDown() override {
    vk_set_report_handler(previous_);
    g_reports = nullptr;
    SharedDirTest::TearDown();
  }
  std::vector<std::string> reports_;
  VkReportHandler previous_ = nullptr;
};

// The folder is used only while it is a folder of this user's own: a link
// (even to a folder of ours), a file, another user's folder and a folder
// that cannot be made give no folder, and each says why once, naming the
// folder, however often it is looked up. A link was followed and another
// user's folder used, and nothing was said.
TEST_F(SharedDirReportsTest, FolderThatIsNotOursIsNotUsedAndSaysWhyOnce) {
  const std::string real = root_ + "/real";
  ASSERT_EQ(0, mkdir(real.c_str(), 0700));
  ASSERT_EQ(0, symlink(real.c_str(), (root_ + "/link").c_str()));
  ASSERT_EQ(0, close(open((root_ + "/file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)));
  ASSERT_EQ(0, mkdir((root_ + "/theirs").c_str(), 0755));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(0, chown((root_ + "/theirs").c_str(), 65534, 65534));
  }
  struct Case {
    std::string dir;
    std::string said;
  } cases[] = {
      {root_ + "/link", "shared folder " + root_ + "/link not used: a symbolic link"},
      {root_ + "/file", "shared folder " + root_ + "/file not used: not a folder"},
      {root_ + "/file/sub", "shared folder " + root_ + "/file/sub not created: " + root_ + "/file/sub: Not a directory"},
      // Without root: a folder of root's is another user's too.
      {root ? root_ + "/theirs" : std::string("/"),
       "shared folder " + (root ? root_ + "/theirs" : std::string("/")) + " not used: owned by another user (uid " +
           (root ? "65534" : "0") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    reports_.clear();
    setenv("BEAMORA_SHARED_DIR", c.dir.c_str(), 1);
    EXPECT_EQ("", vk_shared_dir());
    EXPECT_EQ("", vk_map_shared_path("//Users//Shared//qz_config"));
    ASSERT_EQ(1u, reports_.size());
    EXPECT_EQ(c.said, reports_[0]);
  }
  // Nothing was made in the folder the link names.
  EXPECT_EQ(0, rmdir(real.c_str()));
}

// A folder of ours that others may enter is made private: group and others
// lose their bits. It was used as it was (0755).
TEST_F(SharedDirReportsTest, OwnFolderIsMadePrivate) {
  const std::string dir = root_ + "/open";
  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  setenv("BEAMORA_SHARED_DIR", dir.c_str(), 1);
  EXPECT_EQ(dir, vk_shared_dir());
  struct stat st;
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace VKX

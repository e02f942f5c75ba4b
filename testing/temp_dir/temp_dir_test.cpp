#include "testing/temp_dir/temp_dir.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_temp {
namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string WorkingDir() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
}

// What a test may leave behind: nested folders, a read-only folder with a
// file inside, a folder without any rights, and a link to a folder outside,
// which must survive the removal.
TEST(TempDirTest, RemovesEverythingALeftoverTreeHoldsButNotWhatLinksPointTo) {
  TempDir outside("temp_dir_outside_");
  ASSERT_TRUE(outside.ok());
  std::ofstream(outside.Join("keep.txt")) << "keep";
  std::string path;
  {
    TempDir dir("temp_dir_test_");
    ASSERT_TRUE(dir.ok());
    path = dir.path();
    EXPECT_EQ(0, path.find("/tmp/temp_dir_test_"));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, mkdir(dir.Join("a").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.Join("a/b").c_str(), 0755));
    std::ofstream(dir.Join("a/b/file.txt")) << "x";
    ASSERT_EQ(0, chmod(dir.Join("a/b").c_str(), 0500));
    ASSERT_EQ(0, mkdir(dir.Join("closed").c_str(), 0755));
    std::ofstream(dir.Join("closed/file.txt")) << "y";
    ASSERT_EQ(0, chmod(dir.Join("closed").c_str(), 0));
    ASSERT_EQ(0, symlink(outside.path().c_str(), dir.Join("link").c_str()));
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(outside.Join("keep.txt")));
  EXPECT_TRUE(RemoveTree(path));  // nothing there: nothing to do
}

TEST(TempDirTest, WorkingDirectoryForAScope) {
  const std::string before = WorkingDir();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  {
    ScopedWorkingDir cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    EXPECT_EQ(dir.path(), WorkingDir());
    std::ofstream("written_here.txt") << "z";
  }
  EXPECT_EQ(before, WorkingDir());
  EXPECT_TRUE(Exists(dir.Join("written_here.txt")));
  ScopedWorkingDir nowhere(dir.Join("missing"));
  EXPECT_FALSE(nowhere.ok());
  EXPECT_EQ(before, WorkingDir());
}

}  // namespace
}  // namespace testing_temp

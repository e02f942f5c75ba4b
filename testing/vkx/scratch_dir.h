// Test-only fixtures of the file tests: a private scratch folder (removed
// afterwards, testing/temp_dir) with file writing and reading by plain C++
// streams, a sample tree in it, and an environment variable set for one test
// and restored afterwards.
#ifndef TESTING_VKX_SCRATCH_DIR_H_
#define TESTING_VKX_SCRATCH_DIR_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/io/file.h"
#include "common/tools/list.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/vkx/utf8_strings.h"

namespace VKX {

class ScratchDir : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  File F(const std::string& rel) const { return File(S(P(rel))); }
  void Write(const std::string& rel, const std::string& bytes) const {
    std::ofstream(P(rel), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(P(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void MakeDir(const std::string& rel) const { ASSERT_EQ(0, mkdir(P(rel).c_str(), 0755)); }
  void Link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(0, symlink(target.c_str(), P(rel).c_str()));
  }
  bool Present(const std::string& rel) const {
    struct stat st;
    return lstat(P(rel).c_str(), &st) == 0;
  }
  int Mode(const std::string& rel) const {
    struct stat st;
    return lstat(P(rel).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  // Names relative to the scratch folder, sorted.
  std::vector<std::string> Relative(const List<File>& files) const {
    std::vector<std::string> out;
    for (const File& f : files) {
      const std::string path = Utf8(f.getFullPathName());
      out.push_back(path.compare(0, dir_.size() + 1, dir_ + "/") == 0 ? path.substr(dir_.size() + 1) : path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  testing_temp::TempDir temp_{"vkx_io_test_"};
  std::string dir_ = temp_.path();
};

// tree/a.txt, b.png, .h, sub/c.txt, and tree/out, a link to a folder beside
// the tree (outside/) holding x.txt.
class SampleTreeDir : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    MakeDir("tree");
    MakeDir("tree/sub");
    MakeDir("outside");
    Write("tree/a.txt", "aaa");
    Write("tree/b.png", "bb");
    Write("tree/.h", "h");
    Write("tree/sub/c.txt", "c");
    Write("outside/x.txt", "x");
    Link(P("outside"), "tree/out");
  }
};

// Sets (or with null, unsets) an environment variable until the end of scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace VKX

#endif  // TESTING_VKX_SCRATCH_DIR_H_

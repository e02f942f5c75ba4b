// Test-only fixtures of the file tests: a private scratch folder (removed
// afterwards, testing/temp_dir) with file writing and reading by plain C++
// streams, a sample tree in it, snapshots of a tree by plain system calls,
// GLib's listing of the trash, and an environment variable set for one test
// and restored afterwards.
#ifndef TESTING_VKX_SCRATCH_DIR_H_
#define TESTING_VKX_SCRATCH_DIR_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/io/file.h"
#include "common/tools/list.h"
#include "testing/temp_dir/temp_dir.h"
#include "testing/vkx/utf8_strings.h"

namespace VKX {

// Path below a folder ("/sub/name", bytes as on disk) -> "d", "f:<bytes>" or
// "l:<link text>".
using Tree = std::map<std::string, std::string>;

inline void Walk(const std::string& root, const std::string& rel, Tree* out) {
  DIR* dir = opendir((root + rel).c_str());
  ASSERT_NE(nullptr, dir) << root + rel;
  while (const struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel + "/" + name;
    struct stat st;
    ASSERT_EQ(0, lstat((root + path).c_str(), &st)) << root + path;
    if (S_ISDIR(st.st_mode)) {
      (*out)[path] = "d";
      Walk(root, path, out);
    } else if (S_ISLNK(st.st_mode)) {
      char text[4096];
      const ssize_t n = readlink((root + path).c_str(), text, sizeof(text));
      (*out)[path] = "l:" + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      std::ifstream in(root + path, std::ios::binary);
      (*out)[path] = "f:" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  closedir(dir);
}

// The tree with the entries below `skip` (a prefix such as "/dst") left out.
inline Tree Without(Tree tree, const std::string& skip) {
  for (auto it = tree.begin(); it != tree.end();) {
    it = it->first.compare(0, skip.size(), skip) == 0 ? tree.erase(it) : std::next(it);
  }
  return tree;
}

// `text` with each byte written as `escape` and two hex digits ("%C3" in a
// .trashinfo, "\xc3" in gio's listing) put back.
inline std::string HexDecoded(const std::string& text, const std::string& escape) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, escape.size(), escape) == 0 && i + escape.size() + 2 <= text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + escape.size(), 2), nullptr, 16));
      i += escape.size() + 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// GLib's reader of the trash of $XDG_DATA_HOME (`gio trash --list`, on a
// private session bus where one can be started): one line per item, its
// trash URI, a tab and its original path (bytes outside printable ASCII as
// \xNN). False, with the output in *listing, where it cannot list the
// trash (its virtual file system service is not on every machine).
inline bool ListTrashWithGLib(std::string* listing) {
  const std::string command = access("/usr/bin/dbus-run-session", X_OK) == 0
                                  ? "dbus-run-session -- gio trash --list 2>&1"
                                  : "gio trash --list 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen: " << command;
    return false;
  }
  listing->clear();
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), pipe)) > 0) listing->append(buf, got);
  const int status = pclose(pipe);
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

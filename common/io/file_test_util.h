// Test-only helpers of the move and copy tests: files written and read by
// path, what a name holds, the names of a folder, private mounts and
// another user (or a user namespace) for a forked child. A header of
// common/: it includes nothing of testing/.
#ifndef COMMON_IO_FILE_TEST_UTIL_H_
#define COMMON_IO_FILE_TEST_UTIL_H_

#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/io/file.h"

namespace VKX {
namespace file_test {

inline File F(const std::string& path) {
  return File(String::fromUtf8_helper(path.data(), static_cast<ssize>(path.size())));
}

inline void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

inline std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a name holds, a final link not followed: "f:<bytes>", "d:" and the
// bytes of its "inner" file, "l:<text>", or "-" when nothing.
inline std::string Holds(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "-";
  if (S_ISLNK(st.st_mode)) {
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof(text));
    return "l:" + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISDIR(st.st_mode)) return "d:" + Get(path + "/inner");
  return "f:" + Get(path);
}

// The names in folder but "." and "..", sorted and joined with ",".
inline std::string NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
  return joined;
}

// Makes this process private mounts of its own (a mount namespace); false
// where it cannot (not root).
inline bool EnterPrivateMounts() {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool BecomeUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return setgroups(groups.size(), groups.data()) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// Makes this root process (single-threaded) root of a user namespace of its
// own that maps root alone: files of other users show as the overflow id
// and no capability reaches them. False where it cannot.
inline bool BecomeRootOfAUserNamespace() {
  if (geteuid() != 0 || unshare(CLONE_NEWUSER) != 0) return false;
  for (const char* map : {"/proc/self/setgroups", "/proc/self/uid_map", "/proc/self/gid_map"}) {
    const std::string text = strcmp(map, "/proc/self/setgroups") == 0 ? "deny" : "0 0 1";
    std::ofstream out(map);
    out << text;
    out.close();
    if (out.fail()) return false;
  }
  return true;
}

}  // namespace file_test
}  // namespace VKX

#endif  // COMMON_IO_FILE_TEST_UTIL_H_

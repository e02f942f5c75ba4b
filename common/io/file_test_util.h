// Test-only helpers of the move and copy tests: files written and read by
// path, what a name holds, the names of a folder, private mounts and
// another user (or a user namespace) for a forked child. A header of
// common/: it includes nothing of testing/.
#ifndef COMMON_IO_FILE_TEST_UTIL_H_
#define COMMON_IO_FILE_TEST_UTIL_H_

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Makes this root process (single-threaded) a member of a user namespace
// of its own that maps ids 0 to count - 1 (users and groups) onto `first`
// to `first` + count - 1 outside, as user `uid` and group `gid` of it with
// no further groups (and no capabilities unless `uid` is 0). A map of more
// than one's own id must be written from the namespace above: a helper
// process forked first writes both. False where it cannot.
inline bool BecomeIdsOfAWideUserNamespace(unsigned first, unsigned count, uid_t uid, gid_t gid) {
  int toHelper[2];
  int fromHelper[2];
  if (geteuid() != 0 || pipe(toHelper) != 0) return false;
  if (pipe(fromHelper) != 0) {
    close(toHelper[0]);
    close(toHelper[1]);
    return false;
  }
  const pid_t us = getpid();
  const pid_t helper = fork();
  if (helper == 0) {
    // Once this process has its namespace: both maps, then the answer.
    char byte = 0;
    bool ok = read(toHelper[0], &byte, 1) == 1 && byte == 1;
    const std::string line = "0 " + std::to_string(first) + " " + std::to_string(count);
    for (const char* map : {"uid_map", "gid_map"}) {
      if (!ok) break;
      std::ofstream out("/proc/" + std::to_string(us) + "/" + map);
      out << line;
      out.close();
      ok = !out.fail();
    }
    byte = ok ? 1 : 0;
    _exit(write(fromHelper[1], &byte, 1) == 1 && ok ? 0 : 1);
  }
  close(toHelper[0]);
  close(fromHelper[1]);
  bool ok = false;
  if (helper > 0) {
    char byte = unshare(CLONE_NEWUSER) == 0 ? 1 : 0;
    ok = write(toHelper[1], &byte, 1) == 1 && byte == 1 && read(fromHelper[0], &byte, 1) == 1 && byte == 1;
  }
  close(toHelper[1]);
  close(fromHelper[0]);
  if (helper > 0) {
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Root of the namespace first: from there another uid leaves every
  // capability behind (straight from the root outside it would keep them).
  return ok && setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(0, 0, 0) == 0 &&
         (uid == 0 || setresuid(uid, uid, uid) == 0);
}

}  // namespace file_test
}  // namespace VKX

#endif  // COMMON_IO_FILE_TEST_UTIL_H_

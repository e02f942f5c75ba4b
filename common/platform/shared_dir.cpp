#include "common/platform/shared_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/platform/account.h"
#include "common/report/report.h"
#include "common/threads/error_text.h"

namespace VKX {
namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  std::string dir;
  if (vk_account_home(getuid(), &dir) && !dir.empty() && dir[0] == '/') return dir;
  return std::string();
}

// Creates every missing folder of an absolute path; new folders get `mode`.
// 0, or the errno of the part that could not be made (in *failed).
int MakePath(const std::string& path, mode_t mode, std::string* failed) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0) {
      const int error = errno;
      if (error == EEXIST) continue;
      *failed = part;
      return error;
    }
  }
  return 0;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Tells a problem with the folder once: the folder is looked up at every
// use (every line of the application log), and the same problem would
// otherwise be told again each time. A different problem is told at once.
void TellOnce(const std::string& text) {
  // Never deleted: any thread may look the folder up while the process exits.
  static std::mutex* const mutex = new std::mutex;
  static std::string* const last = new std::string;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (*last == text) return;
    *last = text;
  }
  VKX_REPORT(nullptr).warning("%s", text.c_str());
}

std::string Why(int error) { return ErrorText(error).c_str(); }

// The folder when it is one of our own (never a symbolic link), made private
// (group and others lose their bits); empty otherwise, the reason told.
std::string UsableFolder(const std::string& dir) {
  const std::string head = "shared folder " + dir + " not used: ";
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    const int error = errno;
    TellOnce(head + Why(error));
    return std::string();
  }
  if (S_ISLNK(st.st_mode)) {
    TellOnce(head + "a symbolic link");
    return std::string();
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    TellOnce(head + (error == ENOTDIR || error == ELOOP ? std::string("not a folder") : Why(error)));
    return std::string();
  }
  std::string result;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    TellOnce(head + Why(error));
  } else if (!S_ISDIR(st.st_mode)) {
    TellOnce(head + "not a folder");
  } else if (st.st_uid != geteuid()) {
    TellOnce(head + "owned by another user (uid " + std::to_string(st.st_uid) + ")");
  } else {
    result = dir;
    // Each error number is taken before the text is put together.
    if ((st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 07700) != 0) {
      const int error = errno;
      TellOnce("shared folder " + dir + " not made private: " + Why(error));
    } else if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      // Still used: the marker can be read. What cannot be written there
      // says so where it fails.
      const int error = errno;
      TellOnce("shared folder " + dir + " not writable: " + Why(error));
    }
  }
  close(fd);
  return result;
}

}  // namespace

std::string vk_shared_dir() {
  std::string dir;
  const char* over = std::getenv("BEAMORA_SHARED_DIR");
  if (over != nullptr && over[0] == '/') {
    dir = StripTrailingSlashes(over);
  } else {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
      dir = StripTrailingSlashes(state) + "/beamora";
    } else {
      std::string home = HomeDir();
      if (home.empty()) {
        TellOnce("no shared folder: neither BEAMORA_SHARED_DIR, XDG_STATE_HOME nor a home folder is set");
        return std::string();
      }
      dir = StripTrailingSlashes(home) + "/.local/state/beamora";
    }
  }
  std::string failed;
  const int error = MakePath(dir, 0700, &failed);
  if (error != 0) {
    TellOnce("shared folder " + dir + " not created: " + failed + ": " + Why(error));
    return std::string();
  }
  return UsableFolder(dir);
}

std::string vk_map_shared_path(const std::string& path) {
  // Match "/Users/Shared" with any run of slashes before each part.
  static const char* const kParts[] = {"Users", "Shared"};
  size_t pos = 0;
  for (const char* part : kParts) {
    if (pos >= path.size() || path[pos] != '/') return path;
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::string name(part);
    if (path.compare(pos, name.size(), name) != 0) return path;
    pos += name.size();
  }
  if (pos < path.size() && path[pos] != '/') return path;  // "/Users/SharedX"
  while (pos < path.size() && path[pos] == '/') ++pos;
  std::string dir = vk_shared_dir();
  if (dir.empty()) return std::string();
  if (pos == path.size()) return dir;
  return dir + "/" + path.substr(pos);
}

}  // namespace VKX

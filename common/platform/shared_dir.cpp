#include "common/platform/shared_dir.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "common/platform/account.h"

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
bool MakePath(const std::string& path, mode_t mode) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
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
      if (home.empty()) return std::string();
      dir = StripTrailingSlashes(home) + "/.local/state/beamora";
    }
  }
  if (!MakePath(dir, 0700)) return std::string();
  return dir;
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

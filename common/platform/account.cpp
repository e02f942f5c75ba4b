/*
 * Looks up an account's record and copies the home folder out of it. Both functions wrap their
 * system call in a lambda for HomeOf, which owns the buffer and the retries; *home changes only on
 * success.
 */
#include "common/platform/account.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace VKX {
namespace {

// No record is anywhere near this long; a lookup that still asks for more
// gives up instead of growing without end.
constexpr size_t kMaxRecordBuffer = 1 << 20;

template <class Lookup>
bool HomeOf(Lookup lookup, std::string* home) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit.
  size_t size = hint > 0 && static_cast<size_t>(hint) < kMaxRecordBuffer ? static_cast<size_t>(hint) : 4096;
  for (;;) {
    std::vector<char> buf(size);
    struct passwd pw;
    struct passwd* found = nullptr;
    const int err = lookup(&pw, buf.data(), buf.size(), &found);
    // From 4096 bytes, eight doublings reach the maximum; ERANGE at that size falls through to the
    // failure below.
    if (err == ERANGE && size < kMaxRecordBuffer) {
      size = size * 2 < kMaxRecordBuffer ? size * 2 : kMaxRecordBuffer;
      continue;
    }
    if (err == EINTR) continue;
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return false;
    // pw_dir points into buf, so it is copied before buf goes.
    home->assign(found->pw_dir);
    return true;
  }
}

}  // namespace

bool vk_account_home(uid_t uid, std::string* home) {
  return HomeOf(
      [uid](struct passwd* pw, char* buf, size_t size, struct passwd** found) {
        return getpwuid_r(uid, pw, buf, size, found);
      },
      home);
}

bool vk_account_home_by_name(const char* name, std::string* home) {
  return HomeOf(
      [name](struct passwd* pw, char* buf, size_t size, struct passwd** found) {
        return getpwnam_r(name, pw, buf, size, found);
      },
      home);
}

}  // namespace VKX

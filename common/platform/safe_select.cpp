#include "common/platform/safe_select.h"

#include <cerrno>
#include <cstdint>

#include "common/clock/monotonic_clock.h"

namespace VKX {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// A time past what 64-bit nanoseconds count (about 292 years) counts as the
// largest count, one before the earliest as the smallest.
int64_t toNanos(const timespec& ts) {
  int64_t nanos;
  if (__builtin_mul_overflow(static_cast<int64_t>(ts.tv_sec), kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<int64_t>(ts.tv_nsec), &nanos)) {
    return ts.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return nanos;
}

}  // namespace

int vk_safe_select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timespec* timeout) {
  if (timeout == nullptr) {
    for (;;) {
      int ret = select(nfds, readSet, writeSet, exceptSet, nullptr);
      if (ret != -1 || errno != EINTR) return ret;
    }
  }
  // select() may change the sets before failing with EINTR: keep the originals.
  fd_set readCopy, writeCopy, exceptCopy;
  if (readSet) readCopy = *readSet;
  if (writeSet) writeCopy = *writeSet;
  if (exceptSet) exceptCopy = *exceptSet;
  const int64_t total = toNanos(*timeout);
  const int64_t start = toNanos(vk_gettime());
  int64_t remaining = total < 0 ? 0 : total;
  for (;;) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(remaining / kNanosPerSecond);
    tv.tv_usec = static_cast<suseconds_t>((remaining % kNanosPerSecond) / 1000);
    int ret = select(nfds, readSet, writeSet, exceptSet, &tv);
    if (ret != -1 || errno != EINTR) return ret;
    remaining = total - (toNanos(vk_gettime()) - start);
    if (remaining <= 0) {
      if (readSet) FD_ZERO(readSet);
      if (writeSet) FD_ZERO(writeSet);
      if (exceptSet) FD_ZERO(exceptSet);
      return 0;
    }
    if (readSet) *readSet = readCopy;
    if (writeSet) *writeSet = writeCopy;
    if (exceptSet) *exceptSet = exceptCopy;
  }
}

}  // namespace VKX

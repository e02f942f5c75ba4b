/*
 * Scales the platform's raw ticks to nanoseconds and splits them into a timespec in vk_gettime(),
 * from which the other two functions take their readings.
 */
#include "common/clock/monotonic_clock.h"

namespace VKX {

namespace {
constexpr int64_t kNanosPerSecond = 1000000000;
}  // namespace

timespec vk_gettime() {
  static const MonotonicTimeBase base = vk_monotonic_time_base();
  int64_t nanos = static_cast<int64_t>(vk_monotonic_ticks());
  if (base.numer != base.denom) {
    // The 128-bit product keeps nanos * numer from overflowing before the division.
    nanos = static_cast<int64_t>(static_cast<__int128>(nanos) * base.numer / base.denom);
  }
  timespec ts;
  ts.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
  ts.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  return ts;
}

int clock_gettime(clockid_t, timespec* ts) {
  *ts = vk_gettime();
  return 0;
}

long long vk_monotonic_ms() {
  const timespec ts = vk_gettime();
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace VKX

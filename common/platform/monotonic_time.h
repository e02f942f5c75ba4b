// Monotonic time and an interruption-safe select. Any thread.
#ifndef COMMON_PLATFORM_MONOTONIC_TIME_H_
#define COMMON_PLATFORM_MONOTONIC_TIME_H_

#include <sys/select.h>
#include <time.h>

#include <cstdint>

namespace VKX {

// Ratio that turns the platform's monotonic ticks into nanoseconds.
struct MonotonicTimeBase {
  uint32_t numer;
  uint32_t denom;
};
MonotonicTimeBase vk_monotonic_time_base();
// Raw ticks of the platform's monotonic clock.
uint64_t vk_monotonic_ticks();

// The monotonic clock: ticks x numer / denom nanoseconds.
timespec vk_gettime();

// select() that survives signals. Without a timeout it waits without limit;
// with one it waits at most that long in total, retrying after EINTR with
// the time that remains, and returns 0 when nothing became ready in time.
// Returns select's count, or -1 on any other failure.
int vk_safe_select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const timespec* timeout);

}  // namespace VKX

#endif  // COMMON_PLATFORM_MONOTONIC_TIME_H_

// VKX's one monotonic clock: every timed wait, deadline, counter and
// stopwatch of the library reads it (the locks' and threads' timeouts, the
// time layer's counters and ElapsedTimer, the logger, vk_safe_select). It
// never goes back and is unrelated to the wall clock.
//
// Calls that take a clock id (condition variables, semaphore waits, absolute
// sleeps) are given vk_monotonic_clock_id(), so their deadlines, computed from
// vk_gettime(), are on the same clock. Any thread; no state beyond the time
// base, read once.
#ifndef COMMON_CLOCK_MONOTONIC_CLOCK_H_
#define COMMON_CLOCK_MONOTONIC_CLOCK_H_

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
// The POSIX clock the ticks come from.
clockid_t vk_monotonic_clock_id();

// The clock as ticks x numer / denom nanoseconds.
timespec vk_gettime();
// The same in whole milliseconds.
long long vk_monotonic_ms();
// The library's clock_gettime: *ts = vk_gettime() whatever clockId names
// (the id is ignored); returns 0. ts must not be null. Inside namespace VKX
// the C library's call is ::clock_gettime.
int clock_gettime(clockid_t clockId, timespec* ts);

}  // namespace VKX

#endif  // COMMON_CLOCK_MONOTONIC_CLOCK_H_

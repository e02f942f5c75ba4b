// Linux form of the monotonic clock: CLOCK_MONOTONIC counts nanoseconds, so
// the time base is 1/1.
#include <time.h>

#include "common/clock/monotonic_clock.h"

namespace VKX {

MonotonicTimeBase vk_monotonic_time_base() { return MonotonicTimeBase{1, 1}; }

clockid_t vk_monotonic_clock_id() { return CLOCK_MONOTONIC; }

uint64_t vk_monotonic_ticks() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace VKX

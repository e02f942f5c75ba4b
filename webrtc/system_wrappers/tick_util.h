// Monotonic tick time of the media engine (never goes back, unrelated to the
// wall clock). Thread-safe. Code that decides by time should take a Clock
// instead, so tests can step it; code that reads TickTime directly (the audio
// coding module's frame tap) is stepped through the process-wide fake clock:
// while it is on, Now() gives its ticks instead of the operating system's.
#ifndef WEBRTC_SYSTEM_WRAPPERS_TICK_UTIL_H_
#define WEBRTC_SYSTEM_WRAPPERS_TICK_UTIL_H_

#include "webrtc/typedefs.h"

namespace webrtc {

class TickInterval {
 public:
  explicit TickInterval(int64_t ticks = 0) : ticks_(ticks) {}
  int64_t Milliseconds() const { return ticks_ / 1000000; }
  int64_t Microseconds() const { return ticks_ / 1000; }

 private:
  int64_t ticks_;  // nanoseconds
};

class TickTime {
 public:
  TickTime() = default;
  static TickTime Now();
  static int64_t MillisecondTimestamp();
  static int64_t MicrosecondTimestamp();
  // The on-screen date text of a wall time in UTC (milliseconds since the
  // Unix epoch): "YYYY-MM-DD", a space, the GB2312 weekday (6 bytes), a
  // space, "HH:MM:SS": 26 bytes and a NUL. `out` holds at least 27 bytes.
  static void GetDateTimeString(int64_t unix_ms, char* out);
  // The same of the current wall time.
  static void GetDateTimeString(char* out);

  // Process-wide fake clock for tests: on at `start_millisecond`, stepped by
  // AdvanceFakeClock, off again with UseRealClock.
  static void UseFakeClock(int64_t start_millisecond);
  static void AdvanceFakeClock(int64_t milliseconds);
  static void UseRealClock();

  int64_t Ticks() const { return ticks_; }  // nanoseconds
  static int64_t TicksToMilliseconds(int64_t ticks) { return ticks / 1000000; }
  static int64_t MillisecondsToTicks(int64_t ms) { return ms * 1000000; }

  friend TickInterval operator-(const TickTime& a, const TickTime& b) { return TickInterval(a.ticks_ - b.ticks_); }

 private:
  explicit TickTime(int64_t ticks) : ticks_(ticks) {}
  int64_t ticks_ = 0;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_TICK_UTIL_H_

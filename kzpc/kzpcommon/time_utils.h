// Clocks of the session runtime.
//
// Time() is uint32 milliseconds of the monotonic clock; it wraps after about
// 49.7 days, so compare with TimeDiff / TimeIsLater, never with < or >.
// get_cur_time_ms() is wall-clock milliseconds since 1970. All functions are
// thread-safe.
//
// MsClock lets code that decides by time take its clock as a parameter; the
// monotonic one is the default, tests pass a fake (testing/clock) and step it
// by hand.
#ifndef KZPC_KZPCOMMON_TIME_UTILS_H_
#define KZPC_KZPCOMMON_TIME_UTILS_H_

#include <time.h>

#include <cstdint>

uint64_t TimeNanos();
uint32_t Time();
uint32_t TimeAfter(int ms);
uint64_t TimeSecond();
uint64_t TimeAfterSecond(int64_t s);
int32_t TimeDiff(uint32_t later, uint32_t earlier);
int64_t TimeDiff_64(uint64_t later, uint64_t earlier);
bool TimeIsLater(uint32_t earlier, uint32_t later);
bool TimeIsLaterOrEqual(uint32_t earlier, uint32_t later);
bool TimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later);

time_t get_cur_time();
uint64_t get_cur_time_ms();
void time_t_to_struct_tm(time_t* t, struct tm* out);
// "%04d-%02d-%02d %02d:%02d:%02d" of local time. A null buf or size under 20
// returns "" and writes nothing.
const char* time_to_string(time_t t, char* buf, unsigned size);
// The current local time with milliseconds: "...%02d:%03ld". Same guard.
const char* get_cur_time_str(char* buf, unsigned size);

class MsClock {
 public:
  virtual ~MsClock() = default;
  virtual uint32_t Now() = 0;
  // The process-wide monotonic clock (Time()).
  static MsClock* Monotonic();
};

#endif  // KZPC_KZPCOMMON_TIME_UTILS_H_

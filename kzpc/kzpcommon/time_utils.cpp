/*
 * Reads two unrelated clocks: the monotonic one, from which TimeNanos(), its millisecond and
 * second forms and MsClock all derive, and the settable wall clock behind the get_cur_* functions.
 * Their values have different origins, so a time of one must not be compared with a time of the
 * other. Text goes into the caller's buffer, which is also what the formatting functions return.
 */
#include "kzpc/kzpcommon/time_utils.h"

#include <sys/time.h>

#include <cstdio>

uint64_t TimeNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t Time() { return static_cast<uint32_t>(TimeNanos() / 1000000ull); }

// A negative ms converts modulo 2^32, so TimeAfter(-5) is 5 ms ago.
uint32_t TimeAfter(int ms) { return Time() + static_cast<uint32_t>(ms); }

uint64_t TimeSecond() { return TimeNanos() / 1000000000ull; }

uint64_t TimeAfterSecond(int64_t s) { return static_cast<uint64_t>(s) + TimeSecond(); }

// The subtraction wraps and the cast restores the sign: later 5, earlier 0xFFFFFFFB gives 10. It
// holds only for times less than 2^31 ms, about 24.8 days, apart.
int32_t TimeDiff(uint32_t later, uint32_t earlier) { return static_cast<int32_t>(later - earlier); }

int64_t TimeDiff_64(uint64_t later, uint64_t earlier) { return static_cast<int64_t>(later - earlier); }

bool TimeIsLater(uint32_t earlier, uint32_t later) { return static_cast<int32_t>(later - earlier) > 0; }

bool TimeIsLaterOrEqual(uint32_t earlier, uint32_t later) { return static_cast<int32_t>(later - earlier) >= 0; }

bool TimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later) {
  if (earlier <= later) return earlier <= middle && middle <= later;
  // The range passes through zero, so only the gap between later and earlier is outside: for
  // 0xFFFFFFF0 to 10, 5 is inside and 11 is not.
  return !(later < middle && middle < earlier);
}

time_t get_cur_time() { return time(nullptr); }

uint64_t get_cur_time_ms() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000ull + static_cast<uint64_t>(tv.tv_usec) / 1000ull;
}

void time_t_to_struct_tm(time_t* t, struct tm* out) { localtime_r(t, out); }

const char* time_to_string(time_t t, char* buf, unsigned size) {
  // 19 characters plus the terminator.
  if (buf == nullptr || size < 20) return "";
  struct tm tm;
  localtime_r(&t, &tm);
  snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec);
  return buf;
}

const char* get_cur_time_str(char* buf, unsigned size) {
  if (buf == nullptr || size < 20) return "";
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm tm;
  localtime_r(&secs, &tm);
  // The whole text takes 24 bytes; snprintf cuts it to fit a smaller buffer and still terminates
  // it.
  snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d:%03ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec / 1000));
  return buf;
}

namespace {
class MonotonicMsClock : public MsClock {
 public:
  uint32_t Now() override { return Time(); }
};
}  // namespace

MsClock* MsClock::Monotonic() {
  // Built once, on the first call, and shared; callers must not delete it.
  static MonotonicMsClock clock;
  return &clock;
}

// VKX::Time: a calendar instant in milliseconds since 1970-01-01 00:00:00 UTC
// with its local-time breakdown and text forms; monotonic millisecond and
// microsecond counters; VKX::ElapsedTimer, a monotonic stopwatch.
//
// Values are plain and may be used from any thread. Local time comes from
// localtime_r/mktime between one day after the epoch and 2038, and from a
// calendar computation with the time-zone offset of 1971-01-01 (taken once,
// by the library start-up before main) outside that range.
#ifndef COMMON_IO_TIME_H_
#define COMMON_IO_TIME_H_

#include <time.h>

#include <cstdint>

#include "common/text/string.h"

namespace VKX {

class Time {
 public:
  Time() = default;
  explicit Time(long long ms) : msSinceEpoch_(ms) {}
  // month 0 to 11; fields out of range add up without normalising. An
  // instant beyond the 64-bit range (a year far outside +-292 million) is
  // the nearest end of the range.
  Time(int year, int month, int day, int hours, int minutes, int seconds = 0, int milliseconds = 0,
       bool useLocalTime = true);

  static long long currentTimeMillis();
  static Time getCurrentTime() { return Time(currentTimeMillis()); }

  long long toMilliseconds() const { return msSinceEpoch_; }
  // "yyyy-mm-dd hh:mm:ss:mmm" in local time; the flag has no effect.
  String toString(bool unused = false) const;
  // strftime of the local time; an empty expansion gives the empty string.
  String formatted(const String& format) const;

  int getYear() const;
  int getMonth() const;       // 0 to 11
  int getDayOfYear() const;   // 0 to 365, -1 outside the system converter's range
  int getDayOfMonth() const;  // 1 to 31
  int getDayOfWeek() const;   // 0 Sunday
  int getHours() const;
  int getMinutes() const;
  int getSeconds() const;       // 0 to 59, also before the epoch
  int getMilliseconds() const;  // 0 to 999, also before the epoch
  int getHoursInAmPmFormat() const;
  bool isAfternoon() const { return getHours() >= 12; }
  bool isDaylightSavingTime() const;
  String getTimeZone() const;
  String getMonthName(bool threeLetter) const { return getMonthName(getMonth(), threeLetter); }
  String getWeekdayName(bool threeLetter) const { return getWeekdayName(getDayOfWeek(), threeLetter); }
  // month modulo 12 (0 January), day modulo 7 (0 Sunday); -1 is December and
  // Saturday.
  static String getMonthName(int month, bool threeLetter);
  static String getWeekdayName(int day, bool threeLetter);

  // Monotonic counters.
  static uint32_t getMillisecondCounter();
  static uint32_t getApproximateMillisecondCounter();
  static void waitForMillisecondCounter(uint32_t target);
  static long long getHighResolutionTicks();  // microseconds
  static long long getHighResolutionTicksPerSecond() { return 1000000; }
  static double highResolutionTicksToSeconds(long long ticks) { return static_cast<double>(ticks) / 1000000.0; }
  // Truncated toward zero; beyond the 64-bit range the nearest end of it,
  // NaN 0.
  static long long secondsToHighResolutionTicks(double s);
  static double getMillisecondCounterHiRes();

  bool operator==(const Time& o) const { return msSinceEpoch_ == o.msSinceEpoch_; }
  bool operator!=(const Time& o) const { return msSinceEpoch_ != o.msSinceEpoch_; }
  bool operator<(const Time& o) const { return msSinceEpoch_ < o.msSinceEpoch_; }

 private:
  long long msSinceEpoch_ = 0;
};

namespace TimeHelpers {
// Local offset from UTC at 1971-01-01 in seconds, east positive; fixed for
// the life of the process by the library start-up (common/vkxcore).
long long timeZoneAdjustment();
// 31,536,000 - mktime(1971-01-01 00:00:00 local, daylight unknown), a
// negative mktime counting as 0. Called once, by the library start-up.
void setUpTimeZoneAdjustment();
// Takes the offset again from the current TZ (tests switch zones).
void recomputeTimeZoneAdjustmentForTesting();
struct tm millisToLocal(long long ms);
}  // namespace TimeHelpers

// Sleeps, retrying with the remaining time after EINTR (Thread::sleep and
// its companions in common/workers sleep through it).
void vk_nanosleep(struct timespec amount);

// A timer never started, or invalidated, counts as started now: elapsed()
// and nsecsElapsed() are 0, restart() returns 0, nothing has expired.
class ElapsedTimer {
 public:
  void start();
  long long restart();
  void invalidate();
  bool isValid() const;
  long long elapsed() const;  // ms
  bool hasExpired(long long timeout) const;
  long long nsecsElapsed() const;
  long long msecsSinceReference() const;
  long long msecsTo(const ElapsedTimer& other) const;
  long long secsTo(const ElapsedTimer& other) const;
  friend bool operator<(const ElapsedTimer& a, const ElapsedTimer& b) { return a.startNs_ < b.startNs_; }
  static int clockType() { return 3; }
  static bool isMonotonic() { return true; }

 private:
  static constexpr long long kInvalid = INT64_MIN;
  long long startNs_ = kInvalid;
  long long validMark_ = kInvalid;
};

}  // namespace VKX

#endif  // COMMON_IO_TIME_H_

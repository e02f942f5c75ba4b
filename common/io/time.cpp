/*
 * Converts between a 64-bit count of milliseconds since 1970 and local calendar fields, and
 * measures elapsed time on a separate clock read through vk_gettime. Field getters and text forms
 * go through millisToLocal, which picks the C library or its own calendar arithmetic by range; the
 * field constructor makes a similar choice by year. The arithmetic path depends on the stored zone
 * offset, so setUpTimeZoneAdjustment has to run before local results outside the C library's range
 * are right. The counters share one cached millisecond value, while ElapsedTimer keeps its own
 * start in nanoseconds.
 */
#include "common/io/time.h"

#include <errno.h>
#include <sched.h>
#include <sys/time.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/clock/monotonic_clock.h"
#include "common/text/string_conversion.h"
#include "common/tools/byte_array.h"

namespace VKX {
namespace {

// The name tables are indexed directly by month from 0 and by weekday from 0 for Sunday, matching
// tm_mon and tm_wday, so their order must not change.
const char* const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Day number 2440588, which is 1970-01-01, times 86400 seconds. Adding it turns seconds since the
// epoch into seconds since day 0 of the Julian day count.
constexpr long long kSecondsToJulianDay0 = 210866803200LL;
// From here up to kLocaltimeEndMs, which is excluded, localtime_r is used. The bounds are
// 1970-01-02 and 2038-01-01, both 00:00 UTC.
constexpr long long kLocaltimeFirstMs = 86400000LL;
constexpr long long kLocaltimeEndMs = 2145916800000LL;

// Asks mktime for the UTC instant of local midnight on 1971-01-01 and subtracts it from the
// 31536000 seconds that midnight has in UTC. In a zone eight hours east mktime gives 31507200, so
// the result is 28800.
long long ComputeTimeZoneAdjustment() {
  tzset();
  struct tm t;
  memset(&t, 0, sizeof(t));
  t.tm_year = 71;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  long long local = static_cast<long long>(mktime(&t));
  if (local < 0) local = 0;
  return 31536000LL - local;
}

// Set by the library start-up before main (0, UTC, until then).
std::atomic<long long> adjustmentWord{0};

// Last value stored by getMillisecondCounter, shared by all threads; 0 means nothing has been
// stored yet.
std::atomic<uint32_t> lastMSCounterValue{0};

// C++ division truncates toward zero, so one is subtracted when there is a remainder and the signs
// differ: -999 by 1000 gives -1, and FloorMod gives the matching remainder 1.
long long FloorDiv(long long v, long long m) { return v / m - ((v % m != 0) && ((v < 0) != (m < 0))); }
// From the remainder, not v - FloorDiv(v, m) * m, whose product leaves the
// range near its ends (the milliseconds of the most negative time).
long long FloorMod(long long v, long long m) {
  const long long r = v % m;
  return r != 0 && ((r < 0) != (m < 0)) ? r + m : r;
}

// An instant computed beyond the 64-bit range is the nearest end of it.
long long ClampedMs(__int128 ms) {
  if (ms > LLONG_MAX) return LLONG_MAX;
  if (ms < LLONG_MIN) return LLONG_MIN;
  return static_cast<long long>(ms);
}

long long MonotonicNs() {
  struct timespec ts = vk_gettime();
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// (to - from) / unit, exact also when the difference needs more than 64
// bits (an invalid timer's start is the most negative value).
long long StartDifference(long long from, long long to, long long unit) {
  // The cast has to come before the subtraction; casting the difference would be too late to stop
  // it overflowing.
  return static_cast<long long>((static_cast<__int128>(to) - from) / unit);
}

void SleepMs(int ms) {
  struct timespec ts;
  // Split because nanosleep requires tv_nsec below one second: 1500 ms becomes 1 s and 500000000
  // ns.
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  vk_nanosleep(ts);
}

String FromUtf8(const char* s) { return s ? String::fromUtf8_helper(s, static_cast<ssize>(strlen(s))) : String(); }

}  // namespace

namespace TimeHelpers {

// Relaxed order is enough because the offset is a single word and no other data is published with
// it.
long long timeZoneAdjustment() { return adjustmentWord.load(std::memory_order_relaxed); }

void setUpTimeZoneAdjustment() { adjustmentWord.store(ComputeTimeZoneAdjustment(), std::memory_order_relaxed); }

void recomputeTimeZoneAdjustmentForTesting() { setUpTimeZoneAdjustment(); }

struct tm millisToLocal(long long ms) {
  struct tm result;
  memset(&result, 0, sizeof(result));
  // Within this range the instant is positive, so the plain division below already rounds down. If
  // localtime_r fails, control falls through to the arithmetic.
  if (ms >= kLocaltimeFirstMs && ms < kLocaltimeEndMs) {
    time_t secs = static_cast<time_t>(ms / 1000);
    if (localtime_r(&secs, &result) != nullptr) return result;
  }
  // Calendar computation on local seconds (floor division so that instants
  // before the epoch land in the right second and day).
  const long long s = FloorDiv(ms, 1000) + timeZoneAdjustment() + kSecondsToJulianDay0;
  // Day number to Gregorian date, with years starting in March so that the leap day falls last. b
  // counts centuries, d years within the century, e days since 1 March and m months since March.
  // For instant 0 in UTC, days is 2440588, b 67, d 69, e 306 and m 10, which gives 1 January 1970.
  const long long days = FloorDiv(s, 86400);
  const long long a = days + 32044;
  const long long b = FloorDiv(4 * a + 3, 146097);
  const long long c = a - FloorDiv(146097 * b, 4);
  const long long d = FloorDiv(4 * c + 3, 1461);
  const long long e = c - FloorDiv(1461 * d, 4);
  const long long m = FloorDiv(5 * e + 2, 153);
  result.tm_mday = static_cast<int>(e - FloorDiv(153 * m + 2, 5) + 1);
  // m / 10 is 1 only for January and February (m 10 and 11), which belong to the next calendar
  // year; the same term corrects tm_year below.
  result.tm_mon = static_cast<int>(m + 2 - 12 * (m / 10));
  result.tm_year = static_cast<int>(100 * b + d - 6700 + (m / 10));
  // Day number 0 is a Monday, hence the shift by one to make Sunday 0: 2440588 gives 4, Thursday.
  result.tm_wday = static_cast<int>(FloorMod(days + 1, 7));
  result.tm_yday = -1;
  const long long t = FloorMod(s, 86400);
  result.tm_hour = static_cast<int>(t / 3600);
  result.tm_min = static_cast<int>((t % 3600) / 60);
  result.tm_sec = static_cast<int>(t % 60);
  result.tm_isdst = -1;
  return result;
}

}  // namespace TimeHelpers

Time::Time(int year, int month, int day, int hours, int minutes, int seconds, int milliseconds, bool useLocalTime) {
  // In these years mktime resolves daylight saving for the given date and normalises fields that
  // are out of range. Other years, and all UTC input, use the day-number formula.
  if (year >= 1971 && year <= 2037 && useLocalTime) {
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hours;
    t.tm_min = minutes;
    t.tm_sec = seconds;
    t.tm_isdst = -1;
    long long r = static_cast<long long>(mktime(&t));
    // A negative result, which includes mktime's failure value -1, becomes the epoch, and the
    // milliseconds are then dropped.
    msSinceEpoch_ = r < 0 ? 0 : ClampedMs(static_cast<__int128>(r) * 1000 + milliseconds);
    return;
  }
  // In 64 bits up to the day number (|jd| stays below 2^40 for any ints);
  // the instant itself may need more and is clamped.
  const long long a = (13LL - month) / 12;
  const long long y = static_cast<long long>(year) + 4800 - a;
  const long long jd = day + (153 * (month + 12 * a - 2) + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
  // Local fields are ahead of UTC by the east-positive offset, so it is subtracted here where
  // millisToLocal adds it.
  const __int128 seconds128 = static_cast<__int128>(jd) * 86400 + hours * 3600LL + minutes * 60LL + seconds -
                              (useLocalTime ? TimeHelpers::timeZoneAdjustment() : 0);
  msSinceEpoch_ = ClampedMs(seconds128 * 1000 + milliseconds - kSecondsToJulianDay0 * 1000);
}

// Reads the wall clock, which can jump when the system time is set; use the counters or
// ElapsedTimer for intervals.
long long Time::currentTimeMillis() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

String Time::toString(bool) const {
  struct tm t = TimeHelpers::millisToLocal(msSinceEpoch_);
  char buf[64];
  int n = snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                   t.tm_hour, t.tm_min, getSeconds(), getMilliseconds());
  return String::fromLatin1_helper(buf, n);
}

String Time::formatted(const String& format) const {
  struct tm t = TimeHelpers::millisToLocal(msSinceEpoch_);
  ByteArray fmt = format.toUtf8();
  if (fmt.isEmpty()) return String::fromLatin1_helper("");
  // A format whose expansion is empty never gets a non-zero result; stop
  // growing the buffer at 64 KiB and give the empty text.
  for (size_t size = 255; size <= 65535; size += 256) {
    // strftime returns 0 both when the text does not fit and when it is empty, and leaves the
    // buffer contents unspecified, so each attempt starts with a new, larger buffer.
    ByteArray buffer;
    buffer.resize(static_cast<ssize>(size));
    size_t n = strftime(buffer.data(), size, fmt.constData(), &t);
    if (n > 0) return String::fromUtf8_helper(buffer.constData(), static_cast<ssize>(n));
  }
  return String::fromLatin1_helper("");
}

int Time::getYear() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_year + 1900; }
int Time::getMonth() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_mon; }
int Time::getDayOfYear() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_yday; }
int Time::getDayOfMonth() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_mday; }
int Time::getDayOfWeek() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_wday; }
int Time::getHours() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_hour; }
int Time::getMinutes() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_min; }
// Taken from the instant itself without a calendar conversion. For -1 ms the floor division gives
// second -1, hence 59, and getMilliseconds gives 999.
int Time::getSeconds() const { return static_cast<int>(FloorMod(FloorDiv(msSinceEpoch_, 1000), 60)); }
int Time::getMilliseconds() const { return static_cast<int>(FloorMod(msSinceEpoch_, 1000)); }

// Hours 0 and 12 both read as 12, and 13 reads as 1.
int Time::getHoursInAmPmFormat() const {
  const int h = getHours();
  if (h == 0) return 12;
  return h <= 12 ? h : h - 12;
}

bool Time::isDaylightSavingTime() const { return TimeHelpers::millisToLocal(msSinceEpoch_).tm_isdst != 0; }

String Time::getTimeZone() const {
  tzset();
  String zone0 = FromUtf8(tzname[0]);
  if (isDaylightSavingTime()) {
    zone0 = FromUtf8(tzname[1]);
    // A long name such as "GMT Daylight Time" would be cut to "GMT" below, the same as the winter
    // name, so it is replaced first.
    if (zone0.size() > 3 && zone0.contains(String::fromLatin1_helper("daylight"), CaseInsensitive) &&
        zone0.contains(String::fromLatin1_helper("GMT"))) {
      zone0 = String::fromLatin1_helper("BST");
    }
  }
  return zone0.left(3);
}

String Time::getMonthName(int month, bool threeLetter) {
  month = static_cast<int>(FloorMod(month, 12));  // -1 is December
  return String::fromLatin1_helper(threeLetter ? kShortMonthNames[month] : kLongMonthNames[month]);
}

String Time::getWeekdayName(int day, bool threeLetter) {
  day = static_cast<int>(FloorMod(day, 7));  // -1 is Saturday
  return String::fromLatin1_helper(threeLetter ? kShortDayNames[day] : kLongDayNames[day]);
}

// The count is cut to 32 bits and wraps to 0 after about 49.7 days.
uint32_t Time::getMillisecondCounter() {
  struct timespec ts = vk_gettime();
  const uint32_t now = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  const uint32_t last = lastMSCounterValue.load(std::memory_order_relaxed);
  // A reading slightly behind the cached one, as when another thread stored a newer value, is not
  // stored; a large step back is taken as a wrap. With 5000 cached, 4990 is ignored and 3999 is
  // stored.
  if (now >= last || now < last - 1000) lastMSCounterValue.store(now, std::memory_order_relaxed);
  return now;
}

// Avoids a clock read once the cache is filled, so the value is only as fresh as the last
// getMillisecondCounter call in the process.
uint32_t Time::getApproximateMillisecondCounter() {
  if (lastMSCounterValue.load(std::memory_order_relaxed) == 0) getMillisecondCounter();
  return lastMSCounterValue.load(std::memory_order_relaxed);
}

void Time::waitForMillisecondCounter(uint32_t target) {
  for (;;) {
    const uint32_t now = getMillisecondCounter();
    if (now >= target) return;
    const int toWait = static_cast<int>(target - now);
    if (toWait <= 2) {
      for (int i = 0; i < 10; ++i) sched_yield();
    } else {
      // Sleeping half the remaining time, at most 20 ms, leaves room for late wake-ups: 30 ms left
      // sleeps 15, then 7. The last 2 ms are spent yielding.
      SleepMs(toWait / 2 < 20 ? toWait / 2 : 20);
    }
  }
}

long long Time::getHighResolutionTicks() {
  struct timespec ts = vk_gettime();
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

long long Time::secondsToHighResolutionTicks(double s) {
  const double ticks = s * 1000000.0;
  // NaN fails both range comparisons below and would reach the cast, where converting it is
  // undefined.
  if (std::isnan(ticks)) return 0;
  // 2^63 is the first value past the range; -2^63 is its first value.
  constexpr double kEnd = 9223372036854775808.0;
  if (ticks >= kEnd) return LLONG_MAX;
  if (ticks < -kEnd) return LLONG_MIN;
  return static_cast<long long>(ticks);
}

// Milliseconds with a fraction, and without the 32-bit wrap of getMillisecondCounter.
double Time::getMillisecondCounterHiRes() { return static_cast<double>(getHighResolutionTicks()) * 0.001; }

void vk_nanosleep(struct timespec amount) {
  struct timespec remaining;
  while (nanosleep(&amount, &remaining) != 0) {
    // Only an interrupted sleep fills in remaining; on other errors there is nothing to resume.
    if (errno != EINTR) return;
    amount = remaining;
  }
}

void ElapsedTimer::start() {
  startNs_ = MonotonicNs();
  // Any value but kInvalid would do, since isValid needs both fields to differ from it.
  validMark_ = 0;
}

long long ElapsedTimer::restart() {
  // Validity and the old start must be read before start() overwrites them. The one new clock
  // reading both ends the old interval and begins the next.
  const bool wasValid = isValid();
  const long long old = startNs_;
  start();
  return wasValid ? (startNs_ - old) / 1000000 : 0;
}

void ElapsedTimer::invalidate() { startNs_ = validMark_ = kInvalid; }
bool ElapsedTimer::isValid() const { return startNs_ != kInvalid && validMark_ != kInvalid; }
long long ElapsedTimer::elapsed() const { return nsecsElapsed() / 1000000; }
bool ElapsedTimer::hasExpired(long long timeout) const {
  // The unsigned comparison turns a negative timeout into a huge one, so -1 never expires. It is
  // also strict: a timeout of 100 expires once elapsed() reaches 101.
  return static_cast<unsigned long long>(timeout) < static_cast<unsigned long long>(elapsed());
}
// A timer that is not running counts as started now.
long long ElapsedTimer::nsecsElapsed() const { return isValid() ? MonotonicNs() - startNs_ : 0; }
// Does not check validity; an invalid timer gives -9223372036854.
long long ElapsedTimer::msecsSinceReference() const { return startNs_ / 1000000; }
// Positive when the other timer started later.
long long ElapsedTimer::msecsTo(const ElapsedTimer& other) const {
  return StartDifference(startNs_, other.startNs_, 1000000);
}
long long ElapsedTimer::secsTo(const ElapsedTimer& other) const {
  return StartDifference(startNs_, other.startNs_, 1000000000);
}

}  // namespace VKX

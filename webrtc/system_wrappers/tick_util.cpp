/*
 * Supplies time in nanosecond ticks from the monotonic clock or, while the fake clock is on, from
 * a process-wide atomic counter that tests set and advance. Date text is formatted in UTC from
 * Unix milliseconds and ignores the fake clock.
 */
#include "webrtc/system_wrappers/tick_util.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace webrtc {
namespace {

std::atomic<bool> use_fake_clock{false};
std::atomic<int64_t> fake_ticks{0};

}  // namespace

void TickTime::UseFakeClock(int64_t start_millisecond) {
  // Stored before the flag, so a reader that sees the fake clock on also sees its start value.
  fake_ticks.store(MillisecondsToTicks(start_millisecond));
  use_fake_clock.store(true);
}

void TickTime::AdvanceFakeClock(int64_t milliseconds) { fake_ticks.fetch_add(MillisecondsToTicks(milliseconds)); }

void TickTime::UseRealClock() { use_fake_clock.store(false); }

TickTime TickTime::Now() {
  if (use_fake_clock.load()) return TickTime(fake_ticks.load());
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TickTime(static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

int64_t TickTime::MillisecondTimestamp() { return TicksToMilliseconds(Now().Ticks()); }

int64_t TickTime::MicrosecondTimestamp() { return Now().Ticks() / 1000; }

void TickTime::GetDateTimeString(int64_t unix_ms, char* out) {
  // "Week" followed by the day's character, Sunday first.
  static const char kWeekdays[7][3] = {"\xCC\xEC", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD",
                                       "\xCB\xC4", "\xCE\xE5", "\xC1\xF9"};
  // Rounds down before 1970 as well: -1 ms gives -1000 / 1000 = -1, where plain division would
  // give 0.
  const time_t seconds = static_cast<time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  tm t{};
  gmtime_r(&seconds, &t);
  const int weekday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
  char text[96];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d \xD0\xC7\xC6\xDA%s %02d:%02d:%02d", (t.tm_year + 1900) % 10000,
                t.tm_mon + 1, t.tm_mday, kWeekdays[weekday], t.tm_hour, t.tm_min, t.tm_sec);
  // 10 date bytes, a space, 6 weekday bytes, a space and 8 time bytes make 26, so `out` needs room
  // for 27.
  std::memcpy(out, text, 26);
  out[26] = 0;
}

void TickTime::GetDateTimeString(char* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  GetDateTimeString(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, out);
}

}  // namespace webrtc

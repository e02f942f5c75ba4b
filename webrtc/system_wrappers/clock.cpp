/*
 * Supplies real and simulated time. The real clock takes monotonic time from TickTime and wall
 * time from gettimeofday, while the simulated one derives everything from a single microsecond
 * counter. Both form NTP time through UsToNtp and turn it into milliseconds with NtpToMs.
 */
#include "webrtc/system_wrappers/clock.h"

#include <sys/time.h>

#include "webrtc/system_wrappers/tick_util.h"

namespace webrtc {

namespace {

void UsToNtp(int64_t unix_us, uint32_t& seconds, uint32_t& fractions) {
  const int64_t secs = unix_us / 1000000;
  const int64_t rem_us = unix_us % 1000000;
  seconds = static_cast<uint32_t>(secs + kNtpJan1970);
  // Half a second (500000) gives 2147483648; the largest remainder, 999999, still stays below 2^32
  // after rounding.
  fractions = static_cast<uint32_t>(rem_us * kMagicNtpFractionalUnit / 1e6 + 0.5);
}

class RealTimeClock : public Clock {
 public:
  int64_t TimeInMilliseconds() const override { return TickTime::MillisecondTimestamp(); }
  int64_t TimeInMicroseconds() const override { return TickTime::MicrosecondTimestamp(); }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    UsToNtp(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec, seconds, fractions);
  }
  int64_t CurrentNtpInMilliseconds() const override {
    uint32_t s, f;
    CurrentNtp(s, f);
    return NtpToMs(s, f);
  }
  int64_t WallTimeInMilliseconds() const override {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
  }
};

}  // namespace

int64_t Clock::NtpToMs(uint32_t seconds, uint32_t fractions) {
  const double frac_ms = static_cast<double>(fractions) / kMagicNtpFractionalUnit * 1000.0;
  // Rounds to the nearest millisecond; a fraction just below 2^32 becomes 1000 and carries into
  // the next second.
  return 1000 * static_cast<int64_t>(seconds) + static_cast<int64_t>(frac_ms + 0.5);
}

Clock* Clock::GetRealTimeClock() {
  // Initialised once even under concurrent first calls, and still usable while other statics are
  // destroyed at exit.
  static RealTimeClock* clock = new RealTimeClock();
  return clock;
}

void SimulatedClock::CurrentNtp(uint32_t& seconds, uint32_t& fractions) const {
  UsToNtp(time_us_.load(), seconds, fractions);
}

int64_t SimulatedClock::CurrentNtpInMilliseconds() const {
  uint32_t s, f;
  CurrentNtp(s, f);
  return NtpToMs(s, f);
}

}  // namespace webrtc

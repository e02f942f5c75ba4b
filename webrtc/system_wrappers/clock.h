// Time source of the media engine, injected into code that decides by time.
// GetRealTimeClock() is process-wide and thread-safe; SimulatedClock is the
// fake that tests step by hand (thread-safe too).
#ifndef WEBRTC_SYSTEM_WRAPPERS_CLOCK_H_
#define WEBRTC_SYSTEM_WRAPPERS_CLOCK_H_

#include <atomic>

#include "webrtc/typedefs.h"

namespace webrtc {

// Seconds from 1900-01-01 (NTP epoch) to 1970-01-01.
const uint32_t kNtpJan1970 = 2208988800UL;
// 2^32 as a double, the NTP fraction unit.
const double kMagicNtpFractionalUnit = 4.294967296E+9;

class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time.
  virtual int64_t TimeInMilliseconds() const = 0;
  virtual int64_t TimeInMicroseconds() const = 0;
  // Wall time in NTP form: 32-bit seconds from 1900, which wrap on
  // 2036-02-07 (the milliseconds are those of the wrapped seconds).
  virtual void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const = 0;
  virtual int64_t CurrentNtpInMilliseconds() const = 0;
  // Wall time in milliseconds from the Unix epoch, 64-bit: no wrap.
  virtual int64_t WallTimeInMilliseconds() const = 0;

  static int64_t NtpToMs(uint32_t seconds, uint32_t fractions);

  // Process-wide real clock; never deleted.
  static Clock* GetRealTimeClock();
};

class SimulatedClock : public Clock {
 public:
  explicit SimulatedClock(int64_t initial_time_us) : time_us_(initial_time_us) {}

  int64_t TimeInMilliseconds() const override { return (time_us_.load() + 500) / 1000; }
  int64_t TimeInMicroseconds() const override { return time_us_.load(); }
  // The simulated time counts from the Unix epoch; its NTP form wraps as
  // the real one does.
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const override;
  int64_t CurrentNtpInMilliseconds() const override;
  int64_t WallTimeInMilliseconds() const override { return TimeInMilliseconds(); }

  void AdvanceTimeMilliseconds(int64_t ms) { time_us_ += ms * 1000; }
  void AdvanceTimeMicroseconds(int64_t us) { time_us_ += us; }

 private:
  std::atomic<int64_t> time_us_;
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_CLOCK_H_

// Test-only: a session-runtime clock (MsClock) that moves only when told,
// for tests that step the message queue's and the TCP client's time by hand.
// Any thread may read or step it.
#ifndef TESTING_CLOCK_FAKE_MS_CLOCK_H_
#define TESTING_CLOCK_FAKE_MS_CLOCK_H_

#include <atomic>
#include <cstdint>

#include "kzpc/kzpcommon/time_utils.h"

namespace testing_clock {

class FakeMsClock : public MsClock {
 public:
  explicit FakeMsClock(uint32_t start = 1000) : now_(start) {}
  uint32_t Now() override { return now_.load(); }
  void Advance(int ms) { now_ += static_cast<uint32_t>(ms); }
  void Set(uint32_t t) { now_ = t; }

 private:
  std::atomic<uint32_t> now_;
};

}  // namespace testing_clock

#endif  // TESTING_CLOCK_FAKE_MS_CLOCK_H_

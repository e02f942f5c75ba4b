#include "common/clock/monotonic_clock.h"

#include "gtest/gtest.h"

namespace VKX {
namespace {

long long Nanos(const timespec& ts) { return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec; }

TEST(MonotonicTimeTest, NeverGoesBack) {
  timespec previous = vk_gettime();
  for (int i = 0; i < 1000; ++i) {
    timespec now = vk_gettime();
    ASSERT_GE(now.tv_nsec, 0);
    ASSERT_LT(now.tv_nsec, 1000000000);
    ASSERT_TRUE(now.tv_sec > previous.tv_sec || (now.tv_sec == previous.tv_sec && now.tv_nsec >= previous.tv_nsec));
    previous = now;
  }
  EXPECT_EQ(vk_monotonic_time_base().numer, 1u);
  EXPECT_EQ(vk_monotonic_time_base().denom, 1u);
}

// Deadlines handed to calls that take a clock id are computed from
// vk_gettime(): the id must name the clock the readings come from, and the
// millisecond form and VKX::clock_gettime, whatever id it is given, must be
// the same clock.
TEST(MonotonicTimeTest, EveryFormReadsTheOneClock) {
  const clockid_t ids[] = {CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_PROCESS_CPUTIME_ID, static_cast<clockid_t>(-77)};
  for (int i = 0; i < 100; ++i) {
    const timespec before = vk_gettime();
    timespec direct;
    ASSERT_EQ(0, ::clock_gettime(vk_monotonic_clock_id(), &direct));
    const long long ms = vk_monotonic_ms();
    timespec ours[4];
    for (int k = 0; k < 4; ++k) ASSERT_EQ(0, VKX::clock_gettime(ids[k], &ours[k])) << k;
    const timespec after = vk_gettime();
    ASSERT_LE(Nanos(before), Nanos(direct));
    ASSERT_LE(Nanos(direct), Nanos(after));
    ASSERT_LE(Nanos(before) / 1000000, ms);
    ASSERT_LE(ms, Nanos(after) / 1000000);
    for (int k = 0; k < 4; ++k) {
      ASSERT_LE(Nanos(before), Nanos(ours[k])) << k;
      ASSERT_LE(Nanos(ours[k]), Nanos(after)) << k;
      ASSERT_GE(ours[k].tv_nsec, 0);
      ASSERT_LT(ours[k].tv_nsec, 1000000000);
    }
  }
}

}  // namespace
}  // namespace VKX

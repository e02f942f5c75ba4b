/*
 * Checks the time helpers and the recursive mutex. The arithmetic tests use fixed values on both
 * sides of the uint32 wrap, so they do not depend on the moment they run. Texts are checked for
 * shape only, since their digits follow the local zone or the current time. The mutex tests join
 * their second thread before reading what it stored.
 */
#include "kzpc/kzpcommon/time_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kzpc/kzpcommon/os_mutex.h"
#include "testing/clock/fake_ms_clock.h"

namespace {

using testing_clock::FakeMsClock;

// 'd' in the pattern stands for any digit; other characters match themselves.
bool MatchesPattern(const std::string& text, const std::string& pattern) {
  // Equal lengths let the loop index both strings with i.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char can hold.
    if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST(TimeUtilsTest, WrapSafeComparisons) {
  const uint32_t kLate = 0xFFFFFFFBu;  // 2^32 - 5
  // 5 ms up to the wrap and 5 after it make 10.
  EXPECT_EQ(10, TimeDiff(5, kLate));
  EXPECT_EQ(-10, TimeDiff(kLate, 5));
  EXPECT_TRUE(TimeIsLater(kLate, 5));
  EXPECT_FALSE(TimeIsLater(5, kLate));
  EXPECT_FALSE(TimeIsLater(7, 7));
  EXPECT_TRUE(TimeIsLaterOrEqual(7, 7));
  // 2 - 5 wraps to 2^64 - 3, which reads as -3 once signed.
  EXPECT_EQ(-3, TimeDiff_64(2, 5));
}

TEST(TimeUtilsTest, TimeIsBetweenHandlesWrappedRanges) {
  // Both ends count as inside. The rows starting at 0xFFFFFFF0 wrap, with the middle before zero,
  // after it, on the end and one past it.
  struct Case {
    uint32_t earlier, middle, later;
    bool expected;
  } cases[] = {
      {10, 10, 20, true},          {10, 20, 20, true},          {10, 21, 20, false},
      {0xFFFFFFF0u, 5, 10, true},  {0xFFFFFFF0u, 11, 10, false}, {0xFFFFFFF0u, 0xFFFFFFF8u, 10, true},
      {0xFFFFFFF0u, 10, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.earlier << " " << c.middle << " " << c.later);
    EXPECT_EQ(c.expected, TimeIsBetween(c.earlier, c.middle, c.later));
  }
}

TEST(TimeUtilsTest, TimeTextsAndShortBuffers) {
  char buf[32];
  // The filler lets the check of buf[0] below show that refused calls wrote nothing.
  memset(buf, 'x', sizeof(buf));
  EXPECT_STREQ("", time_to_string(0, buf, 19));
  EXPECT_STREQ("", get_cur_time_str(buf, 19));
  EXPECT_STREQ("", time_to_string(0, nullptr, 32));
  EXPECT_EQ('x', buf[0]);

  // 20 is the smallest size accepted.
  EXPECT_TRUE(MatchesPattern(time_to_string(1440633600, buf, 20), "dddd-dd-dd dd:dd:dd"));
  EXPECT_TRUE(MatchesPattern(get_cur_time_str(buf, sizeof(buf)), "dddd-dd-dd dd:dd:dd:ddd"));
}

TEST(TimeUtilsTest, FakeClockSteps) {
  // Two below the wrap: 0xFFFFFFFE + 3 is 1 modulo 2^32.
  FakeMsClock clock(0xFFFFFFFEu);
  clock.Advance(3);
  EXPECT_EQ(1u, clock.Now());
}

TEST(OsMutexTest, RecursiveLockAndOwner) {
  OsMutex m;
  m.lock();
  m.lock();
  EXPECT_TRUE(m.CurrentThreadIsOwner());
  EXPECT_EQ(0, m.unlock());
  // Each lock needs its own unlock; before this second one the other thread's trylock would fail.
  EXPECT_EQ(0, m.unlock());
  // Free for another thread; the owner record survives unlock.
  int other_result = -1;
  std::thread([&] {
    other_result = m.trylock();
    if (other_result == 0) m.unlock();
    m.lock();  // lock() records the owner, trylock() does not
    m.unlock();
  }).join();
  EXPECT_EQ(0, other_result);
  EXPECT_FALSE(m.CurrentThreadIsOwner());  // the other thread locked it last
  // Locking here again moves the owner record back to this thread.
  m.lock();
  m.unlock();
  EXPECT_TRUE(m.CurrentThreadIsOwner());
}

TEST(OsMutexTest, CStyleFunctions) {
  pthread_mutex_t mutex;
  EXPECT_EQ(0, os_mutex_init(&mutex));
  EXPECT_EQ(-1, os_mutex_timedlock(&mutex, 0));  // does not even try
  EXPECT_EQ(0, os_mutex_timedlock(&mutex, 5));
  EXPECT_EQ(0, os_mutex_trylock(&mutex));  // recursive
  EXPECT_EQ(0, os_mutex_unlock(&mutex));
  EXPECT_EQ(0, os_mutex_unlock(&mutex));
  int busy = 0;
  os_mutex_lock(&mutex);
  // The attempt needs another thread: on this one the recursive mutex would simply be taken again.
  std::thread([&] { busy = os_mutex_trylock(&mutex); }).join();
  EXPECT_NE(0, busy);
  os_mutex_unlock(&mutex);
  EXPECT_EQ(0, os_mutex_destroy(&mutex));
}

}  // namespace

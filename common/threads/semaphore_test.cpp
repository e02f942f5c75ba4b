/*
 * Checks counting, blocking and timed takes on the semaphore, then signalling on the waitable
 * event and the set-up of a mutex with priority inheritance. The blocking tests start one thread,
 * change the state from the main thread and join before reading the result. Their sleeps make the
 * intended interleaving likely, but the expected results hold for the others too.
 */
#include "common/threads/semaphore.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <thread>

#include "common/threads/waitable_event.h"

namespace VKX {
namespace {

TEST(SemaphoreTest, CountsUnits) {
  Semaphore s(0);
  EXPECT_FALSE(s.tryAcquire(1));
  EXPECT_FALSE(s.tryAcquire(1, 0));
  s.release(3);
  EXPECT_EQ(s.available(), 3);
  EXPECT_TRUE(s.tryAcquire(2));
  EXPECT_EQ(s.available(), 1);
  // One unit is there and two are wanted, so the call waits out its 10 ms and takes nothing, not
  // even the one.
  EXPECT_FALSE(s.tryAcquire(2, 10));
  EXPECT_EQ(s.available(), 1);
  EXPECT_TRUE(s.tryAcquire(1, -1));
  EXPECT_EQ(s.available(), 0);
}

TEST(SemaphoreTest, AcquireWaitsForEnoughUnits) {
  Semaphore s(1);
  std::atomic<bool> acquired{false};
  std::thread taker([&] {
    s.acquire(2);
    acquired.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One unit cannot cover a request for two, so this holds whether the taker has blocked or not
  // yet started.
  EXPECT_FALSE(acquired.load());
  s.release(1);
  taker.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(s.available(), 0);
}

// A wake-up that brings too few units sends the waiter back to sleep for the
// rest of its time; enough units within it succeed.
TEST(SemaphoreTest, TimedAcquireWaitsOnAfterTooFewUnits) {
  Semaphore s(0);
  bool taken = false;
  std::thread taker([&] { taken = s.tryAcquire(2, 10000); });
  s.release(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.release(1);
  taker.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(s.available(), 0);
}

TEST(WaitableEventTest, AutoAndManualReset) {
  struct Case {
    const char* name;
    bool manualReset;
    bool secondWait;  // result of a second wait(0) after a successful one
  } cases[] = {
      {"auto-reset: the first waiter consumes the event", false, false},
      {"manual-reset: stays signalled until reset", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitableEvent e(c.manualReset, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_EQ(e.wait(0), c.secondWait);
    e.reset();
    EXPECT_FALSE(e.wait(0));
    EXPECT_FALSE(e.wait(10));
    e.signal();
    e.signal();  // already signalled: nothing changes
    EXPECT_TRUE(e.wait(0));
    EXPECT_EQ(e.wait(0), c.secondWait);
  }
}

TEST(WaitableEventTest, WaitWithoutLimitReturnsWhenSignalled) {
  WaitableEvent e(false, false);
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    if (e.wait(-1)) woken.fetch_add(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  e.signal();
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(e.wait(0));  // consumed
}

// Has the shape of pthread_mutexattr_setprotocol and refuses every request, so the fallback is
// tested even on systems that would grant it.
int RefuseProtocol(pthread_mutexattr_t*, int) { return ENOTSUP; }

TEST(WaitableEventTest, RefusedPriorityInheritanceFallsBackToPlainMutex) {
  pthread_mutex_t m;
  // False tells that inheritance was not granted; the mutex must be initialised all the same, as
  // the next three calls check.
  EXPECT_FALSE(vk_init_priority_inheritance_mutex(&m, &RefuseProtocol));
  EXPECT_EQ(pthread_mutex_lock(&m), 0);
  EXPECT_EQ(pthread_mutex_unlock(&m), 0);
  EXPECT_EQ(pthread_mutex_destroy(&m), 0);

  // Whatever the system grants, the event's lock works.
  WaitableEvent e(true, false);
  e.signal();
  EXPECT_TRUE(e.wait(0));
}

}  // namespace
}  // namespace VKX

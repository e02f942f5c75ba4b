#include "common/threads/wait_condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/threads/mutex.h"
#include "common/threads/read_write_lock.h"
#include "common/threads/waitable_event.h"
#include "testing/vkx/report_collector.h"

namespace VKX {
namespace {

// Waiters count themselves in under the mutex before waiting; seeing the
// count under the mutex means they are all asleep in wait().
class Waiters {
 public:
  explicit Waiters(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        mutex_.lock();
        ++inside_;
        if (cond_.wait(&mutex_)) ++woken_;
        mutex_.unlock();
      });
    }
    for (;;) {
      mutex_.lock();
      const bool all = inside_ == n;
      mutex_.unlock();
      if (all) break;
      std::this_thread::yield();
    }
  }
  ~Waiters() {
    for (std::thread& t : threads_) t.join();
  }
  // Under the mutex, like a producer that changes shared state.
  void wake(bool all) {
    mutex_.lock();
    if (all) {
      cond_.wakeAll();
    } else {
      cond_.wakeOne();
    }
    mutex_.unlock();
  }
  void joinAll() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  int woken() {
    mutex_.lock();
    const int n = woken_;
    mutex_.unlock();
    return n;
  }

  Mutex mutex_;
  WaitCondition cond_;

 private:
  std::vector<std::thread> threads_;
  int inside_ = 0;
  int woken_ = 0;
};

TEST(WaitConditionTest, WakeOneAndWakeAllWakeEveryWaiterTheyGrant) {
  {
    Waiters w(2);
    w.wake(false);
    w.wake(false);
    w.joinAll();
    EXPECT_EQ(w.woken(), 2);
  }
  {
    Waiters w(3);
    w.wake(true);
    w.joinAll();
    EXPECT_EQ(w.woken(), 3);
  }
}

TEST(WaitConditionTest, WakeOneWithoutWaiterGrantsNothing) {
  Mutex mutex;
  WaitCondition cond;
  cond.wakeOne();
  cond.wakeAll();
  mutex.lock();
  EXPECT_FALSE(cond.wait(&mutex, 20));
  // A timeout of 0, and one of 2^31 and above, expire at once.
  EXPECT_FALSE(cond.wait(&mutex, 0));
  EXPECT_FALSE(cond.wait(&mutex, 0x80000000UL));
  // The mutex is held again after each wait.
  std::thread other([&] { EXPECT_FALSE(mutex.tryLock(0)); });
  other.join();
  mutex.unlock();
}

TEST(WaitConditionTest, RefusesRecursiveMutexAndNestedWriteLocks) {
  ReportCollector log;
  WaitCondition cond;
  EXPECT_FALSE(cond.wait(static_cast<Mutex*>(nullptr), 0));
  Mutex recursive(Mutex::Reentrant);
  recursive.lock();
  EXPECT_FALSE(cond.wait(&recursive, ULONG_MAX));
  recursive.unlock();

  ReadWriteLock lock(ReadWriteLock::Reentrant);
  EXPECT_FALSE(cond.wait(&lock, ULONG_MAX));  // not held
  lock.lockForWrite();
  lock.lockForWrite();
  EXPECT_FALSE(cond.wait(&lock, ULONG_MAX));
  lock.unlock();
  lock.unlock();

  const std::vector<std::string> expected = {
      "WaitCondition: cannot wait on recursive mutexes",
      "WaitCondition: cannot wait on ReadWriteLocks with recursive lockForWrite()",
  };
  EXPECT_EQ(log.texts(), expected);
}

// A wait on a lock read-held by two threads gives up one read level and takes
// a read lock again when woken.
TEST(WaitConditionTest, WaitOnReadLockReleasesOneLevel) {
  ReadWriteLock lock;
  WaitCondition cond;
  WaitableEvent otherHolds(true, false);
  WaitableEvent release(true, false);
  lock.lockForRead();
  std::thread other([&] {
    lock.lockForRead();
    otherHolds.signal();
    release.wait();
    lock.unlock();
  });
  otherHolds.wait();
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  std::thread waker([&] {
    while (!waiting.load()) std::this_thread::yield();
    // The waiter gave up its level; the other reader still holds one.
    bool writeTaken = lock.tryLockForWrite();
    EXPECT_FALSE(writeTaken);
    if (writeTaken) lock.unlock();
    release.signal();
    // Both levels gone: a writer gets in, then wakes the waiter.
    lock.lockForWrite();
    lock.unlock();
    while (!done.load()) {
      cond.wakeAll();
      std::this_thread::yield();
    }
  });
  waiting.store(true);
  bool woken = false;
  while (!woken) woken = cond.wait(&lock, 50);
  done.store(true);
  // Read-held again: a writer is refused.
  std::thread probe([&] {
    bool writeTaken = lock.tryLockForWrite();
    EXPECT_FALSE(writeTaken);
    if (writeTaken) lock.unlock();
  });
  probe.join();
  lock.unlock();
  waker.join();
  other.join();
}

TEST(WaitConditionTest, AbsoluteTimeIsNormalised) {
  struct timespec ts;
  const int cases[] = {0, 999, 1000, 1500, -1, -1500};
  for (int ms : cases) {
    SCOPED_TRACE(ms);
    vk_abstime_for_timeout(&ts, ms);
    EXPECT_GE(ts.tv_nsec, 0);
    EXPECT_LT(ts.tv_nsec, 1000000000L);
  }
}

}  // namespace
}  // namespace VKX

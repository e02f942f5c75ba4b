#include "common/threads/mutex.h"

#include <atomic>
#include <thread>
#include <vector>

#include "common/threads/mutex_p.h"
#include "gtest/gtest.h"

namespace VKX {
namespace {

MutexPrivate* attached(const Mutex& m) {
  uintptr_t word = m.lockWord();
  return word > 3 ? reinterpret_cast<MutexPrivate*>(word) : nullptr;
}

// Spins until `m` has a wait structure with `n` waiters.
void waitForWaiters(const Mutex& m, int n) {
  for (;;) {
    MutexPrivate* d = attached(m);
    if (d != nullptr && d->waiters.load() == n) return;
    std::this_thread::yield();
  }
}

TEST(MutexTest, UncontendedWord) {
  Mutex m;
  EXPECT_EQ(m.lockWord(), 0u);
  m.lock();
  EXPECT_EQ(m.lockWord(), 1u);
  EXPECT_FALSE(m.isRecursive());
  std::thread other([&] { EXPECT_FALSE(m.tryLock(0)); });
  other.join();
  EXPECT_EQ(m.lockWord(), 1u);  // no structure attached for a zero timeout
  m.unlock();
  EXPECT_EQ(m.lockWord(), 0u);
  EXPECT_TRUE(m.tryLock());
  m.unlock();
}

TEST(MutexTest, RecursiveNeedsMatchingUnlocks) {
  Mutex m(Mutex::Reentrant);
  EXPECT_TRUE(m.isRecursive());
  m.lock();
  m.lock();
  EXPECT_TRUE(m.tryLock(0));
  auto tryFromOtherThread = [&](int timeout) {
    bool locked = false;
    std::thread other([&] {
      locked = m.tryLock(timeout);
      if (locked) m.unlock();
    });
    other.join();
    return locked;
  };
  EXPECT_FALSE(tryFromOtherThread(10));
  m.unlock();
  m.unlock();
  EXPECT_FALSE(tryFromOtherThread(0));
  m.unlock();
  EXPECT_TRUE(tryFromOtherThread(10));
}

TEST(MutexTest, WaitersReleasedOnePerUnlock) {
  Mutex m;
  m.lock();
  std::atomic<int> acquired{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      m.lock();
      acquired.fetch_add(1);
      while (!release) std::this_thread::yield();
      m.unlock();
    });
  }
  waitForWaiters(m, 2);
  m.unlock();  // hands the lock to exactly one waiter
  while (acquired.load() == 0) std::this_thread::yield();
  EXPECT_NE(attached(m), nullptr);
  EXPECT_EQ(acquired.load(), 1);
  release = true;
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(acquired.load(), 2);
  EXPECT_EQ(m.lockWord(), 0u);
}

// The state left when a waiter's timed wait expires just as the holder hands
// the lock over: structure attached, one pending wake-up, flag set.
class HandoffRaceTest : public testing::Test {
 protected:
  void SetUp() override {
    m_.lock();
    std::thread late([&] { EXPECT_FALSE(m_.tryLock(20)); });  // attaches, times out
    late.join();
    d_ = attached(m_);
    ASSERT_NE(d_, nullptr);
    ASSERT_EQ(d_->unlockedWhileWaiting.load(), 1);
    d_->waiters.fetch_add(1);  // the unlock still counts the late waiter
    m_.unlock();               // so it signals instead of clearing the word
    d_->waiters.fetch_sub(1);  // the late waiter's own decrement
    ASSERT_EQ(attached(m_), d_);
    ASSERT_EQ(d_->refCount.load(), 1);  // held by the flag alone
  }

  Mutex m_;
  MutexPrivate* d_ = nullptr;
};

TEST_F(HandoffRaceTest, NextTryLockTakesThePendingWakeUp) {
  EXPECT_TRUE(m_.tryLock(0));
  EXPECT_EQ(d_->unlockedWhileWaiting.load(), 0);
  m_.unlock();
  EXPECT_EQ(m_.lockWord(), 0u);
  EXPECT_EQ(d_->refCount.load(), 0);  // back on the free list
}

TEST_F(HandoffRaceTest, DestroyingSucceedsQuietly) {
  testing::internal::CaptureStderr();
  m_.~Mutex();
  new (&m_) Mutex();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MutexTest, DestroyingLockedMutexWarns) {
  for (Mutex::RecursionMode mode : {Mutex::NonReentrant, Mutex::Reentrant}) {
    SCOPED_TRACE(mode);
    alignas(Mutex) unsigned char storage[sizeof(Mutex)];
    Mutex* m = new (storage) Mutex(mode);
    m->lock();
    testing::internal::CaptureStderr();
    m->~Mutex();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Mutex: destroying locked mutex"), std::string::npos);
  }
}

TEST(MutexFreeListTest, SeventeenthStructureCreatesSecondBlock) {
  std::vector<MutexPrivate*> taken;
  for (int i = 0; i < 16; ++i) taken.push_back(MutexPrivate::allocate());
  EXPECT_EQ(privt::mutexFreeListBlocksForTesting(), 1);
  taken.push_back(MutexPrivate::allocate());
  EXPECT_EQ(privt::mutexFreeListBlocksForTesting(), 2);
  for (MutexPrivate* d : taken) {
    EXPECT_EQ(d->refCount.load(), 1);
    d->deref();
  }
  MutexPrivate* again = MutexPrivate::allocate();  // last released, first reused
  EXPECT_EQ(again, taken.back());
  again->deref();
}

// Many threads with plain, recursive and timed locking: the counter must not
// lose an update and every structure must find its way back.
TEST(MutexStressTest, CountersStayExact) {
  Mutex plain;
  Mutex recursive(Mutex::Reentrant);
  long plainCount = 0;
  long recursiveCount = 0;
  std::atomic<long> timedCount{0};
  long timedGuarded = 0;
  constexpr int kThreads = 8;
  constexpr int kIterations = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        plain.lock();
        ++plainCount;
        plain.unlock();

        recursive.lock();
        recursive.lock();
        ++recursiveCount;
        recursive.unlock();
        recursive.unlock();

        if (plain.tryLock((i + t) % 3 == 0 ? 0 : 1)) {
          ++timedGuarded;
          timedCount.fetch_add(1);
          plain.unlock();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(plainCount, long{kThreads} * kIterations);
  EXPECT_EQ(recursiveCount, long{kThreads} * kIterations);
  EXPECT_EQ(timedGuarded, timedCount.load());
  EXPECT_TRUE(plain.tryLock(0));  // also takes a wake-up left by a late waiter
  plain.unlock();
  EXPECT_EQ(plain.lockWord(), 0u);
}

}  // namespace
}  // namespace VKX

#include "common/threads/read_write_lock.h"

#include <gtest/gtest.h>

#include <chrono>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/threads/waitable_event.h"

namespace VKX {
namespace {

// Whether another thread could take the lock for writing right now.
bool WriterCouldEnter(ReadWriteLock* lock) {
  bool taken = false;
  std::thread probe([&] {
    taken = lock->tryLockForWrite();
    if (taken) lock->unlock();
  });
  probe.join();
  return taken;
}

// Returns once a writer is queued: while the lock is read-held, a new
// reader's timed try fails only then (asked on a thread of its own, so that
// it is never a re-entry). False when `gaveUp` is set first (a timed writer
// that left before it was seen).
bool AwaitQueuedWriter(ReadWriteLock* lock, const std::atomic<bool>* gaveUp = nullptr) {
  bool seen = false;
  std::thread probe([&] {
    while (gaveUp == nullptr || !gaveUp->load()) {
      if (!lock->tryLockForRead(0)) {
        seen = true;
        return;
      }
      lock->unlock();
      std::this_thread::yield();
    }
  });
  probe.join();
  return seen;
}

TEST(ReadWriteLockTest, WaitingWriterHoldsBackNewReaders) {
  ReadWriteLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> guard(orderMutex);
    order.push_back(what);
  };

  lock.lockForRead();
  std::thread writer([&] {
    lock.lockForWrite();
    note("writer");
    lock.unlock();
  });
  AwaitQueuedWriter(&lock);

  // The untimed try ignores the waiting writer; the timed one does not.
  ASSERT_TRUE(lock.tryLockForRead());
  lock.unlock();
  EXPECT_FALSE(lock.tryLockForRead(0));
  EXPECT_FALSE(lock.tryLockForRead(10));

  std::thread reader([&] {
    lock.lockForRead();
    note("reader");
    lock.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // lets the reader queue up (the order holds either way)
  lock.unlock();
  writer.join();
  reader.join();
  const std::vector<std::string> expected = {"writer", "reader"};
  EXPECT_EQ(order, expected);
}

// A writer that gives up must not leave the readers it held back asleep
// while the lock is only read-held.
TEST(ReadWriteLockTest, WriterTimeoutWakesQueuedReaders) {
  for (auto mode : {ReadWriteLock::NonReentrant, ReadWriteLock::Reentrant}) {
    SCOPED_TRACE(mode);
    ReadWriteLock lock(mode);
    WaitableEvent readerIn(true, false);
    lock.lockForRead();
    bool writerTook = true;
    std::atomic<bool> writerLeft{false};
    std::thread writer([&] {
      writerTook = lock.tryLockForWrite(1000);
      if (writerTook) lock.unlock();
      writerLeft.store(true);
    });
    const bool queued = AwaitQueuedWriter(&lock, &writerLeft);
    std::thread reader([&] {
      lock.lockForRead();
      readerIn.signal();
      lock.unlock();
    });
    writer.join();
    EXPECT_FALSE(writerTook);
    // Still read-held by this thread: the reader gets in beside it. (A
    // writer that left before it was seen queued tests nothing here.)
    if (queued) {
      EXPECT_TRUE(readerIn.wait(10000));
    }
    lock.unlock();
    reader.join();
    EXPECT_TRUE(WriterCouldEnter(&lock));
  }
}

TEST(ReadWriteLockTest, TimedWriteGivesUpAndLockStaysUsable) {
  ReadWriteLock lock;
  lock.lockForRead();
  std::thread other([&] {
    EXPECT_FALSE(lock.tryLockForWrite());
    EXPECT_FALSE(lock.tryLockForWrite(0));
    EXPECT_FALSE(lock.tryLockForWrite(20));
  });
  other.join();
  lock.unlock();
  EXPECT_TRUE(WriterCouldEnter(&lock));
  // unlock() on a free lock changes nothing.
  lock.unlock();
  ASSERT_TRUE(lock.tryLockForWrite());
  EXPECT_FALSE(lock.tryLockForRead());
  lock.unlock();
  EXPECT_TRUE(WriterCouldEnter(&lock));
}

TEST(ReadWriteLockTest, ReentrantModeCountsPerThread) {
  ReadWriteLock lock(ReadWriteLock::Reentrant);
  lock.lockForRead();
  lock.lockForRead();
  ASSERT_TRUE(lock.tryLockForRead());  // a re-entry
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(WriterCouldEnter(&lock));
  lock.unlock();
  EXPECT_TRUE(WriterCouldEnter(&lock));

  lock.lockForWrite();
  ASSERT_TRUE(lock.tryLockForWrite());
  lock.lockForWrite();
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(WriterCouldEnter(&lock));
  lock.unlock();
  EXPECT_TRUE(WriterCouldEnter(&lock));
}

TEST(ReadWriteLockTest, ManyReadersShareTheLock) {
  ReadWriteLock lock;
  constexpr int kReaders = 4;
  WaitableEvent allIn(true, false);
  std::mutex m;
  int inside = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      lock.lockForRead();
      {
        std::lock_guard<std::mutex> guard(m);
        if (++inside == kReaders) allIn.signal();
      }
      // Each holds its read lock until all are inside at once.
      allIn.wait();
      lock.unlock();
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(inside, kReaders);
}

// Readers and writers of every form at once: readers never see a half-done
// write, writers are alone, no update is lost.
TEST(ReadWriteLockTest, MixedLoadKeepsWritesWhole) {
  for (auto mode : {ReadWriteLock::NonReentrant, ReadWriteLock::Reentrant}) {
    SCOPED_TRACE(mode);
    ReadWriteLock lock(mode);
    long a = 0;
    long b = 0;
    std::atomic<int> torn{0};
    std::atomic<long> writes{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
      threads.emplace_back([&, r] {
        for (int i = 0; i < 3000; ++i) {
          bool held = true;
          if (r == 0) {
            held = lock.tryLockForRead();
          } else if (r == 1) {
            held = lock.tryLockForRead(1);
          } else {
            lock.lockForRead();
          }
          if (!held) continue;
          if (a != b) torn.fetch_add(1);
          lock.unlock();
        }
      });
    }
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < 1000; ++i) {
          bool held = true;
          if (w == 0) {
            lock.lockForWrite();
          } else {
            held = i % 2 == 0 ? lock.tryLockForWrite() : lock.tryLockForWrite(1);
          }
          if (!held) continue;
          ++a;
          ++b;
          writes.fetch_add(1);
          lock.unlock();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, writes.load());
    EXPECT_EQ(b, writes.load());
    EXPECT_TRUE(WriterCouldEnter(&lock));
  }
}

}  // namespace
}  // namespace VKX

#include "common/threads/read_write_lock.h"

#include "common/clock/monotonic_clock.h"
#include "common/threads/read_write_lock_p.h"
#include "common/threads/thread_data.h"
#include "common/threads/wait_condition.h"

namespace VKX {

namespace {

// One deadline for a whole timed call: each wait gets what is left of it.
class Deadline {
 public:
  explicit Deadline(int timeout) : timeout_(timeout), start_(timeout > 0 ? vk_monotonic_ms() : 0) {}
  unsigned long remaining() const {
    if (timeout_ < 0) return ULONG_MAX;
    const long long left = timeout_ - (timeout_ > 0 ? vk_monotonic_ms() - start_ : 0);
    return left > 0 ? static_cast<unsigned long>(left) : 0;
  }

 private:
  int timeout_;
  long long start_;
};

// Reentrant mode: everything under the mutex, which the caller holds.
bool RecursiveLockForRead(ReadWriteLockPrivate* d, int timeout) {
  void* self = ThreadData::currentThreadId();
  auto it = d->readerCounts.find(self);
  if (it != d->readerCounts.end()) {
    ++it->second;
    ++d->holdCount;
    return true;
  }
  const Deadline deadline(timeout);
  while (d->holdCount < 0 || d->queuedWriters > 0) {
    ++d->queuedReaders;
    const bool woken = d->readersCond.wait(&d->mutex, deadline.remaining());
    --d->queuedReaders;
    if (!woken) return false;
  }
  d->readerCounts[self] = 1;
  ++d->holdCount;
  return true;
}

bool RecursiveLockForWrite(ReadWriteLockPrivate* d, int timeout) {
  void* self = ThreadData::currentThreadId();
  if (d->writerThread == self) {
    --d->holdCount;
    return true;
  }
  const Deadline deadline(timeout);
  while (d->holdCount != 0) {
    ++d->queuedWriters;
    const bool woken = d->writersCond.wait(&d->mutex, deadline.remaining());
    --d->queuedWriters;
    if (!woken) {
      // Readers that queued behind this writer would otherwise sleep until
      // the current readers leave.
      if (d->queuedWriters == 0 && d->holdCount >= 0 && d->queuedReaders > 0) d->readersCond.wakeAll();
      return false;
    }
  }
  d->writerThread = self;
  --d->holdCount;
  return true;
}

// NonReentrant mode. Readers enter without the mutex while kSlow is clear.
bool TryFastRead(ReadWriteLockPrivate* d) {
  uint32_t v = d->readers.load(std::memory_order_relaxed);
  while (!(v & ReadWriteLockPrivate::kSlow)) {
    if (d->readers.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

// No writer holds or waits any more: readers may enter freely again.
void OpenFastPath(ReadWriteLockPrivate* d) {
  d->readers.fetch_and(~ReadWriteLockPrivate::kSlow, std::memory_order_release);
  if (d->queuedReaders > 0) d->readersCond.wakeAll();
}

bool LockForRead(ReadWriteLockPrivate* d, int timeout) {
  if (TryFastRead(d)) return true;
  d->mutex.lock();
  const Deadline deadline(timeout);
  while (d->holdCount < 0 || d->queuedWriters > 0) {
    ++d->queuedReaders;
    const bool woken = d->readersCond.wait(&d->mutex, deadline.remaining());
    --d->queuedReaders;
    if (!woken) {
      d->mutex.unlock();
      return false;
    }
  }
  d->readers.fetch_add(1, std::memory_order_acquire);
  d->mutex.unlock();
  return true;
}

bool LockForWrite(ReadWriteLockPrivate* d, int timeout) {
  d->mutex.lock();
  const Deadline deadline(timeout);
  // Closes the fast path; readers now queue behind this writer.
  d->readers.fetch_or(ReadWriteLockPrivate::kSlow, std::memory_order_acq_rel);
  while (d->holdCount < 0 || (d->readers.load(std::memory_order_acquire) & ~ReadWriteLockPrivate::kSlow) != 0) {
    ++d->queuedWriters;
    const bool woken = d->writersCond.wait(&d->mutex, deadline.remaining());
    --d->queuedWriters;
    if (!woken) {
      // Readers that queued behind this writer would otherwise sleep until
      // the current readers leave.
      if (d->queuedWriters == 0 && d->holdCount == 0) OpenFastPath(d);
      d->mutex.unlock();
      return false;
    }
  }
  d->holdCount = -1;
  d->mutex.unlock();
  return true;
}

void Unlock(ReadWriteLockPrivate* d) {
  constexpr uint32_t kSlow = ReadWriteLockPrivate::kSlow;
  // Readers are counted only while no writer holds the lock.
  if ((d->readers.load(std::memory_order_relaxed) & ~kSlow) != 0) {
    const uint32_t old = d->readers.fetch_sub(1, std::memory_order_release);
    if ((old & kSlow) && (old & ~kSlow) == 1) {
      // The last reader out lets a waiting writer in.
      d->mutex.lock();
      if (d->queuedWriters > 0 && d->holdCount == 0) d->writersCond.wakeOne();
      d->mutex.unlock();
    }
    return;
  }
  d->mutex.lock();
  if (d->holdCount < 0) {
    d->holdCount = 0;
    if (d->queuedWriters > 0) {
      d->writersCond.wakeOne();
    } else {
      OpenFastPath(d);
    }
  }
  d->mutex.unlock();
}

}  // namespace

int ReadWriteLockPrivate::holdCountForWait() {
  mutex.lock();
  int n = holdCount;
  if (!recursive && n == 0) n = static_cast<int>(readers.load(std::memory_order_relaxed) & ~kSlow);
  mutex.unlock();
  return n;
}

ReadWriteLock::ReadWriteLock(RecursionMode mode) : d(new ReadWriteLockPrivate(mode == Reentrant)) {}

ReadWriteLock::~ReadWriteLock() { delete d; }

// Without a timeout the wait only ends with the lock.
void ReadWriteLock::lockForRead() { (void)tryLockForRead(-1); }

bool ReadWriteLock::tryLockForRead() {
  if (!d->recursive) {
    if (TryFastRead(d)) return true;
    // Waiting writers do not stop this form; a holding one does.
    d->mutex.lock();
    const bool taken = d->holdCount == 0;
    if (taken) d->readers.fetch_add(1, std::memory_order_acquire);
    d->mutex.unlock();
    return taken;
  }
  d->mutex.lock();
  bool taken = true;
  if (d->readerCounts.count(ThreadData::currentThreadId()) != 0) {
    taken = RecursiveLockForRead(d, -1);  // a re-entry never waits
  } else if (d->holdCount < 0) {
    taken = false;
  } else {
    d->readerCounts[ThreadData::currentThreadId()] = 1;
    ++d->holdCount;
  }
  d->mutex.unlock();
  return taken;
}

bool ReadWriteLock::tryLockForRead(int timeout) {
  if (!d->recursive) return LockForRead(d, timeout);
  d->mutex.lock();
  const bool taken = RecursiveLockForRead(d, timeout);
  d->mutex.unlock();
  return taken;
}

void ReadWriteLock::lockForWrite() { (void)tryLockForWrite(-1); }

bool ReadWriteLock::tryLockForWrite() {
  d->mutex.lock();
  bool taken = false;
  if (!d->recursive) {
    if (d->holdCount == 0) {
      const uint32_t old = d->readers.fetch_or(ReadWriteLockPrivate::kSlow, std::memory_order_acq_rel);
      taken = (old & ~ReadWriteLockPrivate::kSlow) == 0;
      if (taken) {
        d->holdCount = -1;
      } else if (!(old & ReadWriteLockPrivate::kSlow)) {
        OpenFastPath(d);  // no writer was waiting: undo
      }
    }
  } else if (d->writerThread == ThreadData::currentThreadId()) {
    --d->holdCount;
    taken = true;
  } else if (d->holdCount == 0) {
    d->writerThread = ThreadData::currentThreadId();
    --d->holdCount;
    taken = true;
  }
  d->mutex.unlock();
  return taken;
}

bool ReadWriteLock::tryLockForWrite(int timeout) {
  if (!d->recursive) return LockForWrite(d, timeout);
  d->mutex.lock();
  const bool taken = RecursiveLockForWrite(d, timeout);
  d->mutex.unlock();
  return taken;
}

void ReadWriteLock::unlock() {
  if (!d->recursive) {
    Unlock(d);
    return;
  }
  d->mutex.lock();
  bool freed = false;
  if (d->holdCount > 0) {
    auto it = d->readerCounts.find(ThreadData::currentThreadId());
    if (it != d->readerCounts.end() && --it->second <= 0) d->readerCounts.erase(it);
    freed = --d->holdCount == 0;
  } else if (d->holdCount < 0) {
    freed = ++d->holdCount == 0;
    if (freed) d->writerThread = nullptr;
  }
  if (freed) {
    if (d->queuedWriters > 0) {
      d->writersCond.wakeOne();
    } else if (d->queuedReaders > 0) {
      d->readersCond.wakeAll();
    }
  }
  d->mutex.unlock();
}

}  // namespace VKX

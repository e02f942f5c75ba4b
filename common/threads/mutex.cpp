#include "common/threads/mutex.h"

#include <pthread.h>

#include <new>

#include "common/global/vk_assert.h"
#include "common/report/report.h"
#include "common/threads/global_static.h"
#include "common/threads/mutex_p.h"
#include "common/threads/thread_data.h"

namespace VKX {
namespace {

// Polls before sleeping: about the cost of one sleep and wake-up (a few
// microseconds), so a spin never costs more than the wait it may save.
constexpr int kSpinCount = 300;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Lock-free free list of wait structures. The head packs the first free
// index (bits 0-23) with a serial number (bits 24-30) that every release
// advances, so that a stale compare-and-swap fails.
class MutexFreeList {
 public:
  struct Entry {
    MutexPrivate value;
    // Read by next() while a release may be writing it; a stale value only
    // makes the head's compare-and-swap fail, so relaxed atomics suffice.
    std::atomic<int32_t> next;
  };

  MutexFreeList() = default;
  // Never destroyed (see freelist below).
  ~MutexFreeList() = delete;

  MutexPrivate& at(int index) {
    int offset = index;
    int b = blockOf(&offset);
    return blocks_[b].load(std::memory_order_acquire)[offset].value;
  }

  int next() {
    uint32_t head = head_.load();
    for (;;) {
      int index = static_cast<int>(head & kIndexMask);
      VK_ASSERT_X(index < privt::kFreeListCapacity, "Mutex", "too many mutexes contended at once");
      int offset = index;
      int b = blockOf(&offset);
      Entry* entries = blocks_[b].load(std::memory_order_acquire);
      if (entries == nullptr) entries = createBlock(b);
      uint32_t newHead =
          static_cast<uint32_t>(entries[offset].next.load(std::memory_order_relaxed)) | (head & ~kIndexMask);
      if (head_.compare_exchange_weak(head, newHead)) return index;
    }
  }

  void release(int index) {
    int offset = index;
    int b = blockOf(&offset);
    Entry& entry = blocks_[b].load(std::memory_order_acquire)[offset];
    uint32_t head = head_.load();
    uint32_t newHead;
    do {
      entry.next.store(static_cast<int32_t>(head & kIndexMask), std::memory_order_relaxed);
      newHead = (static_cast<uint32_t>(index) & kIndexMask) | ((head + 0x1000000u) & 0x7F000000u);
    } while (!head_.compare_exchange_weak(head, newHead));
  }

  int blockCount() const {
    int n = 0;
    for (const auto& block : blocks_) n += block.load() != nullptr;
    return n;
  }

 private:
  static constexpr uint32_t kIndexMask = 0xFFFFFF;

  static int blockOf(int* offset) {
    for (int b = 0; b < 4; ++b) {
      if (*offset < privt::kFreeListBlockSizes[b]) return b;
      *offset -= privt::kFreeListBlockSizes[b];
    }
    return 3;  // unreachable below the capacity
  }

  Entry* createBlock(int b) {
    const int size = privt::kFreeListBlockSizes[b];
    int first = 0;
    for (int i = 0; i < b; ++i) first += privt::kFreeListBlockSizes[i];
    Entry* entries = static_cast<Entry*>(::operator new(sizeof(Entry) * static_cast<size_t>(size), std::nothrow));
    VK_CHECK_PTR(entries);
    for (int i = 0; i < size; ++i) {
      new (&entries[i].value) MutexPrivate();
      int error = privt::vk_semaphore_create(&entries[i].value.semaphore);
      if (error != 0) {
        VKX_REPORT(nullptr).warning("Mutex: failed to create semaphore, error %d", error);
      } else {
        entries[i].value.semaphoreUsable = true;
      }
      new (&entries[i].next) std::atomic<int32_t>(first + i + 1);  // blocks chain in order
    }
    Entry* expected = nullptr;
    if (!blocks_[b].compare_exchange_strong(expected, entries)) {
      destroyBlock(entries, b);  // another thread won the race
      return expected;
    }
    return entries;
  }

  static void destroyBlock(Entry* entries, int b) {
    for (int i = 0; i < privt::kFreeListBlockSizes[b]; ++i) {
      MutexPrivate& d = entries[i].value;
      if (d.semaphoreUsable) {
        int error = privt::vk_semaphore_destroy(&d.semaphore);
        if (error != 0) VKX_REPORT(nullptr).warning("Mutex: failed to destroy semaphore, error %d", error);
      }
      d.~MutexPrivate();
    }
    ::operator delete(entries);
  }

  std::atomic<Entry*> blocks_[4] = {};
  std::atomic<uint32_t> head_{0};
};

// Never destroyed: threads go on locking while the process exits (any
// thread may log then, and a singleton's clean-up may wait for workers that
// lock and unlock on their way out), and a mutex that outlives the exit
// clean-up may hold a wait structure in its word.
VK_GLOBAL_STATIC_NEVER_DESTROYED(MutexFreeList, freelist)

MutexFreeList& freeList() {
  MutexFreeList* list = freelist();
  VK_ASSERT_X(list != nullptr, "Mutex", "no free list of wait structures");
  return *list;
}

// The list itself (none of its blocks) is made while the program starts,
// before any thread may contend.
struct MutexFreeListAtStartUp {
  MutexFreeListAtStartUp() { (void)freelist(); }
};
MutexFreeListAtStartUp freeListAtStartUp __attribute__((init_priority(101)));

// Destruction rules shared by a mutex and the inner lock of a recursive one.
void checkDestroyed(BasicMutex* mutex, uintptr_t word) {
  if (word == 0) return;
  if (word > 3) {
    MutexPrivate* d = reinterpret_cast<MutexPrivate*>(word);
    if (d->unlockedWhileWaiting.load() && mutex->tryLock(0)) {
      mutex->unlock();
      return;
    }
  }
  VKX_REPORT(nullptr).warning("Mutex: destroying locked mutex");
}

}  // namespace

namespace privt {
int mutexFreeListBlocksForTesting() { return freeList().blockCount(); }
}  // namespace privt

MutexPrivate* MutexPrivate::allocate() {
  MutexFreeList& list = freeList();
  int index = list.next();
  MutexPrivate* d = &list.at(index);
  d->id = index;
  d->refCount.store(1);
  return d;
}

void MutexPrivate::release() { freeList().release(id); }

bool MutexPrivate::ref() {
  int32_t count = refCount.load();
  do {
    if (count == 0) return false;  // back on the free list
  } while (!refCount.compare_exchange_weak(count, count + 1));
  return true;
}

void MutexPrivate::deref() {
  if (refCount.fetch_sub(1) == 1) release();
}

bool MutexPrivate::wait(int timeout) {
  // A handed-over lock usually arrives within the holder's short critical
  // section: poll briefly before sleeping so the hand-over needs no wake-up.
  for (int i = 0; i < kSpinCount; ++i) {
    if (privt::vk_semaphore_trywait(&semaphore) == 0) return true;
    cpuRelax();
  }
  if (timeout < 0) {
    for (;;) {
      int result = privt::vk_semaphore_wait(&semaphore);
      if (result == 0) return true;
      if (result != privt::kSemaphoreInterrupted) return false;
    }
  }
  // One wait; an interrupted timed wait counts as expired.
  return privt::vk_semaphore_timedwait(&semaphore, timeout / 1000, static_cast<int64_t>(timeout % 1000) * 1000000) == 0;
}

void MutexPrivate::wakeUp() { privt::vk_semaphore_signal(&semaphore); }

void MutexPrivate::derefWaiters(int32_t n) {
  int32_t old = waiters.load();
  int32_t next;
  do {
    next = old;
    if (next < 0) next += kHandoffMark;
    next -= n;
  } while (!waiters.compare_exchange_weak(old, next));
}

bool BasicMutex::isRecursive() const {
  uintptr_t word = word_.load();
  return word > 3 && reinterpret_cast<const RecursiveMutexPrivate*>(word)->recursive == 1;
}

bool BasicMutex::lockInternal(int timeout) {
  if (timeout != 0) {
    // Short critical sections usually end within a few hundred cycles:
    // spinning first spares the sleep and the wake-up of the waiting path.
    for (int i = 0; i < kSpinCount; ++i) {
      if (word_.load(std::memory_order_relaxed) == 0 && tryLockFast()) return true;
      cpuRelax();
    }
  }
  while (!tryLockFast()) {
    uintptr_t word = word_.load();
    if (word == 0) continue;
    if (word == 1) {
      if (timeout == 0) return false;
      MutexPrivate* fresh = MutexPrivate::allocate();
      uintptr_t expected = 1;
      if (!word_.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(fresh))) {
        fresh->deref();
        continue;
      }
      word = reinterpret_cast<uintptr_t>(fresh);  // its reference serves the holder
    }

    MutexPrivate* d = reinterpret_cast<MutexPrivate*>(word);
    if (timeout == 0 && !d->unlockedWhileWaiting.load()) return false;
    if (!d->ref()) continue;
    if (word_.load() != word) {
      d->deref();
      continue;
    }

    // Count ourselves in, unless the holder is just clearing the word.
    bool counted = true;
    int32_t old = d->waiters.load();
    for (;;) {
      if (old == -MutexPrivate::kHandoffMark) {
        uintptr_t expected = word;
        if (word_.compare_exchange_strong(expected, 1)) {
          d->deref();
          return true;
        }
        counted = false;
        break;
      }
      if (d->waiters.compare_exchange_weak(old, old + 1)) break;
    }
    if (word_.load() != word) {
      if (counted) d->waiters.fetch_sub(1);
      d->deref();
      continue;
    }

    if (d->wait(timeout)) {
      // The lock was handed over; our reference now serves the holder.
      int32_t flag = 1;
      if (d->unlockedWhileWaiting.load() && d->unlockedWhileWaiting.compare_exchange_strong(flag, 0)) d->deref();
      d->derefWaiters(1);
      return true;
    }
    d->derefWaiters(1);
    int32_t flag = 0;
    if (!d->unlockedWhileWaiting.compare_exchange_strong(flag, 1)) d->deref();  // else the flag keeps our reference
    return false;
  }
  return true;
}

void BasicMutex::unlockInternal() {
  uintptr_t word = word_.load();
  VK_ASSERT_X(word > 3, "Mutex::unlock", "mutex not locked");
  MutexPrivate* d = reinterpret_cast<MutexPrivate*>(word);
  if (d->waiters.fetch_add(-MutexPrivate::kHandoffMark) == 0) {
    uintptr_t expected = word;
    if (word_.compare_exchange_strong(expected, 0)) {
      int32_t flag = 1;
      if (d->unlockedWhileWaiting.load() && d->unlockedWhileWaiting.compare_exchange_strong(flag, 0)) d->deref();
    }
    d->derefWaiters(0);
  } else {
    d->derefWaiters(0);
    d->wakeUp();  // exactly one waiter takes the lock; the word stays d
  }
  d->deref();
}

bool RecursiveMutexPrivate::lock(int timeout) {
  void* self = ThreadData::currentThreadId();
  if (owner.load(std::memory_order_relaxed) == self) {
    ++count;
    return true;
  }
  bool locked = mutex.tryLockFast() || mutex.lockInternal(timeout);
  if (locked) owner.store(self, std::memory_order_relaxed);
  return locked;
}

void RecursiveMutexPrivate::unlock() {
  if (count > 0) {
    --count;
    return;
  }
  owner.store(nullptr, std::memory_order_relaxed);
  mutex.unlock();
}

Mutex::Mutex(RecursionMode mode) {
  if (mode == Reentrant) word_.store(reinterpret_cast<uintptr_t>(new RecursiveMutexPrivate));
}

Mutex::~Mutex() {
  uintptr_t word = word_.load();
  if (isRecursive()) {
    RecursiveMutexPrivate* r = reinterpret_cast<RecursiveMutexPrivate*>(word);
    checkDestroyed(&r->mutex, r->mutex.lockWord());
    delete r;
    return;
  }
  checkDestroyed(this, word);
}

bool Mutex::lockSlow(int timeout) {
  if (isRecursive()) return reinterpret_cast<RecursiveMutexPrivate*>(word_.load())->lock(timeout);
  return lockInternal(timeout);
}

void Mutex::unlockSlow() {
  if (isRecursive()) {
    reinterpret_cast<RecursiveMutexPrivate*>(word_.load())->unlock();
    return;
  }
  unlockInternal();
}

}  // namespace VKX

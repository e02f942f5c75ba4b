// Internals of VKX::Mutex: the wait structures and their free list.
// Included by mutex.cpp and its tests only.
#ifndef COMMON_THREADS_MUTEX_P_H_
#define COMMON_THREADS_MUTEX_P_H_

#include <atomic>
#include <cstdint>

#include "common/threads/mutex.h"
#include "common/threads/platform_semaphore.h"

namespace VKX {

class MutexPrivate {
 public:
  // Subtracted from `waiters` while an unlock decides whether to clear the word.
  static constexpr int32_t kHandoffMark = 0x100000;

  uint8_t recursive = 0;
  // References that keep this structure off the free list: the lock holder,
  // each thread between its reference and its wait, and a set
  // unlockedWhileWaiting flag. 0 = on the free list.
  std::atomic<int32_t> refCount{0};
  int32_t id = 0;
  std::atomic<int32_t> waiters{0};
  // Set by a waiter whose timed wait expired: a wake-up may be pending for nobody.
  std::atomic<int32_t> unlockedWhileWaiting{0};
  privt::PlatformSemaphore semaphore;
  bool semaphoreUsable = false;

  static MutexPrivate* allocate();
  void release();
  bool ref();
  void deref();
  bool wait(int timeout);
  void wakeUp();
  void derefWaiters(int32_t n);
};

class RecursiveMutexPrivate {
 public:
  uint8_t recursive = 1;
  std::atomic<void*> owner{nullptr};  // holder's thread identity, null when free
  uint32_t count = 0;                 // additional locks by the owner
  BasicMutex mutex;                   // carries the real lock

  bool lock(int timeout);
  void unlock();
};

namespace privt {

// Free-list geometry: four blocks created on first use.
constexpr int kFreeListBlockSizes[4] = {16, 128, 1024, 66671};
constexpr int kFreeListCapacity = 16 + 128 + 1024 + 66671;

// Number of free-list blocks created so far (for tests).
int mutexFreeListBlocksForTesting();

}  // namespace privt
}  // namespace VKX

#endif  // COMMON_THREADS_MUTEX_P_H_

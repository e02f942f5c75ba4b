// VKX::BasicMutex and VKX::Mutex: the library's lock.
//
// One pointer-sized word: 0 unlocked, 1 locked without waiters, otherwise a
// pointer to a wait structure (MutexPrivate) attached while threads contend,
// or, for a recursive mutex, to its RecursiveMutexPrivate for its whole life.
// Uncontended lock and unlock are one compare-and-swap each, inline. Wait
// structures come from a lock-free process-wide free list and are never
// freed while the process runs.
//
// BasicMutex has a constant initialiser, for statically allocated locks.
// Unlocking a mutex the caller does not hold is not detected. Timeouts are
// milliseconds: 0 do not wait, negative wait without limit.
#ifndef COMMON_THREADS_MUTEX_H_
#define COMMON_THREADS_MUTEX_H_

#include <atomic>
#include <cstdint>

namespace VKX {

class BasicMutex {
 public:
  constexpr BasicMutex() noexcept : word_(0) {}

  void lock() {
    if (!tryLockFast()) lockInternal();
  }
  bool tryLock(int timeout = 0) { return tryLockFast() || lockInternal(timeout); }
  void unlock() {
    if (!tryUnlockFast()) unlockInternal();
  }
  bool isRecursive() const;

  // The uncontended paths: compare-and-swap 0 -> 1 and 1 -> 0.
  bool tryLockFast() {
    uintptr_t expected = 0;
    return word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  bool tryUnlockFast() {
    uintptr_t expected = 1;
    return word_.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
  }

  // The contended paths of a non-recursive mutex.
  bool lockInternal(int timeout = -1);
  void unlockInternal();

  // The lock word as it is now: 0, 1 or the attached structure's address
  // (for destruction checks; it may change at once under other threads).
  uintptr_t lockWord() const { return word_.load(); }

 protected:
  std::atomic<uintptr_t> word_;
};

class Mutex : public BasicMutex {
 public:
  enum RecursionMode { NonReentrant = 0, Reentrant = 1 };

  explicit Mutex(RecursionMode mode = NonReentrant);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() {
    if (!tryLockFast()) lockSlow(-1);
  }
  bool tryLock(int timeout = 0) { return tryLockFast() || lockSlow(timeout); }
  void unlock() {
    if (!tryUnlockFast()) unlockSlow();
  }

 private:
  bool lockSlow(int timeout);
  void unlockSlow();
};

}  // namespace VKX

#endif  // COMMON_THREADS_MUTEX_H_

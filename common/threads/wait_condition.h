// VKX::WaitCondition: the library's condition variable.
//
// A thread holding a Mutex (non-recursive) or a ReadWriteLock calls wait():
// the lock is released while the thread sleeps and taken again before wait()
// returns. wakeOne() grants one wake-up to a thread already waiting (never
// more than there are waiters); wakeAll() wakes every waiter. A wake-up issued
// after the waiter released its lock is never lost.
//
// Timeouts are milliseconds, ULONG_MAX waits without limit; any other value is
// read as a signed 32-bit number (values from 2^31 up expire at once). A wait
// has one deadline on the monotonic clock: spurious wake-ups never extend it.
// Any thread may wait or wake.
#ifndef COMMON_THREADS_WAIT_CONDITION_H_
#define COMMON_THREADS_WAIT_CONDITION_H_

#include <pthread.h>
#include <time.h>

#include <climits>

namespace VKX {

class Mutex;
class ReadWriteLock;
class WaitConditionPrivate;

class WaitCondition {
 public:
  WaitCondition();
  ~WaitCondition();
  WaitCondition(const WaitCondition&) = delete;
  WaitCondition& operator=(const WaitCondition&) = delete;

  // True when woken, false on timeout or refusal (null or recursive mutex,
  // nested write locks).
  bool wait(Mutex* mutex, unsigned long time = ULONG_MAX);
  bool wait(ReadWriteLock* lock, unsigned long time = ULONG_MAX);
  void wakeOne();
  void wakeAll();

 private:
  WaitConditionPrivate* d;
};

// Initialises `cond` on the monotonic clock; a failure is reported with
// `where` and "cv init".
void vk_initialize_pthread_cond(pthread_cond_t* cond, const char* where);
// The monotonic-clock instant `ms` milliseconds from now, normalised.
void vk_abstime_for_timeout(struct timespec* ts, int ms);

}  // namespace VKX

#endif  // COMMON_THREADS_WAIT_CONDITION_H_

/*
 * Counts permits under one mutex. Takers loop on a wait condition until the count covers the whole
 * request and then subtract it in one step, so nobody sleeps holding part of a request. release()
 * adds units and wakes the sleepers to check again.
 */
#include "common/threads/semaphore.h"

#include "common/clock/monotonic_clock.h"
#include "common/threads/mutex.h"
#include "common/threads/wait_condition.h"

namespace VKX {

class SemaphorePrivate {
 public:
  explicit SemaphorePrivate(int n) : permits(n) {}
  Mutex mutex;
  WaitCondition cond;
  int permits;
};

Semaphore::Semaphore(int n) : d(new SemaphorePrivate(n)) {}

Semaphore::~Semaphore() { delete d; }

void Semaphore::acquire(int n) {
  d->mutex.lock();
  while (n > d->permits) d->cond.wait(&d->mutex);
  d->permits -= n;
  d->mutex.unlock();
}

bool Semaphore::tryAcquire(int n) {
  d->mutex.lock();
  const bool taken = n <= d->permits;
  if (taken) d->permits -= n;
  d->mutex.unlock();
  return taken;
}

bool Semaphore::tryAcquire(int n, int timeout) {
  if (timeout < 0) {
    acquire(n);
    return true;
  }
  d->mutex.lock();
  const long long start = vk_monotonic_ms();
  bool taken = false;
  for (;;) {
    if (n <= d->permits) {
      d->permits -= n;
      taken = true;
      break;
    }
    const long long elapsed = vk_monotonic_ms() - start;
    if (elapsed >= timeout) break;
    // The remainder is at least 1 here: with timeout 100 and 30 ms gone, the next wait gets 70.
    if (!d->cond.wait(&d->mutex, static_cast<unsigned long>(timeout - elapsed))) break;
  }
  d->mutex.unlock();
  return taken;
}

void Semaphore::release(int n) {
  d->mutex.lock();
  d->permits += n;
  // Requests differ in size: waking a single waiter could pick one that needs 3 units while
  // another needs just 1.
  d->cond.wakeAll();
  d->mutex.unlock();
}

int Semaphore::available() const {
  d->mutex.lock();
  const int n = d->permits;
  d->mutex.unlock();
  return n;
}

}  // namespace VKX

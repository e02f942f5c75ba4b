/*
 * Builds a condition variable from a POSIX condition, a private mutex and two counts: threads
 * waiting and wake-ups granted. A waiter registers under the private mutex before it gives up the
 * caller's lock, sleeps until a grant, its deadline or an error, and then takes the caller's lock
 * again. Wakers change the grant count under the same private mutex, which is how a real wake-up
 * is told from a spurious one.
 */
#include "common/threads/wait_condition.h"

#include <errno.h>

#include "common/clock/monotonic_clock.h"
#include "common/report/report.h"
#include "common/threads/error_text.h"
#include "common/threads/mutex.h"
#include "common/threads/read_write_lock.h"
#include "common/threads/read_write_lock_p.h"

namespace VKX {

namespace {

void report_error(int code, const char* where, const char* what) {
  if (code == 0) return;
  VKX_REPORT(nullptr).warning("%s: %s failure: %s", where, what, ErrorText(code).c_str());
}

}  // namespace

class WaitConditionPrivate {
 public:
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int waiters = 0;
  // Wake-ups granted but not yet taken by a waiter; both wake calls cap it at `waiters`.
  int pendingWakes = 0;

  // Called with `mutex` held and this thread counted in `waiters`; returns
  // with `mutex` released.
  bool wait(unsigned long time) {
    int code = 0;
    if (time == ULONG_MAX) {
      // A return with code 0 but no grant is spurious, or another waiter took the grant first, so
      // the thread sleeps again.
      do {
        code = pthread_cond_wait(&cond, &mutex);
      } while (code == 0 && pendingWakes == 0);
    } else {
      struct timespec deadline;
      vk_abstime_for_timeout(&deadline, static_cast<int>(time));
      do {
        code = pthread_cond_timedwait(&cond, &mutex, &deadline);
      } while (code == 0 && pendingWakes == 0);
    }
    --waiters;
    // A wake-up granted while the wait expired belongs to this waiter: taking
    // it keeps it from being lost and from waking a later waiter for nothing.
    if (code == 0 || (code == ETIMEDOUT && pendingWakes > 0)) {
      --pendingWakes;
      report_error(pthread_mutex_unlock(&mutex), "WaitCondition::wait()", "mutex unlock");
      return true;
    }
    report_error(pthread_mutex_unlock(&mutex), "WaitCondition::wait()", "mutex unlock");
    if (code != ETIMEDOUT) report_error(code, "WaitCondition::wait()", "cv wait");
    return false;
  }
};

void vk_initialize_pthread_cond(pthread_cond_t* cond, const char* where) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The timed wait compares its deadline with this clock. On the default system clock a monotonic
  // deadline would normally lie far in the past and expire at once.
  pthread_condattr_setclock(&attr, vk_monotonic_clock_id());
  report_error(pthread_cond_init(cond, &attr), where, "cv init");
  pthread_condattr_destroy(&attr);
}

void vk_abstime_for_timeout(struct timespec* ts, int ms) {
  *ts = vk_gettime();
  ts->tv_sec += ms / 1000;
  // The remainder keeps the sign of ms. At 0.7 s past a second, 1500 ms gives 1.2e9 ns, carried to
  // 2 s more and 0.2 s; at 0.2 s, -1500 ms gives -0.3e9 ns, carried to 2 s less and 0.7 s.
  long nsec = ts->tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
  // ms may be negative: carry whole seconds either way.
  while (nsec >= 1000000000L) {
    nsec -= 1000000000L;
    ++ts->tv_sec;
  }
  while (nsec < 0) {
    nsec += 1000000000L;
    --ts->tv_sec;
  }
  ts->tv_nsec = nsec;
}

WaitCondition::WaitCondition() : d(new WaitConditionPrivate) {
  report_error(pthread_mutex_init(&d->mutex, nullptr), "WaitCondition", "mutex init");
  vk_initialize_pthread_cond(&d->cond, "WaitCondition");
}

// No thread may still be waiting: a woken waiter goes on using the private mutex and the counts.
WaitCondition::~WaitCondition() {
  report_error(pthread_cond_destroy(&d->cond), "WaitCondition", "cv destroy");
  report_error(pthread_mutex_destroy(&d->mutex), "WaitCondition", "mutex destroy");
  delete d;
}

bool WaitCondition::wait(Mutex* mutex, unsigned long time) {
  if (mutex == nullptr) return false;
  if (mutex->isRecursive()) {
    VKX_REPORT(nullptr).warning("WaitCondition: cannot wait on recursive mutexes");
    return false;
  }
  report_error(pthread_mutex_lock(&d->mutex), "WaitCondition::wait()", "mutex lock");
  ++d->waiters;
  // Released only once this thread is counted and holds the private mutex. A waker that gets the
  // caller's lock now blocks on the private one until the sleep begins, so its wake-up finds this
  // waiter.
  mutex->unlock();
  const bool woken = d->wait(time);
  // The private mutex is already released here. Holding it would deadlock with a waker that calls
  // in while holding the caller's lock, as Semaphore::release() does. This lock is not bounded by
  // `time`.
  mutex->lock();
  return woken;
}

bool WaitCondition::wait(ReadWriteLock* lock, unsigned long time) {
  if (lock == nullptr) return false;
  // The caller holds the lock, so its levels cannot move under us.
  const int previous = lock->d->holdCountForWait();
  if (previous == 0) return false;
  // Negative counts are write holds. The single unlock() below undoes one level, so a nested write
  // lock would stay held through the sleep and keep other threads out.
  if (previous < -1) {
    VKX_REPORT(nullptr).warning("WaitCondition: cannot wait on ReadWriteLocks with recursive lockForWrite()");
    return false;
  }
  report_error(pthread_mutex_lock(&d->mutex), "WaitCondition::wait()", "mutex lock");
  ++d->waiters;
  lock->unlock();
  const bool woken = d->wait(time);
  if (previous < 0) {
    lock->lockForWrite();
  } else {
    lock->lockForRead();
  }
  return woken;
}

void WaitCondition::wakeOne() {
  report_error(pthread_mutex_lock(&d->mutex), "WaitCondition::wakeOne()", "mutex lock");
  // Capped so that wake-ups are not saved up: with 2 waiters, three calls give 1, 2, 2, and with
  // none the count stays 0.
  d->pendingWakes = d->pendingWakes + 1 < d->waiters ? d->pendingWakes + 1 : d->waiters;
  report_error(pthread_cond_signal(&d->cond), "WaitCondition::wakeOne()", "cv signal");
  report_error(pthread_mutex_unlock(&d->mutex), "WaitCondition::wakeOne()", "mutex unlock");
}

void WaitCondition::wakeAll() {
  report_error(pthread_mutex_lock(&d->mutex), "WaitCondition::wakeAll()", "mutex lock");
  // Grants cover the threads counted now; one that starts waiting later adds to `waiters` but
  // brings no grant of its own.
  d->pendingWakes = d->waiters;
  report_error(pthread_cond_broadcast(&d->cond), "WaitCondition::wakeAll()", "cv broadcast");
  report_error(pthread_mutex_unlock(&d->mutex), "WaitCondition::wakeAll()", "mutex unlock");
}

}  // namespace VKX

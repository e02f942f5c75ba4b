/*
 * Keeps the event as one flag under a mutex, with a condition variable for the sleepers. signal()
 * changes the flag while holding the mutex, and wait() tests it in a loop around the sleep, so an
 * earlier signal is not lost and a spurious wakeup just sleeps again.
 */
#include "common/threads/waitable_event.h"

#include <errno.h>

#include "common/threads/wait_condition.h"

namespace VKX {

bool vk_init_priority_inheritance_mutex(pthread_mutex_t* mutex, int (*setProtocol)(pthread_mutexattr_t*, int)) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  bool inherit = setProtocol(&attr, PTHREAD_PRIO_INHERIT) == 0 && pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  // Reached after a refused protocol or a failed initialisation; either way the mutex is not yet
  // initialised here.
  if (!inherit) pthread_mutex_init(mutex, nullptr);
  return inherit;
}

WaitableEvent::WaitableEvent(bool manualReset, bool initiallySignaled)
    : signaled_(initiallySignaled), manualReset_(manualReset) {
  vk_initialize_pthread_cond(&cond_, "WaitableEvent");
  priorityInheritance_ = vk_init_priority_inheritance_mutex(&mutex_);
}

WaitableEvent::~WaitableEvent() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

bool WaitableEvent::wait(int ms) const {
  pthread_mutex_lock(&mutex_);
  int code = 0;
  if (ms < 0) {
    while (code == 0 && !signaled_) code = pthread_cond_wait(&cond_, &mutex_);
  } else {
    struct timespec deadline;
    // The deadline is absolute and computed once, so repeated wakeups do not lengthen the wait.
    vk_abstime_for_timeout(&deadline, ms);
    while (code == 0 && !signaled_) code = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
  }
  // The flag decides, not code: a signal that arrives just as the timeout expires still counts as
  // success.
  const bool ok = signaled_;
  if (ok && !manualReset_) signaled_ = false;
  pthread_mutex_unlock(&mutex_);
  return ok;
}

void WaitableEvent::signal() const {
  pthread_mutex_lock(&mutex_);
  if (!signaled_) {
    signaled_ = true;
    pthread_cond_broadcast(&cond_);
  }
  pthread_mutex_unlock(&mutex_);
}

void WaitableEvent::reset() const {
  pthread_mutex_lock(&mutex_);
  signaled_ = false;
  pthread_mutex_unlock(&mutex_);
}

}  // namespace VKX

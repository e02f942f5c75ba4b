/*
 * Layers a pthread condition variable over the mutex inside the caller's CriticalSectionWrapper.
 * Timed waits turn a relative span into an absolute deadline, so the constructor must select the
 * same monotonic clock that computes it.
 */
#include "webrtc/system_wrappers/condition_variable_wrapper.h"

#include <cerrno>
#include <ctime>

namespace webrtc {

namespace {

timespec DeadlineAfterMs(unsigned long ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += static_cast<time_t>(ms / 1000);
  ts.tv_nsec += static_cast<long>((ms % 1000) * 1000000L);
  // The timed wait needs tv_nsec below one second. 1500 ms from 10.7 s gives 11 s and 1200000000
  // ns, carried to 12 s and 200000000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable() {
  return new ConditionVariableWrapper();
}

ConditionVariableWrapper::ConditionVariableWrapper() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

ConditionVariableWrapper::~ConditionVariableWrapper() { pthread_cond_destroy(&cond_); }

void ConditionVariableWrapper::SleepCS(CriticalSectionWrapper& lock) { pthread_cond_wait(&cond_, &lock.mutex_); }

bool ConditionVariableWrapper::SleepCS(CriticalSectionWrapper& lock, unsigned long max_time_ms) {
  timespec deadline = DeadlineAfterMs(max_time_ms);
  // A spurious wake-up also gives true, so the caller must recheck its own condition.
  return pthread_cond_timedwait(&cond_, &lock.mutex_, &deadline) != ETIMEDOUT;
}

void ConditionVariableWrapper::Wake() { pthread_cond_signal(&cond_); }
void ConditionVariableWrapper::WakeAll() { pthread_cond_broadcast(&cond_); }

}  // namespace webrtc

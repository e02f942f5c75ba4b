/*
 * Keeps a flag under a mutex and pairs it with a condition variable, so several Sets before one
 * Wait count as one.
 */
#include "webrtc/system_wrappers/event_wrapper.h"

#include <chrono>

namespace webrtc {

EventWrapper* EventWrapper::Create() { return new EventWrapper(); }

bool EventWrapper::Set() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    signaled_ = true;
  }
  cond_.notify_one();
  return true;
}

bool EventWrapper::Reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  signaled_ = false;
  return true;
}

EventTypeWrapper EventWrapper::Wait(unsigned long max_time_ms) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (max_time_ms == WEBRTC_EVENT_INFINITE) {
    cond_.wait(hold, [this] { return signaled_; });
  } else if (!cond_.wait_for(hold, std::chrono::milliseconds(max_time_ms), [this] { return signaled_; })) {
    return kEventTimeout;
  }
  // Cleared while the mutex is still held, so two waiters cannot both consume the same Set.
  signaled_ = false;
  return kEventSignaled;
}

}  // namespace webrtc

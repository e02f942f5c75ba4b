// Auto-reset event: Set wakes one waiter (or the next Wait), and a successful
// Wait clears it. Any thread may Set or Wait. The owner deletes it.
#ifndef WEBRTC_SYSTEM_WRAPPERS_EVENT_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_EVENT_WRAPPER_H_

#include <condition_variable>
#include <mutex>

#include "webrtc/typedefs.h"

namespace webrtc {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };

#define WEBRTC_EVENT_INFINITE 0xffffffff

class EventWrapper {
 public:
  static EventWrapper* Create();  // the caller owns it

  EventWrapper() = default;
  virtual ~EventWrapper() = default;

  virtual bool Set();
  virtual bool Reset();
  // Waits up to `max_time_ms` (WEBRTC_EVENT_INFINITE: no limit).
  virtual EventTypeWrapper Wait(unsigned long max_time_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signaled_ = false;
  DISALLOW_COPY_AND_ASSIGN(EventWrapper);
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_EVENT_WRAPPER_H_

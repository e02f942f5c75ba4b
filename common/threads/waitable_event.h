// VKX::WaitableEvent: a manual-reset or auto-reset event.
//
// signal() sets the event and wakes every waiter. A manual-reset event stays
// set until reset(); on an auto-reset event the first waiter to return
// consumes it and the others sleep on. wait(ms): negative waits without
// limit; timed waits use the monotonic clock. The lock prefers the
// priority-inheritance protocol and falls back to a plain mutex where the
// system refuses it. Any thread.
#ifndef COMMON_THREADS_WAITABLE_EVENT_H_
#define COMMON_THREADS_WAITABLE_EVENT_H_

#include <pthread.h>

namespace VKX {

class WaitableEvent {
 public:
  WaitableEvent(bool manualReset, bool initiallySignaled);
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  // True when the event was or became signalled, false on timeout.
  bool wait(int ms = -1) const;
  void signal() const;
  void reset() const;

  // Whether the lock got the priority-inheritance protocol.
  bool hasPriorityInheritance() const { return priorityInheritance_; }

 private:
  mutable pthread_cond_t cond_;
  mutable pthread_mutex_t mutex_;
  mutable bool signaled_;
  const bool manualReset_;
  bool priorityInheritance_ = false;
};

// Initialises `mutex` with the priority-inheritance protocol, or as a plain
// mutex when the system refuses the protocol (through `setProtocol`, the
// platform call by default, or at initialisation); returns whether
// inheritance was granted.
bool vk_init_priority_inheritance_mutex(pthread_mutex_t* mutex,
                                        int (*setProtocol)(pthread_mutexattr_t*, int) = &pthread_mutexattr_setprotocol);

}  // namespace VKX

#endif  // COMMON_THREADS_WAITABLE_EVENT_H_

// The calls in progress of one registered observer (or effect filter, or
// callback) of an engine object, so that its deregistration can wait for
// them: once the deregistration returns, the old observer is not being called
// and will not be, and the caller may delete it.
//
// Use: under the owner's own lock, read the registered pointer and, when it
// is set, Begin(); release the lock, make the call, End(). To deregister,
// clear the pointer under the owner's lock, release it, then
// WaitForOtherThreads(). Never hold a lock that an observer takes in its
// calls while waiting.
//
// Deregistrations from inside calls: a thread never waits for its own call.
// A wait for another thread's call is skipped only where it would close a
// cycle of waits: the thread inside that call is itself waiting, directly or
// through the waits of other threads, for this one (two threads each
// deregistering, from inside one object's call, an observer of the other's
// object, say). Then the calls skipped are the only ones of that observer
// left; they end as those threads return from them. A chain of waits without
// a cycle is always waited for to its end, so a thread that deregisters from
// inside a call that another thread is deregistering waits for the calls it
// removes, however long. The wait-for graph is kept under the process-wide
// lock; a cycle can only close when a thread begins to wait, and that thread
// breaks it.
//
// Threads: any. Every instance shares one process-wide lock, taken inside the
// owner's lock and never held during a call; it lives as long as the process
// (a thread may still call while the process exits).
#ifndef WEBRTC_VIDEO_ENGINE_VIE_OBSERVER_CALLS_H_
#define WEBRTC_VIDEO_ENGINE_VIE_OBSERVER_CALLS_H_

#include <cstdint>
#include <thread>
#include <vector>

namespace webrtc {

class ViEObserverCalls {
 public:
  ViEObserverCalls() = default;
  ViEObserverCalls(const ViEObserverCalls&) = delete;
  ViEObserverCalls& operator=(const ViEObserverCalls&) = delete;

  // A call by this thread begins (with the owner's lock held) or ends.
  void Begin();
  void End();
  // Waits until no call begun before this wait is running on another thread,
  // but those whose wait would close a cycle of waits (see above). Without
  // the owner's lock held. False when it skipped such a call.
  bool WaitForOtherThreads();
  // Whether this thread is inside a call of any observer of any object. A
  // thread that waits for something else than a deregistration does so only
  // outside calls, so that no deregistration ever waits for it meanwhile.
  static bool ThisThreadIsInACall();

 private:
  struct Call {
    std::thread::id thread;
    uint64_t order;
  };
  struct Waiter;
  // The threads waiting in WaitForOtherThreads, under the process-wide lock.
  static std::vector<Waiter*>& Waiters();
  // Adds the threads whose calls of this object `waiter` still waits for.
  void ThreadsWaitedFor(const Waiter& waiter, std::vector<std::thread::id>* threads) const;

  std::vector<Call> calls_;  // under the process-wide lock
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_OBSERVER_CALLS_H_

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
// A thread that is inside a call of any observer of any object when it
// deregisters is marked for the length of its wait (the mark is the
// thread's, not the object's), and it waits for no other thread so marked:
// two threads each deregistering, from inside one object's call, an observer
// of the other's object (or of the same one) both return. The calls they
// are in are then the only ones of those observers left; they end as those
// threads return from them.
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
  // but those of threads deregistering from inside a call when this thread
  // is itself inside one (see above). Without the owner's lock held.
  void WaitForOtherThreads();

 private:
  struct Call {
    std::thread::id thread;
    uint64_t order;
  };
  std::vector<Call> calls_;  // under the process-wide lock
};

}  // namespace webrtc

#endif  // WEBRTC_VIDEO_ENGINE_VIE_OBSERVER_CALLS_H_

// Named worker thread of the media engine. The thread calls `func(obj)` in a
// loop until it returns false or Stop() is called. Stop joins and is safe to
// call twice. `obj` must outlive the running thread.
//
// From the thread itself (inside `func`), Stop only ends the loop once the
// current call returns; the owner keeps the wrapper and joins it later by
// Stop or deletion from another thread. Deleting the wrapper on its own
// thread is safe as well: the thread is then detached, and its loop, which
// touches nothing of the wrapper, ends once the current call returns.
#ifndef WEBRTC_SYSTEM_WRAPPERS_THREAD_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_THREAD_WRAPPER_H_

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "webrtc/typedefs.h"

namespace webrtc {

typedef void* ThreadObj;
typedef bool (*ThreadRunFunction)(ThreadObj);

enum ThreadPriority {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5
};

class ThreadWrapper {
 public:
  enum { kThreadMaxNameLength = 64 };

  // New stopped thread; the caller owns it. `name` may be null.
  static ThreadWrapper* CreateThread(ThreadRunFunction func, ThreadObj obj,
                                     ThreadPriority prio = kNormalPriority, const char* name = nullptr);
  ~ThreadWrapper();

  // Starts the thread and reports its kernel id. Raising the priority needs a
  // right the process may lack; then the thread runs at normal priority.
  bool Start(unsigned int& id);
  // Ends the loop after the current call and joins. From the thread itself it
  // only ends the loop.
  bool Stop();
  // Whether the caller runs on this wrapper's thread (inside `func`).
  bool IsCurrentThread() const;

  const std::string& name() const { return name_; }

 private:
  // What the running loop reads: shared with the thread, so that it outlives
  // a wrapper deleted on its own thread.
  struct State {
    ThreadRunFunction func;
    ThreadObj obj;
    std::atomic<bool> stop{false};
    std::atomic<unsigned int> tid{0};
  };

  struct StartArgs;

  ThreadWrapper(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio, const char* name);
  static void* StartThread(void* arg);
  static void Run(State& state);

  const std::shared_ptr<State> state_;
  ThreadPriority prio_;
  std::string name_;
  pthread_t thread_{};
  bool started_ = false;
  bool joined_ = false;
  DISALLOW_COPY_AND_ASSIGN(ThreadWrapper);
};

// Wrappers of threads stopped from their own stack, kept by an owner until
// a call on another thread can join them. TakeJoinableThreads moves out
// every one that is not the caller's own thread; the caller takes it under
// the lock that guards `stopped` and deletes (joins) what it got after
// leaving that lock.
using StoppedThreads = std::vector<std::unique_ptr<ThreadWrapper>>;
StoppedThreads TakeJoinableThreads(StoppedThreads* stopped);

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_THREAD_WRAPPER_H_

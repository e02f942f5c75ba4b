// Named worker thread of the media engine. The thread calls `func(obj)` in a
// loop until it returns false or Stop() is called. Created and stopped by its
// owner's thread; Stop joins and is safe to call twice. `obj` must outlive the
// running thread.
#ifndef WEBRTC_SYSTEM_WRAPPERS_THREAD_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_THREAD_WRAPPER_H_

#include <pthread.h>

#include <atomic>
#include <string>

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

  const std::string& name() const { return name_; }

 private:
  ThreadWrapper(ThreadRunFunction func, ThreadObj obj, ThreadPriority prio, const char* name);
  static void* StartThread(void* self);
  void Run();

  ThreadRunFunction func_;
  ThreadObj obj_;
  ThreadPriority prio_;
  std::string name_;
  pthread_t thread_{};
  bool started_ = false;
  bool joined_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned int> tid_{0};
  DISALLOW_COPY_AND_ASSIGN(ThreadWrapper);
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_THREAD_WRAPPER_H_

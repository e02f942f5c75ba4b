// The engine's "ProcessThread": runs the periodic work of registered modules.
// Register, DeRegister, Start and Stop may be called from any thread; modules
// are called on "ProcessThread" with the module list lock held, so a module
// that was deregistered is never called again once DeRegisterModule returns.
// A registered module must stay alive until it is deregistered or the thread
// is stopped. The thread sleeps until the earliest module is due (without a
// limit when none is), and wakes early for a registration, WakeUp or Stop.
// Stop joins and is safe to call twice.
//
// From inside a pass (a module's Process, on "ProcessThread" or in
// ProcessOnceForTesting) Start and Stop join nothing, since the pass holds
// the list lock that a stopped thread may be waiting for: Stop ends the
// running thread once it has left its pass (the rest of this pass still
// runs; a stopped thread makes no new pass), and Start starts a new one. The
// new thread joins the stopped ones before its first pass, holding no lock,
// so restarts from inside passes keep at most the threads of one pass
// unjoined. A later Start or Stop on another thread, or the destructor
// (which must not run inside a pass), joins them too.
#ifndef WEBRTC_MODULES_UTILITY_PROCESS_THREAD_H_
#define WEBRTC_MODULES_UTILITY_PROCESS_THREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "webrtc/modules/interface/module.h"
#include "webrtc/system_wrappers/critical_section_wrapper.h"
#include "webrtc/system_wrappers/event_wrapper.h"
#include "webrtc/system_wrappers/thread_wrapper.h"

namespace webrtc {

class ProcessThread {
 public:
  static ProcessThread* CreateProcessThread();
  static void DestroyProcessThread(ProcessThread* thread);

  ProcessThread();
  ~ProcessThread();

  int32_t Start();  // 0, or -1 when running already or the thread fails
  int32_t Stop();   // 0

  int32_t RegisterModule(Module* module);          // -1 when null or already there
  int32_t DeRegisterModule(const Module* module);  // -1 when not registered
  // Asks the thread to ask `module` again now: its next work moved earlier.
  void WakeUp(Module* module);

  // Whether the caller is inside a pass (a module's call) of this process
  // thread: then it must wait for nothing that waits for this thread's
  // module list.
  bool InPass() const;

  // One pass: calls every module that is due and returns the wait in ms until
  // the next module is due (Module::kNotDue when none will be). Used by the
  // thread and by tests.
  int32_t ProcessOnceForTesting() { return ProcessOnce(); }

 private:
  static bool Run(void* obj);
  bool Process();
  int32_t ProcessOnce();
  // Whether the caller is the thread that runs now (not one stopped).
  bool IsCurrentThreadRunning();
  // With lock_ held: thread_ was replaced or cleared; wakes every sleeper so
  // that a stopped thread ends.
  void ThreadChangedLocked();
  // Sleeps up to `wait_ms` (kNotDue: no limit) until woken or until the
  // thread of `generation` is no longer the running one.
  void Sleep(int32_t wait_ms, uint64_t generation);
  // Joins and deletes the threads stopped without a join (not the caller's
  // own). Not from inside a pass.
  void JoinStoppedThreads();

  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<ThreadWrapper> thread_;
  // Changes with thread_, under lock_; read by sleepers under wake_lock_.
  std::atomic<uint64_t> generation_{0};
  StoppedThreads stopped_threads_;  // not joined yet
  std::list<Module*> modules_;

  // A wake-up for the running thread; a stopped thread neither waits for it
  // nor takes it.
  std::mutex wake_lock_;
  std::condition_variable wake_signal_;
  bool wake_ = false;  // under wake_lock_
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_UTILITY_PROCESS_THREAD_H_

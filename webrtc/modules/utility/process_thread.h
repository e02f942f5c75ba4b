// The engine's "ProcessThread": runs the periodic work of registered modules.
// Register, DeRegister, Start and Stop may be called from any thread; modules
// are called on "ProcessThread" with the module list lock held, so a module
// that was deregistered is never called again once DeRegisterModule returns.
// A registered module must stay alive until it is deregistered or the thread
// is stopped. The thread sleeps until the earliest module is due (without a
// limit when none is), and wakes early for a registration, WakeUp or Stop.
// Stop joins and is safe to call twice.
//
// From a module's Process, on "ProcessThread" itself, Stop ends the thread
// once the pass returns (the rest of the pass still runs) and Start then
// starts a new one; the old thread is joined by a later Start or Stop on
// another thread, or by the destructor, which must not run on "ProcessThread".
#ifndef WEBRTC_MODULES_UTILITY_PROCESS_THREAD_H_
#define WEBRTC_MODULES_UTILITY_PROCESS_THREAD_H_

#include <atomic>
#include <list>
#include <memory>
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
  // Joins and deletes the threads stopped on their own thread (not the
  // caller's own).
  void JoinStoppedThreads();

  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<EventWrapper> wake_up_;
  std::unique_ptr<ThreadWrapper> thread_;
  StoppedThreads stopped_threads_;  // not joined yet
  std::list<Module*> modules_;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_UTILITY_PROCESS_THREAD_H_

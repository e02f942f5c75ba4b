// A media engine module with periodic work. The process thread asks each
// registered module how long until its next work and calls Process when that
// time has come; both run on "ProcessThread". The thread sleeps until the
// earliest module is due, so a module whose next work moves earlier than it
// last said (a pacer being switched on) has its owner call
// ProcessThread::WakeUp.
#ifndef WEBRTC_MODULES_INTERFACE_MODULE_H_
#define WEBRTC_MODULES_INTERFACE_MODULE_H_

#include "webrtc/typedefs.h"

namespace webrtc {

class Module {
 public:
  static constexpr int32_t kNotDue = 0x7fffffff;

  // Changes the id the module traces with; 0.
  virtual int32_t ChangeUniqueId(const int32_t id) { return 0; }
  // Milliseconds until Process should run (0 or less: now; kNotDue: no call
  // wanted until the module's owner wakes the process thread).
  virtual int32_t TimeUntilNextProcess() = 0;
  // The periodic work; its result is not used by the process thread.
  virtual int32_t Process() = 0;

 protected:
  virtual ~Module() = default;
};

}  // namespace webrtc

#endif  // WEBRTC_MODULES_INTERFACE_MODULE_H_

// Condition variable paired with a CriticalSectionWrapper. The waiting thread
// must hold the lock exactly once (it is released while sleeping). The owner
// deletes it.
#ifndef WEBRTC_SYSTEM_WRAPPERS_CONDITION_VARIABLE_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_CONDITION_VARIABLE_WRAPPER_H_

#include <pthread.h>

#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

class ConditionVariableWrapper {
 public:
  static ConditionVariableWrapper* CreateConditionVariable();  // the caller owns it

  ConditionVariableWrapper();
  ~ConditionVariableWrapper();

  void SleepCS(CriticalSectionWrapper& lock);
  // False when `max_time_ms` passed without a wake-up.
  bool SleepCS(CriticalSectionWrapper& lock, unsigned long max_time_ms);
  void Wake();
  void WakeAll();

 private:
  pthread_cond_t cond_;
  DISALLOW_COPY_AND_ASSIGN(ConditionVariableWrapper);
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_CONDITION_VARIABLE_WRAPPER_H_

// Recursive lock of the media engine and its scoped holder. The owner of a
// CriticalSectionWrapper deletes it; any thread may Enter/Leave, and the
// holding thread may enter again.
#ifndef WEBRTC_SYSTEM_WRAPPERS_CRITICAL_SECTION_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_CRITICAL_SECTION_WRAPPER_H_

#include <pthread.h>

#include "webrtc/typedefs.h"

namespace webrtc {

class CriticalSectionWrapper {
 public:
  // New recursive lock; the caller owns it.
  static CriticalSectionWrapper* CreateCriticalSection();

  CriticalSectionWrapper();
  virtual ~CriticalSectionWrapper();

  virtual void Enter();
  virtual void Leave();

 private:
  friend class ConditionVariableWrapper;
  pthread_mutex_t mutex_;
  DISALLOW_COPY_AND_ASSIGN(CriticalSectionWrapper);
};

// Holds `lock` from construction to destruction. `lock` must outlive it.
class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Enter(); }
  ~CriticalSectionScoped() { lock_->Leave(); }

 private:
  CriticalSectionWrapper* lock_;
  DISALLOW_COPY_AND_ASSIGN(CriticalSectionScoped);
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_CRITICAL_SECTION_WRAPPER_H_

// Reader/writer lock of the media engine with scoped holders. Not recursive:
// a thread must not take it twice. The owner deletes it.
#ifndef WEBRTC_SYSTEM_WRAPPERS_RW_LOCK_WRAPPER_H_
#define WEBRTC_SYSTEM_WRAPPERS_RW_LOCK_WRAPPER_H_

#include <pthread.h>

#include "webrtc/typedefs.h"

namespace webrtc {

class RWLockWrapper {
 public:
  static RWLockWrapper* CreateRWLock();  // the caller owns it

  RWLockWrapper();
  ~RWLockWrapper();

  void AcquireLockExclusive();
  void ReleaseLockExclusive();
  void AcquireLockShared();
  void ReleaseLockShared();

 private:
  pthread_rwlock_t lock_;
  DISALLOW_COPY_AND_ASSIGN(RWLockWrapper);
};

class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
  ~ReadLockScoped() { lock_.ReleaseLockShared(); }

 private:
  RWLockWrapper& lock_;
  DISALLOW_COPY_AND_ASSIGN(ReadLockScoped);
};

class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
  ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }

 private:
  RWLockWrapper& lock_;
  DISALLOW_COPY_AND_ASSIGN(WriteLockScoped);
};

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_RW_LOCK_WRAPPER_H_

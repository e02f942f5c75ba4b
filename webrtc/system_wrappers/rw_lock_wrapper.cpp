/*
 * Forwards shared and exclusive locking to one pthread rwlock, whose single unlock call serves
 * both kinds of release and must come from the thread that acquired the lock.
 */
#include "webrtc/system_wrappers/rw_lock_wrapper.h"

namespace webrtc {

RWLockWrapper* RWLockWrapper::CreateRWLock() { return new RWLockWrapper(); }

RWLockWrapper::RWLockWrapper() { pthread_rwlock_init(&lock_, nullptr); }
RWLockWrapper::~RWLockWrapper() { pthread_rwlock_destroy(&lock_); }

void RWLockWrapper::AcquireLockExclusive() { pthread_rwlock_wrlock(&lock_); }
void RWLockWrapper::ReleaseLockExclusive() { pthread_rwlock_unlock(&lock_); }
void RWLockWrapper::AcquireLockShared() { pthread_rwlock_rdlock(&lock_); }
void RWLockWrapper::ReleaseLockShared() { pthread_rwlock_unlock(&lock_); }

}  // namespace webrtc

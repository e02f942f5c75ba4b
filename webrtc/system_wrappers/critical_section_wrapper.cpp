/*
 * Maps Enter and Leave onto a recursive pthread mutex, so each nested Enter needs its own Leave
 * before another thread gets in.
 */
#include "webrtc/system_wrappers/critical_section_wrapper.h"

namespace webrtc {

CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() { return new CriticalSectionWrapper(); }

CriticalSectionWrapper::CriticalSectionWrapper() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Destroying a locked mutex is undefined, so nobody may still hold it.
CriticalSectionWrapper::~CriticalSectionWrapper() { pthread_mutex_destroy(&mutex_); }

void CriticalSectionWrapper::Enter() { pthread_mutex_lock(&mutex_); }

void CriticalSectionWrapper::Leave() { pthread_mutex_unlock(&mutex_); }

}  // namespace webrtc

// Recursive lock of the session runtime, and C-style helpers over a caller's
// pthread mutex.
//
// OsMutex guards each TCP client, each message queue and the socket server.
// It records the thread that last acquired it; the record is not cleared by
// unlock, so CurrentThreadIsOwner() answers "who locked it last", not "who
// holds it now". Any thread may use it.
#ifndef KZPC_KZPCOMMON_OS_MUTEX_H_
#define KZPC_KZPCOMMON_OS_MUTEX_H_

#include <pthread.h>

#include <cstdint>

class OsMutex {
 public:
  OsMutex();
  ~OsMutex();
  OsMutex(const OsMutex&) = delete;
  OsMutex& operator=(const OsMutex&) = delete;

  // Both (re)initialise the mutex as recursive and return 0; init_ex ignores
  // its arguments.
  int init();
  int init_ex(int, int, const char*, pthread_mutexattr_t*, void*);

  void lock();
  int trylock();
  int unlock();
  int destroy();

  static uint64_t GetCurThreadId();
  bool CurrentThreadIsOwner() const;

 private:
  pthread_mutex_t mutex_;
  int32_t owner_ = 0;
};

// Holds an OsMutex for the scope.
class OsMutexLock {
 public:
  explicit OsMutexLock(OsMutex* m) : m_(m) { m_->lock(); }
  ~OsMutexLock() { m_->unlock(); }
  OsMutexLock(const OsMutexLock&) = delete;
  OsMutexLock& operator=(const OsMutexLock&) = delete;

 private:
  OsMutex* m_;
};

int os_mutex_init(pthread_mutex_t* mutex);
int os_mutex_init_ex(pthread_mutex_t* mutex);
int os_mutex_lock(pthread_mutex_t* mutex);
int os_mutex_trylock(pthread_mutex_t* mutex);
int os_mutex_unlock(pthread_mutex_t* mutex);
int os_mutex_destroy(pthread_mutex_t* mutex);
// Tries every 100 microseconds until the lock is taken; returns 0.
int os_pthread_mutex_timedlock(pthread_mutex_t* mutex);
// -1 at once for a timeout below 1; otherwise as os_pthread_mutex_timedlock
// (the timeout is not a limit).
int os_mutex_timedlock(pthread_mutex_t* mutex, int timeout);

#endif  // KZPC_KZPCOMMON_OS_MUTEX_H_

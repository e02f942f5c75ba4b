/*
 * Sets up recursive pthread mutexes, which the thread already holding one can lock again, and
 * wraps them as a class and as free functions. Both ways in share InitRecursive, so they lock
 * alike; each successful lock or trylock needs its own unlock before another thread can get in.
 * The class also keeps the id of the thread that last came through lock().
 */
#include "kzpc/kzpcommon/os_mutex.h"

#include <unistd.h>

namespace {

void InitRecursive(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A default mutex gives no such promise: a second lock by its holder may hang.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

}  // namespace

OsMutex::OsMutex() { InitRecursive(&mutex_); }

OsMutex::~OsMutex() { pthread_mutex_destroy(&mutex_); }

int OsMutex::init() {
  InitRecursive(&mutex_);
  return 0;
}

int OsMutex::init_ex(int, int, const char*, pthread_mutexattr_t*, void*) { return init(); }

void OsMutex::lock() {
  pthread_mutex_lock(&mutex_);
  // Written only once the mutex is held, so threads in lock() store their ids one at a time.
  owner_ = static_cast<int32_t>(GetCurThreadId());
}

int OsMutex::trylock() { return pthread_mutex_trylock(&mutex_); }

int OsMutex::unlock() { return pthread_mutex_unlock(&mutex_); }

int OsMutex::destroy() { return pthread_mutex_destroy(&mutex_); }

uint64_t OsMutex::GetCurThreadId() { return static_cast<uint64_t>(pthread_self()); }

bool OsMutex::CurrentThreadIsOwner() const { return owner_ == static_cast<int32_t>(GetCurThreadId()); }

int os_mutex_init(pthread_mutex_t* mutex) {
  InitRecursive(mutex);
  return 0;
}

int os_mutex_init_ex(pthread_mutex_t* mutex) { return os_mutex_init(mutex); }

int os_mutex_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }

int os_mutex_trylock(pthread_mutex_t* mutex) { return pthread_mutex_trylock(mutex); }

int os_mutex_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

int os_mutex_destroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

int os_pthread_mutex_timedlock(pthread_mutex_t* mutex) {
  while (pthread_mutex_trylock(mutex) != 0) usleep(100);
  return 0;
}

int os_mutex_timedlock(pthread_mutex_t* mutex, int timeout) {
  if (timeout < 1) return -1;
  return os_pthread_mutex_timedlock(mutex);
}

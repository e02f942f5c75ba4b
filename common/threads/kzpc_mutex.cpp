/*
 * Wraps recursive POSIX mutexes, as stateless C functions and as a class that does its own
 * bookkeeping. The class counts successful locks so that init() can refuse a held mutex, and
 * tracks whether the mutex is live so that it isn't destroyed twice. The owner word is separate
 * from both and serves only CurrentThreadIsOwner().
 */
#include "common/threads/kzpc_mutex.h"

#include <errno.h>

namespace {

int InitRecursive(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int code = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return code;
}

uint32_t LowBits(pthread_t thread) { return static_cast<uint32_t>(static_cast<uintptr_t>(thread)); }

}  // namespace

extern "C" {

int kzpc_mutex_init(pthread_mutex_t* mutex) {
  InitRecursive(mutex);
  return 0;
}

int kzpc_mutex_init_ex(pthread_mutex_t* mutex, int, int, const char*, pthread_mutexattr_t*, void*) {
  return kzpc_mutex_init(mutex);
}

int kzpc_mutex_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int kzpc_mutex_trylock(pthread_mutex_t* mutex) { return pthread_mutex_trylock(mutex); }
int kzpc_mutex_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }
int kzpc_mutex_destroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

}  // extern "C"

namespace VKX {

KzpcMutex::KzpcMutex() { InitRecursive(&mutex_); }

KzpcMutex::~KzpcMutex() {
  if (live_) pthread_mutex_destroy(&mutex_);
}

int KzpcMutex::init() {
  if (live_) {
    // Destroying a held mutex is undefined: refuse as the system would.
    if (depth_.load() > 0) return EBUSY;
    const int code = pthread_mutex_destroy(&mutex_);
    if (code != 0) return code;
  }
  InitRecursive(&mutex_);
  live_ = true;
  return 0;
}

int KzpcMutex::init_ex(int, int, const char*, pthread_mutexattr_t*, void*) { return init(); }

int KzpcMutex::destroy() {
  if (!live_) return 0;
  const int code = pthread_mutex_destroy(&mutex_);
  // Cleared only on success, so after a failure the destructor still tries to destroy the mutex.
  if (code == 0) live_ = false;
  return code;
}

int KzpcMutex::lock() {
  // Stored before the call that may block, so a thread still waiting here already counts as the
  // last caller.
  owner_.store(LowBits(pthread_self()), std::memory_order_relaxed);
  const int code = pthread_mutex_lock(&mutex_);
  if (code == 0) depth_.fetch_add(1);
  return code;
}

int KzpcMutex::trylock() {
  const int code = pthread_mutex_trylock(&mutex_);
  // Nested locks count too: after two, init() gives EBUSY until both are undone. The owner word
  // stays unchanged here.
  if (code == 0) depth_.fetch_add(1);
  return code;
}

int KzpcMutex::unlock() {
  // Counted down before the release, so that no later holder's count is
  // taken back.
  const bool counted = depth_.load() > 0;
  if (counted) depth_.fetch_sub(1);
  const int code = pthread_mutex_unlock(&mutex_);
  // The mutex was not released, so the count taken off above is put back.
  if (code != 0 && counted) depth_.fetch_add(1);
  return code;
}

bool KzpcMutex::CurrentThreadIsOwner() const {
  return owner_.load(std::memory_order_relaxed) == LowBits(pthread_self());
}

}  // namespace VKX

// Recursive POSIX mutexes for code that wants plain functions or a minimal
// class: the kzpc_mutex_* functions (C linkage) act on a mutex the caller
// provides and keep no state; VKX::KzpcMutex owns its mutex and remembers
// the last thread that called lock().
//
// Every mutex made here is recursive: its holder may lock it again and must
// unlock it as often. Results are 0 or the system's error number (EBUSY from
// trylock while another thread holds it). Any thread.
#ifndef COMMON_THREADS_KZPC_MUTEX_H_
#define COMMON_THREADS_KZPC_MUTEX_H_

#include <pthread.h>

#ifdef __cplusplus
#include <atomic>
#include <cstdint>
extern "C" {
#endif

// Initialises `mutex` as a fresh recursive mutex (it must not be live).
int kzpc_mutex_init(pthread_mutex_t* mutex);
// The same as kzpc_mutex_init; the further arguments are not read.
int kzpc_mutex_init_ex(pthread_mutex_t* mutex, int type, int flags, const char* name, pthread_mutexattr_t* attr,
                       void* reserved);
int kzpc_mutex_lock(pthread_mutex_t* mutex);
int kzpc_mutex_trylock(pthread_mutex_t* mutex);
int kzpc_mutex_unlock(pthread_mutex_t* mutex);
int kzpc_mutex_destroy(pthread_mutex_t* mutex);

#ifdef __cplusplus
}  // extern "C"

namespace VKX {

class KzpcMutex {
 public:
  KzpcMutex();
  ~KzpcMutex();
  KzpcMutex(const KzpcMutex&) = delete;
  KzpcMutex& operator=(const KzpcMutex&) = delete;

  // Re-initialises the mutex, destroying the live one first; a held mutex is
  // left as it is and EBUSY returned. 0 on success.
  int init();
  int init_ex(int type, int flags, const char* name, pthread_mutexattr_t* attr, void* reserved);
  int destroy();
  int lock();  // records the caller as owner, then locks
  int trylock();
  int unlock();

  static pthread_t GetCurThreadId() { return pthread_self(); }
  // Whether the caller was the last to call lock(), compared on the low 32
  // bits of the thread identity.
  bool CurrentThreadIsOwner() const;

 private:
  pthread_mutex_t mutex_;
  bool live_ = true;  // initialised and not destroyed
  std::atomic<int> depth_{0};  // locks held (by the one holder)
  std::atomic<uint32_t> owner_{0};
};

}  // namespace VKX

#endif  // __cplusplus

#endif  // COMMON_THREADS_KZPC_MUTEX_H_

// VKX::ThreadData: the per-thread record of the library, kept under one POSIX
// thread-specific key (the thread-data key).
//
// Only what the library start-up needs is here so far: the key, created once
// on first use with destroy_current_thread_data as its destructor, a
// reference-counted record per thread, and the class of the static object the
// start-up defines, whose destructor deletes the key at process exit. The
// thread object, adoption and the thread-local storage slots join the record
// with VKX::Thread.
//
// current() and clearCurrentThreadData() act on the calling thread only. The
// count is atomic: a record may be referenced from other threads.
#ifndef COMMON_THREADS_THREAD_DATA_H_
#define COMMON_THREADS_THREAD_DATA_H_

#include <pthread.h>

#include <atomic>

namespace VKX {

class ThreadData {
 public:
  explicit ThreadData(int initialRefCount) : refCount_(initialRefCount) {}
  ThreadData(const ThreadData&) = delete;
  ThreadData& operator=(const ThreadData&) = delete;

  void ref() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // The decrement that reaches 0 deletes the record.
  void deref();

  // The calling thread's record. With `create`, a thread without one gets a
  // new record whose one reference is held by the key and dropped when the
  // thread ends; without, null for such a thread.
  static ThreadData* current(bool create);
  // Sets the calling thread's key value to null (the record is not touched).
  static void clearCurrentThreadData();

  int refCountForTesting() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  ~ThreadData() = default;

  std::atomic<int> refCount_;
};

extern pthread_key_t current_thread_data_key;
extern pthread_once_t current_thread_data_once;
void create_current_thread_data_key();
// The key's destructor: runs on a thread that ends with a record.
void destroy_current_thread_data(void* record);

// One static object of this class, defined by the library start-up, deletes
// the key at process exit (creating it first if it never existed) and resets
// the once-control, so that a later use creates the key anew.
class destroy_current_thread_data_key_dtor_class_ {
 public:
  ~destroy_current_thread_data_key_dtor_class_();
};

}  // namespace VKX

#endif  // COMMON_THREADS_THREAD_DATA_H_

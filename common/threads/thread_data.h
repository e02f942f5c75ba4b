// VKX::ThreadData: the per-thread record of the library, kept under one POSIX
// thread-specific key (the thread-data key).
//
// Every thread that touches the library has one. A thread started by
// VKX::Thread (common/workers) gets its thread object's record; any other
// thread is adopted on first demand (current(true)): it gets a record marked
// `adopted`, and the adopter the thread layer installed (setAdopter) gives it
// its AdoptedThread there and then. The record carries the thread's storage
// slots (thread_storage.h). The key's reference is dropped when the thread
// ends; for an adopted thread that ends its finish sequence (thread-local
// values destroyed) and frees the record. The key lives as long as the
// process: threads may still use their records while it exits.
//
// The thread layer sits above this one, so adoption calls up through the
// adopter, and the record reaches its thread object through the two
// functions it stores with it. current(), clearCurrentThreadData() and the
// storage act on the calling thread only; the count is atomic.
#ifndef COMMON_THREADS_THREAD_DATA_H_
#define COMMON_THREADS_THREAD_DATA_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace VKX {

class Thread;

// One storage slot of a thread: the value and the serial of the storage
// object that stored it (a slot id is reused after its object goes).
struct ThreadStorageSlot {
  void* value;
  uint32_t serial;
};

class ThreadData {
 public:
  explicit ThreadData(int initialRefCount) : refCount_(initialRefCount) {}
  ThreadData(const ThreadData&) = delete;
  ThreadData& operator=(const ThreadData&) = delete;

  void ref() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // The decrement that reaches 0 deletes the record (and its thread object).
  void deref();

  // The calling thread's record. With `create`, a thread without one is
  // adopted; without, null for such a thread.
  static ThreadData* current(bool create);
  // Called on a thread right after its record was made by adoption (the
  // record already under the key, holding the key's one reference); the
  // thread layer gives the record its thread object there. Installed once
  // at start-up, before any thread is adopted; null: records stay without.
  static void setAdopter(void (*adopt)(ThreadData* record));
  // Sets the calling thread's key value to null (the record is not touched).
  static void clearCurrentThreadData();
  // The calling thread's identity (its POSIX handle) as an opaque pointer.
  static void* currentThreadId() { return reinterpret_cast<void*>(pthread_self()); }

  int refCountForTesting() const { return refCount_.load(std::memory_order_relaxed); }

  // The owning thread object; null when none, or once it is being destroyed.
  std::atomic<Thread*> thread{nullptr};
  // Set with `thread` by the thread layer: the end of an adopted thread, and
  // the deletion of the object when the record goes.
  void (*finishThread)(Thread*) = nullptr;
  void (*deleteThread)(Thread*) = nullptr;
  pthread_t threadId = 0;
  std::vector<ThreadStorageSlot> storage;
  bool adopted = false;

 private:
  ~ThreadData();

  std::atomic<int> refCount_;
};

extern pthread_key_t current_thread_data_key;
extern pthread_once_t current_thread_data_once;
void create_current_thread_data_key();
// The key's destructor: runs on a thread that ends with a record.
void destroy_current_thread_data(void* record);

// One static object of this class, defined by the library start-up, is
// destroyed last at process exit; it leaves the key and every record under
// it in place.
class destroy_current_thread_data_key_dtor_class_ {
 public:
  ~destroy_current_thread_data_key_dtor_class_();
};

}  // namespace VKX

#endif  // COMMON_THREADS_THREAD_DATA_H_

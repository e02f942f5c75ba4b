// Thread-local storage: each thread has its own value for a storage object.
//
// VKX::ThreadStorageData is the untyped slot (an id into the calling thread's
// record, thread_data.h, plus a destructor for the values); ThreadStorage<T>
// is the typed wrapper. Works on every thread: one the library did not start
// is adopted on first use. A thread's value lives from set() to the next
// set() on that thread or to the thread's end, when it is destroyed with the
// slot's destructor. Values left in a slot whose storage object was destroyed
// are reported and left alone, and never handed to a later object that
// reuses the slot id. get()/set() act on the calling thread only.
#ifndef COMMON_THREADS_THREAD_STORAGE_H_
#define COMMON_THREADS_THREAD_STORAGE_H_

#include <cstdint>
#include <type_traits>

namespace VKX {

class ThreadData;

class ThreadStorageData {
 public:
  explicit ThreadStorageData(void (*destructor)(void*));
  ~ThreadStorageData();
  ThreadStorageData(const ThreadStorageData&) = delete;
  ThreadStorageData& operator=(const ThreadStorageData&) = delete;

  // The address of the calling thread's value, or null when it has none.
  void** get() const;
  // Stores `value` (an earlier other value is destroyed first) and returns
  // the address of the entry.
  void** set(void* value);
  // Destroys the values of an ending thread, last slot first.
  static void finish(ThreadData* record);

  int id() const { return id_; }

 private:
  int32_t id_;
  uint32_t serial_;
};

// T is a pointer (the thread's object, deleted at the thread's end) or a
// copyable value (kept in a heap copy). Threads without a value read null or
// a default T.
template <typename T>
class ThreadStorage {
 public:
  ThreadStorage() : d_(&deleteData) {}

  bool hasLocalData() const { return d_.get() != nullptr; }
  T localData() const {
    void** v = d_.get();
    if (v == nullptr) return T();
    if constexpr (std::is_pointer<T>::value) {
      return static_cast<T>(*v);
    } else {
      return *static_cast<T*>(*v);
    }
  }
  void setLocalData(T t) {
    if constexpr (std::is_pointer<T>::value) {
      d_.set(t);
    } else {
      d_.set(new T(t));
    }
  }

 private:
  static void deleteData(void* x) {
    if constexpr (std::is_pointer<T>::value) {
      delete static_cast<T>(x);
    } else {
      delete static_cast<T*>(x);
    }
  }

  ThreadStorageData d_;
};

}  // namespace VKX

#endif  // COMMON_THREADS_THREAD_STORAGE_H_

#include "common/threads/thread_data.h"

namespace VKX {

pthread_key_t current_thread_data_key;
pthread_once_t current_thread_data_once = PTHREAD_ONCE_INIT;

void create_current_thread_data_key() { pthread_key_create(&current_thread_data_key, destroy_current_thread_data); }

void destroy_current_thread_data(void* record) {
  ThreadData* data = static_cast<ThreadData*>(record);
  // The system has already cleared the value: put it back so that code run
  // while the record goes away still finds its thread.
  pthread_setspecific(current_thread_data_key, data);
  data->deref();
  pthread_setspecific(current_thread_data_key, nullptr);
}

void ThreadData::deref() {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ThreadData* ThreadData::current(bool create) {
  pthread_once(&current_thread_data_once, create_current_thread_data_key);
  ThreadData* data = static_cast<ThreadData*>(pthread_getspecific(current_thread_data_key));
  if (data == nullptr && create) {
    data = new ThreadData(1);
    pthread_setspecific(current_thread_data_key, data);
  }
  return data;
}

void ThreadData::clearCurrentThreadData() {
  pthread_once(&current_thread_data_once, create_current_thread_data_key);
  pthread_setspecific(current_thread_data_key, nullptr);
}

destroy_current_thread_data_key_dtor_class_::~destroy_current_thread_data_key_dtor_class_() {
  pthread_once(&current_thread_data_once, create_current_thread_data_key);
  pthread_key_delete(current_thread_data_key);
  // Back to the initial state: a use after this point creates a new key.
  current_thread_data_once = PTHREAD_ONCE_INIT;
}

}  // namespace VKX

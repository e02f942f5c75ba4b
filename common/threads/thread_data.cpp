#include "common/threads/thread_data.h"

#include "common/threads/thread_storage.h"

namespace VKX {

pthread_key_t current_thread_data_key;
pthread_once_t current_thread_data_once = PTHREAD_ONCE_INIT;

namespace {
// Constant-initialised: set before main, read on every adoption.
std::atomic<void (*)(ThreadData*)> adopter{nullptr};
}  // namespace

void create_current_thread_data_key() { pthread_key_create(&current_thread_data_key, destroy_current_thread_data); }

void destroy_current_thread_data(void* record) {
  ThreadData* data = static_cast<ThreadData*>(record);
  // The system has already cleared the value: put it back so that code run
  // while the record goes away still finds its thread.
  pthread_setspecific(current_thread_data_key, data);
  // A library-started thread has finished already; an adopted one ends here.
  if (data->adopted) {
    Thread* thread = data->thread.load();
    if (thread != nullptr && data->finishThread != nullptr) {
      data->finishThread(thread);
    } else {
      ThreadStorageData::finish(data);
    }
  }
  data->deref();
  pthread_setspecific(current_thread_data_key, nullptr);
}

void ThreadData::deref() {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ThreadData::~ThreadData() {
  Thread* owner = thread.exchange(nullptr);
  if (owner != nullptr && deleteThread != nullptr) deleteThread(owner);
}

ThreadData* ThreadData::current(bool create) {
  pthread_once(&current_thread_data_once, create_current_thread_data_key);
  ThreadData* data = static_cast<ThreadData*>(pthread_getspecific(current_thread_data_key));
  if (data == nullptr && create) {
    // The key holds the one reference.
    data = new ThreadData(1);
    data->adopted = true;
    data->threadId = pthread_self();
    pthread_setspecific(current_thread_data_key, data);
    // Under the key first: what the adopter runs finds this record.
    void (*adopt)(ThreadData*) = adopter.load(std::memory_order_acquire);
    if (adopt != nullptr) adopt(data);
  }
  return data;
}

void ThreadData::setAdopter(void (*adopt)(ThreadData* record)) { adopter.store(adopt, std::memory_order_release); }

void ThreadData::clearCurrentThreadData() {
  pthread_once(&current_thread_data_once, create_current_thread_data_key);
  pthread_setspecific(current_thread_data_key, nullptr);
}

destroy_current_thread_data_key_dtor_class_::~destroy_current_thread_data_key_dtor_class_() {
  // The key stays: threads still running while the process exits go on
  // finding their records under it. Deleting it, and resetting the
  // once-control for a new key, raced with their lookups and left them a
  // fresh record in place of their own.
}

}  // namespace VKX

#include "common/threads/thread_storage.h"

#include <vector>

#include "common/report/report.h"
#include "common/threads/global_static.h"
#include "common/threads/mutex.h"
#include "common/threads/thread_data.h"

namespace VKX {

namespace {

// One slot id: its destructor and the serial of the object that holds it;
// serial 0 marks a free id.
struct SlotOwner {
  void (*destructor)(void*);
  uint32_t serial;
};

using DestructorTable = std::vector<SlotOwner>;

}  // namespace

VK_GLOBAL_STATIC(DestructorTable, tsdestructors)

BasicMutex tsdestructorsMutex;

namespace {

uint32_t lastSerial = 0;  // guarded by tsdestructorsMutex

// The calling thread's entry `id`, the slots grown to reach it.
ThreadStorageSlot* Entry(int id) {
  ThreadData* data = ThreadData::current(true);
  const size_t index = static_cast<size_t>(id);
  if (data->storage.size() <= index) data->storage.resize(index + 1, ThreadStorageSlot{nullptr, 0});
  return &data->storage[index];
}

// The destructor of a value stored under `serial` in slot `id`; null when
// that storage object is gone.
void (*DestructorOf(int id, uint32_t serial))(void*) {
  tsdestructorsMutex.lock();
  void (*destructor)(void*) = nullptr;
  DestructorTable* table = tsdestructors();
  const size_t index = static_cast<size_t>(id);
  if (table != nullptr && index < table->size() && (*table)[index].serial == serial) {
    destructor = (*table)[index].destructor;
  }
  tsdestructorsMutex.unlock();
  return destructor;
}

// At the thread's end (`exiting`) or when a later object reuses the id.
void ReportLeftBehind(ThreadData* record, int id, bool exiting) {
  Thread* thread = record->thread.load();
  if (thread == nullptr) return;
  if (exiting) {
    VKX_REPORT(nullptr).warning("ThreadStorage: Thread %p exited after ThreadStorage %d destroyed",
                                static_cast<void*>(thread), id);
  } else {
    VKX_REPORT(nullptr).warning("ThreadStorage: Thread %p still held a value of ThreadStorage %d after it was destroyed",
                                static_cast<void*>(thread), id);
  }
}

}  // namespace

ThreadStorageData::ThreadStorageData(void (*destructor)(void*)) {
  tsdestructorsMutex.lock();
  DestructorTable* table = tsdestructors();
  if (table != nullptr) {
    if (++lastSerial == 0) lastSerial = 1;
    serial_ = lastSerial;
    size_t i = 0;
    while (i < table->size() && (*table)[i].serial != 0) ++i;
    if (i == table->size()) {
      table->push_back(SlotOwner{destructor, serial_});
    } else {
      (*table)[i] = SlotOwner{destructor, serial_};
    }
    id_ = static_cast<int32_t>(i);
  } else {
    // Process exit: the thread's next unused id, no destructor recorded.
    serial_ = 0;
    id_ = static_cast<int32_t>(ThreadData::current(true)->storage.size());
  }
  tsdestructorsMutex.unlock();
}

ThreadStorageData::~ThreadStorageData() {
  tsdestructorsMutex.lock();
  DestructorTable* table = tsdestructors();
  const size_t index = static_cast<size_t>(id_);
  if (table != nullptr && index < table->size() && (*table)[index].serial == serial_) {
    (*table)[index] = SlotOwner{nullptr, 0};
  }
  tsdestructorsMutex.unlock();
}

void** ThreadStorageData::get() const {
  ThreadStorageSlot* slot = Entry(id_);
  if (slot->value != nullptr && slot->serial != serial_) {
    // Left by an earlier object with this id: not ours to hand out.
    ReportLeftBehind(ThreadData::current(true), id_, false);
    *slot = ThreadStorageSlot{nullptr, 0};
  }
  return slot->value != nullptr ? &slot->value : nullptr;
}

void** ThreadStorageData::set(void* value) {
  ThreadStorageSlot* slot = Entry(id_);
  if (slot->value != nullptr && slot->value != value) {
    void* old = slot->value;
    const uint32_t oldSerial = slot->serial;
    *slot = ThreadStorageSlot{nullptr, 0};
    void (*destructor)(void*) = oldSerial == serial_ ? DestructorOf(id_, serial_) : nullptr;
    if (destructor != nullptr) {
      destructor(old);
      slot = Entry(id_);  // the destructor may have grown the slots
    } else if (oldSerial != serial_) {
      ReportLeftBehind(ThreadData::current(true), id_, false);
    }
  }
  *slot = ThreadStorageSlot{value, serial_};
  return &slot->value;
}

void ThreadStorageData::finish(ThreadData* record) {
  std::vector<ThreadStorageSlot>& storage = record->storage;
  if (storage.empty()) return;
  tsdestructorsMutex.lock();
  const bool tableGone = tsdestructors() == nullptr;
  tsdestructorsMutex.unlock();
  if (tableGone) return;
  while (!storage.empty()) {
    const int i = static_cast<int>(storage.size() - 1);
    const ThreadStorageSlot slot = storage.back();
    storage.pop_back();
    if (slot.value == nullptr) continue;
    void (*destructor)(void*) = DestructorOf(i, slot.serial);
    if (destructor != nullptr) {
      destructor(slot.value);
      // A value the destructor stored again for this slot is not kept.
      if (storage.size() > static_cast<size_t>(i)) storage[static_cast<size_t>(i)] = ThreadStorageSlot{nullptr, 0};
    } else {
      ReportLeftBehind(record, i, true);
    }
  }
  std::vector<ThreadStorageSlot>().swap(storage);
}

}  // namespace VKX

// VKX::ListData: the untyped engine of VKX::List, an array of pointer-sized
// slots with free room kept at both ends.
//
// One heap block: {ref, alloc, begin, end} (32 bytes) then `alloc` slots; the
// elements live in slots [begin, end). ref -1 marks the static empty block,
// 0 an unsharable block, n >= 1 the number of owners. None of these operations
// constructs, copies or destroys elements, and none checks sharing: the List
// template detaches first. Exhausted memory (or a capacity beyond the address
// space) ends the process with the out-of-memory report.
#ifndef COMMON_TOOLS_LIST_DATA_H_
#define COMMON_TOOLS_LIST_DATA_H_

#include <atomic>
#include <cstdint>

#include "common/global/global_types.h"

namespace VKX {

struct ListData {
  struct Data {
    std::atomic<int64_t> ref;
    int64_t alloc;
    int64_t begin;
    int64_t end;
    void* array[1];  // `alloc` slots in the heap block

    bool isShared() const { return static_cast<uint64_t>(ref.load(std::memory_order_relaxed)) > 1; }
  };

  static const Data shared_null;
  static Data* sharedNull() { return const_cast<Data*>(&shared_null); }

  // Capacity in slots for a request of n slots (the power-of-two rule).
  static ssize grow(ssize n);

  // New block for size + c slots; the c free slots go at *i (clamped to
  // [0, size]). Returns the old block, which the caller releases.
  Data* detach_grow(ssize* i, ssize c);
  // New block of exactly `alloc` slots with begin and end copied. Returns the old block.
  Data* detach(ssize alloc);
  // Resizes the current (unshared) block with realloc.
  void realloc(ssize alloc);
  static void dispose(Data* block);

  void** append(ssize n);
  void** append(const ListData& other);
  void** prepend();
  void** insert(ssize i);
  void remove(ssize i);
  void remove(ssize i, ssize n);
  void move(ssize from, ssize to);
  void** erase(void** slot);

  ssize size() const { return d->end - d->begin; }
  bool isEmpty() const { return d->end == d->begin; }
  void** at(ssize i) const { return d->array + d->begin + i; }
  void** begin() const { return d->array + d->begin; }
  void** end() const { return d->array + d->end; }

  Data* d;
};

}  // namespace VKX

#endif  // COMMON_TOOLS_LIST_DATA_H_

#include "testing/alloc_counter/alloc_counter.h"

#include <atomic>

namespace testing_alloc {
namespace internal {
// Defined beside the allocator entry points (alloc_interpose.cpp) or their
// absence (alloc_unavailable.cpp), so that any use of the counter links the
// one that was chosen.
extern std::atomic<bool> counting;
extern std::atomic<int64_t> count;
}  // namespace internal

void Start() {
  internal::count.store(0);
  internal::counting.store(true);
}

int64_t Stop() {
  internal::counting.store(false);
  return internal::count.load();
}

int64_t Count() { return internal::count.load(); }

}  // namespace testing_alloc

#include "testing/alloc_counter/alloc_counter.h"

#include <atomic>

namespace testing_alloc {
namespace internal {
std::atomic<bool> counting{false};
std::atomic<int64_t> count{0};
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

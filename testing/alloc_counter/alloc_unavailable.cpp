/*
 * Reports that counting is unavailable and defines the shared counters without any allocator
 * hooks.
 */
#include "testing/alloc_counter/alloc_counter.h"

#include <atomic>

namespace testing_alloc {
namespace internal {
std::atomic<bool> counting{false};
std::atomic<int64_t> count{0};
}  // namespace internal

bool Available() { return false; }

}  // namespace testing_alloc

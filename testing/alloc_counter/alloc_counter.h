// Counts heap allocations (malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign, operator new) made by any thread of the process
// while counting is on. Test and benchmark binaries link it to show that a
// path allocates nothing once warmed up.
//
// Sanitizer builds keep their own allocator: there Available() is false and
// the count stays 0, so callers skip their checks.
#ifndef TESTING_ALLOC_COUNTER_ALLOC_COUNTER_H_
#define TESTING_ALLOC_COUNTER_ALLOC_COUNTER_H_

#include <cstdint>

namespace testing_alloc {

bool Available();
void Start();         // resets the count and starts counting
int64_t Stop();       // stops counting; the allocations counted
int64_t Count();      // allocations counted so far

}  // namespace testing_alloc

#endif  // TESTING_ALLOC_COUNTER_ALLOC_COUNTER_H_

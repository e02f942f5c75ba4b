// Counts heap allocations of the benchmark process (malloc, calloc, realloc
// are interposed in alloc_counter.cpp). Read before and after a timed loop.
#ifndef BENCH_TEXT_TOOLKIT_ALLOC_COUNTER_H_
#define BENCH_TEXT_TOOLKIT_ALLOC_COUNTER_H_

#include <cstdint>

namespace bench {
uint64_t allocationCount();
}  // namespace bench

#endif  // BENCH_TEXT_TOOLKIT_ALLOC_COUNTER_H_

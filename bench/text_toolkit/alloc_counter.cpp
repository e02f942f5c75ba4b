/*
 * Takes the place of the process's malloc, calloc and realloc: each adds one to a shared atomic
 * counter and then hands the call to glibc's own __libc_ entry point, which avoids calling itself
 * again; freeing is not counted.
 */
#include "bench/text_toolkit/alloc_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {
std::atomic<uint64_t> g_allocations{0};
}

extern "C" void* malloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

namespace bench {
uint64_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace bench

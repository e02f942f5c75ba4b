// Replaces the C allocation entry points of the process with counting
// wrappers over glibc's own (operator new ends in malloc). Linked only into
// builds without sanitizers.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "testing/alloc_counter/alloc_counter.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* ptr);
}

namespace testing_alloc {
namespace internal {
std::atomic<bool> counting{false};
std::atomic<int64_t> count{0};
}  // namespace internal

bool Available() { return true; }

}  // namespace testing_alloc

namespace {
inline void Note() {
  if (testing_alloc::internal::counting.load(std::memory_order_relaxed)) {
    testing_alloc::internal::count.fetch_add(1, std::memory_order_relaxed);
  }
}
}  // namespace

extern "C" {

void* malloc(size_t size) {
  Note();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Note();
  return __libc_calloc(count, size);
}

void* realloc(void* ptr, size_t size) {
  Note();
  return __libc_realloc(ptr, size);
}

void free(void* ptr) { __libc_free(ptr); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  Note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* aligned_alloc(size_t alignment, size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}

}  // extern "C"

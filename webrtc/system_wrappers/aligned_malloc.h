// Aligned allocation for plane memory (frames use 64-byte alignment). Memory
// from AlignedMalloc is released with AlignedFree only.
#ifndef WEBRTC_SYSTEM_WRAPPERS_ALIGNED_MALLOC_H_
#define WEBRTC_SYSTEM_WRAPPERS_ALIGNED_MALLOC_H_

#include "webrtc/typedefs.h"

namespace webrtc {

// Null for size 0 or an alignment that is not a power of two.
void* AlignedMalloc(size_t size, size_t alignment);
void AlignedFree(void* mem_block);  // null is fine

template <typename T>
T* AlignedMalloc(size_t size, size_t alignment) {
  return static_cast<T*>(AlignedMalloc(size, alignment));
}

}  // namespace webrtc

#endif  // WEBRTC_SYSTEM_WRAPPERS_ALIGNED_MALLOC_H_

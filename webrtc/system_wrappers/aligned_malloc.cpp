/*
 * Takes aligned blocks from posix_memalign, whose memory plain free can release.
 */
#include "webrtc/system_wrappers/aligned_malloc.h"

#include <cstdlib>

namespace webrtc {

void* AlignedMalloc(size_t size, size_t alignment) {
  if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // posix_memalign rejects alignments below the pointer size, so 4 becomes 8 on a 64-bit system.
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* mem = nullptr;
  if (posix_memalign(&mem, alignment, size) != 0) return nullptr;
  return mem;
}

void AlignedFree(void* mem_block) { free(mem_block); }

}  // namespace webrtc

/*
 * Provides the static headers for null and empty arrays and the heap functions behind the shared
 * blocks. Sizes pass through blockBytes(), which rejects overflow before malloc or realloc sees
 * the number. With RoundUp the capacity is first enlarged by roundedCapacity(), and the result is
 * then checked and allocated like an exact request.
 */
#include "common/tools/array_data.h"

#include <cstdlib>
#include <new>

#include "common/global/vk_assert.h"

namespace VKX {

const ArrayData ArrayData::shared_null[2] = {
    {{-1}, 0, 0, 0, kHeaderSize},
    {{0}, 0, 0, 0, 0},
};

// The order matters: data() of an empty header points 32 bytes on, at the next entry. Entry 0
// reads its terminator from the zero ref of entry 1, and entry 1 reads its own from the all-zero
// entry 2.
const ArrayData vk_array[3] = {
    {{-1}, 0, 0, 0, ArrayData::kHeaderSize},
    {{0}, 0, 0, 0, ArrayData::kHeaderSize},
    {{0}, 0, 0, 0, 0},
};

namespace {

// Largest block we hand out: element counts and sizes stay representable as
// ssize and in the 63-bit alloc field.
constexpr size_t kMaxBlockBytes = static_cast<size_t>(INT64_MAX) / 2;

bool blockBytes(size_t objectSize, size_t headerSize, size_t capacity, size_t* bytes) {
  size_t elements;
  if (__builtin_mul_overflow(capacity, objectSize, &elements)) return false;
  if (__builtin_add_overflow(elements, headerSize, bytes)) return false;
  return *bytes <= kMaxBlockBytes;
}

}  // namespace

bool ArrayData::roundedCapacity(size_t objectSize, size_t headerSize, size_t capacity, size_t* result) noexcept {
  size_t total;
  if (objectSize == 0 || !blockBytes(objectSize, headerSize, capacity, &total)) return false;
  // Smallest power of two strictly above total: copy the top bit down, add 1.
  size_t r = total;
  // Example: a total of 65 (binary 1000001) fills up to 127, and adding 1 gives 128. A total of 64
  // also ends at 128, because the result must be strictly larger.
  r |= r >> 1;
  r |= r >> 2;
  r |= r >> 4;
  r |= r >> 8;
  r |= r >> 16;
  r |= r >> 32;
  r += 1;
  if (r > kMaxBlockBytes) return false;
  *result = (r - headerSize) / objectSize;
  return true;
}

ArrayData* ArrayData::allocate(size_t objectSize, size_t alignment, size_t capacity,
                               AllocationOptions options) noexcept {
  if (capacity == 0 && !(options & HeaderOnly)) {
    return (options & NoSharing) ? unsharableEmpty() : sharedEmpty();
  }
  // A block aligned to 8 bytes may need up to alignment - 8 bytes of padding after the 32-byte
  // header, hence alignment + 24. For alignment 8 that is exactly the 32 header bytes.
  size_t headerSize = (options & HeaderOnly) ? kHeaderSize : alignment + (kHeaderSize - 8);
  if (options & RoundUp) {
    if (!roundedCapacity(objectSize, headerSize, capacity, &capacity)) return nullptr;
  }
  size_t bytes;
  if (!blockBytes(objectSize, headerSize, capacity, &bytes)) return nullptr;
  void* block = malloc(bytes);
  if (block == nullptr) return nullptr;
  ArrayData* header = static_cast<ArrayData*>(block);
  // malloc returns raw memory, so the atomic is constructed in place before its first use.
  new (&header->ref) std::atomic<int64_t>((options & NoSharing) ? 0 : 1);
  header->size = 0;
  header->alloc = capacity;
  header->keepCapacity = (options & KeepCapacity) ? 1 : 0;
  uintptr_t base = reinterpret_cast<uintptr_t>(block);
  // Rounds the address just behind the header up to the next multiple of alignment; the mask works
  // only for powers of two.
  uintptr_t first = (base + kHeaderSize + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  header->offset = static_cast<int64_t>(first - base);
  return header;
}

ArrayData* ArrayData::reallocateUnaligned(ArrayData* data, size_t objectSize, size_t capacity,
                                          AllocationOptions options) noexcept {
  if (options & RoundUp) {
    if (!roundedCapacity(objectSize, kHeaderSize, capacity, &capacity)) return nullptr;
  }
  size_t bytes;
  if (!blockBytes(objectSize, kHeaderSize, capacity, &bytes)) return nullptr;
  // realloc carries the header along with the elements, so ref, size and offset survive the move.
  // The offset stays right only for elements stored inside the block, directly behind the header.
  void* block = realloc(data, bytes);
  if (block == nullptr) return nullptr;
  ArrayData* header = static_cast<ArrayData*>(block);
  header->alloc = capacity;
  header->keepCapacity = (options & KeepCapacity) ? 1 : 0;
  return header;
}

void ArrayData::deallocate(ArrayData* data, size_t, size_t) noexcept {
  if (data == unsharableEmpty()) return;
  VK_ASSERT_X(data == nullptr || !data->isStatic(), "ArrayData::deallocate", "static data cannot be deleted");
  free(data);
}

}  // namespace VKX

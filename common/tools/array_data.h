// VKX::ArrayData: the 32-byte header of every implicitly shared contiguous
// array (ByteArray, String, Vector).
//
// A value object holds one pointer to a header; owned elements follow it at
// header + 32, raw (non-owned) elements lie at header + offset. `ref` is -1 for
// the static headers (never counted or freed), 0 for an unsharable block with
// one owner, n >= 1 for n sharing owners. Counts change atomically, so values
// sharing a block may live on different threads; one value object is not
// guarded against concurrent writes.
//
// Null: the header is ArrayData::shared_null. Empty: size 0 (any header).
// allocate() reports exhausted memory (or a size beyond the address space)
// only by returning null; value types turn that into the fatal out-of-memory
// report (VK_CHECK_PTR).
#ifndef COMMON_TOOLS_ARRAY_DATA_H_
#define COMMON_TOOLS_ARRAY_DATA_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/global/flags.h"
#include "common/global/global_types.h"

namespace VKX {

struct ArrayData {
  enum AllocationOption {
    Default = 0,
    KeepCapacity = 1,  // the new header gets keepCapacity
    NoSharing = 2,     // ref 0; capacity 0 gives the unsharable empty header
    HeaderOnly = 4,    // no alignment room; capacity 0 still allocates a header
    RoundUp = 8,       // capacity rounded up by the growth rule
  };
  using AllocationOptions = Flags<AllocationOption>;

  static constexpr int64_t kHeaderSize = 32;

  std::atomic<int64_t> ref;
  int64_t size;
  uint64_t alloc : 63;        // element slots (text types: including the terminator)
  uint64_t keepCapacity : 1;  // the owner asked for this capacity
  int64_t offset;             // from this header to the first element

  void* data() { return reinterpret_cast<char*>(this) + offset; }
  const void* data() const { return reinterpret_cast<const char*>(this) + offset; }

  int64_t refCount() const { return ref.load(std::memory_order_relaxed); }
  bool isStatic() const { return refCount() == -1; }
  bool isSharable() const { return refCount() != 0; }
  // -1 or at least 2: a static header always counts as shared.
  bool isShared() const { return static_cast<uint64_t>(refCount()) > 1; }
  bool isRaw() const { return offset != kHeaderSize; }
  bool needsDetach() const { return isShared() || isRaw(); }

  // Take a reference: counted only when ref >= 1.
  void takeRef() {
    if (refCount() >= 1) ref.fetch_add(1, std::memory_order_relaxed);
  }
  // Release a reference. True when the caller must deallocate the block.
  bool releaseRef() {
    int64_t count = refCount();
    if (count == -1) return false;
    if (count == 0) return true;
    return ref.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

  // Options that a detaching copy carries over (the keepCapacity bit).
  AllocationOptions detachFlags() const { return keepCapacity ? AllocationOptions(KeepCapacity) : AllocationOptions(); }

  // New header with size 0 and room for `capacity` elements; null when the
  // heap refuses or the size cannot be represented. alignment: power of two >= 8.
  static ArrayData* allocate(size_t objectSize, size_t alignment, size_t capacity,
                             AllocationOptions options = Default) noexcept;
  // Resizes an owned, unshared block (header and elements) with realloc,
  // keeping ref, size and offset; alloc and keepCapacity are set from the
  // arguments. Null on failure, the old block then stays valid.
  static ArrayData* reallocateUnaligned(ArrayData* data, size_t objectSize, size_t capacity,
                                        AllocationOptions options = Default) noexcept;
  // Returns a block to the heap; ignores the unsharable empty header.
  static void deallocate(ArrayData* data, size_t objectSize, size_t alignment) noexcept;

  // Growth rule: (smallest power of two strictly above capacity * objectSize
  // + headerSize, minus headerSize) / objectSize, in 64 bits. False on overflow.
  static bool roundedCapacity(size_t objectSize, size_t headerSize, size_t capacity, size_t* result) noexcept;

  // The null header, followed by 32 zero bytes (entry 1).
  static const ArrayData shared_null[2];

  static constexpr ArrayData* sharedNull() noexcept { return const_cast<ArrayData*>(&shared_null[0]); }
  static ArrayData* sharedEmpty() noexcept;
  static ArrayData* unsharableEmpty() noexcept;
};

VKX_DECLARE_OPERATORS_FOR_FLAGS(ArrayData::AllocationOptions)

// Static headers: 0 the shared empty value, 1 the unsharable empty value,
// 2 all zero (ends the table).
extern const ArrayData vk_array[3];

inline ArrayData* ArrayData::sharedEmpty() noexcept { return const_cast<ArrayData*>(&vk_array[0]); }
inline ArrayData* ArrayData::unsharableEmpty() noexcept { return const_cast<ArrayData*>(&vk_array[1]); }

static_assert(sizeof(ArrayData) == 32, "the shared array header is four 64-bit words");

}  // namespace VKX

#endif  // COMMON_TOOLS_ARRAY_DATA_H_

/*
 * Checks the header layout, the growth rule, the reference counting and the reallocation of the
 * shared array block. The tests work on bare headers, without a value type around them, so they
 * release blocks themselves, through Freer or by an explicit deallocate().
 */
#include <memory>
#include "common/tools/array_data.h"

#include <cstring>

#include "gtest/gtest.h"

namespace VKX {
namespace {

// Lets a unique_ptr free the block even when an ASSERT leaves the test early. It ignores the
// reference count, so it suits only blocks with a single owner.
struct Freer {
  void operator()(ArrayData* d) const { ArrayData::deallocate(d, 1, 8); }
};

TEST(ArrayDataTest, StaticHeaders) {
  const ArrayData* null = ArrayData::sharedNull();
  EXPECT_EQ(null->refCount(), -1);
  EXPECT_EQ(null->size, 0);
  EXPECT_EQ(null->alloc, 0u);
  EXPECT_EQ(null->offset, 32);
  EXPECT_TRUE(null->isShared());
  EXPECT_TRUE(null->isStatic());
  EXPECT_FALSE(null->isRaw());
  // data() of the null header points into the second, all-zero table entry, so even a null value
  // reads as a terminated empty text.
  EXPECT_EQ(*static_cast<const char*>(null->data()), 0);
  // Read as char16_t because text types with two-byte characters need two zero bytes as
  // terminator.
  EXPECT_EQ(*static_cast<const char16_t*>(ArrayData::sharedEmpty()->data()), 0);
  EXPECT_EQ(*static_cast<const char16_t*>(ArrayData::unsharableEmpty()->data()), 0);
  EXPECT_EQ(ArrayData::sharedEmpty()->refCount(), -1);
  EXPECT_EQ(ArrayData::unsharableEmpty()->refCount(), 0);
  EXPECT_FALSE(ArrayData::unsharableEmpty()->isShared());
  EXPECT_EQ(vk_array[2].offset, 0);
}

// Exact requests keep their capacity, while RoundUp turns the block size, header included, into
// the next larger power of two. For one byte that is 1 + 32 = 33 -> 64, which leaves 32 slots.
TEST(ArrayDataTest, AllocateCapacities) {
  struct Case {
    size_t objectSize;
    size_t capacity;
    ArrayData::AllocationOptions options;
    uint64_t alloc;
  } cases[] = {
      {1, 33, ArrayData::RoundUp, 96},   // 33 + 32 = 65 -> 128
      {2, 10, ArrayData::RoundUp, 16},   // 20 + 32 = 52 -> 64
      {1, 32, ArrayData::RoundUp, 96},   // a power of two doubles: 64 -> 128
      {1, 1, ArrayData::RoundUp, 32},
      {1, 96, ArrayData::RoundUp, 224},
      {1, 201, ArrayData::Default, 201},
      {4, 7, ArrayData::RoundUp, 8},     // 28 + 32 = 60 -> 64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.objectSize << " x " << c.capacity);
    std::unique_ptr<ArrayData, Freer> d(ArrayData::allocate(c.objectSize, 8, c.capacity, c.options));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->alloc, c.alloc);
    EXPECT_EQ(d->refCount(), 1);
    EXPECT_EQ(d->size, 0);
    EXPECT_EQ(d->offset, 32);
    EXPECT_FALSE(d->keepCapacity);
    memset(d->data(), 'x', c.alloc * c.objectSize);  // the whole capacity is writable
  }
}

// Capacity 0 selects a static header unless HeaderOnly asks for a block of its own, which is what
// a header for non-owned bytes needs.
TEST(ArrayDataTest, ZeroCapacityAndOptions) {
  EXPECT_EQ(ArrayData::allocate(1, 8, 0), ArrayData::sharedEmpty());
  EXPECT_EQ(ArrayData::allocate(1, 8, 0, ArrayData::NoSharing), ArrayData::unsharableEmpty());

  std::unique_ptr<ArrayData, Freer> header(ArrayData::allocate(1, 8, 0, ArrayData::HeaderOnly));
  ASSERT_NE(header, nullptr);
  EXPECT_NE(header.get(), ArrayData::sharedEmpty());
  EXPECT_EQ(header->refCount(), 1);
  EXPECT_EQ(header->alloc, 0u);

  std::unique_ptr<ArrayData, Freer> kept(
      ArrayData::allocate(1, 8, 10, ArrayData::KeepCapacity | ArrayData::NoSharing));
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->keepCapacity);
  EXPECT_EQ(kept->alloc, 10u);  // reads without bit 63
  uint64_t word;
  // Byte 16 is the third word of the header, behind ref and size. Reading it raw pins down that
  // keepCapacity occupies the top bit and alloc the 63 bits below.
  memcpy(&word, reinterpret_cast<const char*>(kept.get()) + 16, sizeof(word));
  EXPECT_EQ(word, (uint64_t{1} << 63) | 10u);
  EXPECT_EQ(kept->refCount(), 0);
  EXPECT_TRUE(kept->detachFlags() & ArrayData::KeepCapacity);

  // A wider alignment moves the elements behind the header, at most into
  // the room reserved for it, and they stay inside the block.
  std::unique_ptr<ArrayData, Freer> wide(ArrayData::allocate(1, 64, 4));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ((reinterpret_cast<uintptr_t>(wide->data())) % 64, 0u);
  EXPECT_GE(wide->offset, ArrayData::kHeaderSize);
  // For alignment 64 the padding behind the header stays below 64 bytes, so the offset is under
  // 96.
  EXPECT_LT(wide->offset, ArrayData::kHeaderSize + 64);
  memset(wide->data(), 0x5A, 4);
  EXPECT_EQ(wide->size, 0);
  EXPECT_EQ(wide->alloc, 4u);
}

TEST(ArrayDataTest, OversizedRequestsReturnNull) {
  // With one-byte elements the product still fits, and adding the header size is what overflows.
  // The next request already overflows in the multiplication.
  EXPECT_EQ(ArrayData::allocate(1, 8, SIZE_MAX, ArrayData::RoundUp), nullptr);
  EXPECT_EQ(ArrayData::allocate(16, 8, SIZE_MAX / 8), nullptr);
  size_t out = 0;
  EXPECT_FALSE(ArrayData::roundedCapacity(8, 32, SIZE_MAX / 4, &out));
  // Totals past 2 GiB are rounded in 64 bits instead of wrapping.
  ASSERT_TRUE(ArrayData::roundedCapacity(1, 32, (size_t{1} << 31) + 1, &out));
  // The total is 2^31 + 33, whose next power of two is 2^32; taking off the 32 header bytes gives
  // the capacity.
  EXPECT_EQ(out, (size_t{1} << 32) - 32);
}

// The count runs 1, 2, 1 and then reaches the last release, which returns true. releaseRef() frees
// nothing itself, so the deallocate() call must follow. Static and unsharable headers keep their
// values of -1 and 0 throughout.
TEST(ArrayDataTest, ReferenceRules) {
  ArrayData* d = ArrayData::allocate(1, 8, 4);
  ASSERT_NE(d, nullptr);
  d->takeRef();
  EXPECT_EQ(d->refCount(), 2);
  EXPECT_TRUE(d->isShared());
  EXPECT_FALSE(d->releaseRef());
  EXPECT_FALSE(d->isShared());
  EXPECT_TRUE(d->releaseRef());
  ArrayData::deallocate(d, 1, 8);

  ArrayData* staticHeader = ArrayData::sharedNull();
  staticHeader->takeRef();
  EXPECT_FALSE(staticHeader->releaseRef());
  EXPECT_EQ(staticHeader->refCount(), -1);

  ArrayData* unsharable = ArrayData::unsharableEmpty();
  unsharable->takeRef();
  EXPECT_EQ(unsharable->refCount(), 0);
  EXPECT_TRUE(unsharable->releaseRef());
  ArrayData::deallocate(unsharable, 1, 8);  // ignored
  EXPECT_EQ(unsharable->refCount(), 0);
}

TEST(ArrayDataTest, ReallocateKeepsHeaderFields) {
  ArrayData* d = ArrayData::allocate(1, 8, 10);
  ASSERT_NE(d, nullptr);
  d->size = 5;
  // Six bytes include the terminator, which the comparison after the reallocation relies on.
  memcpy(d->data(), "hello", 6);
  // 40 + 32 = 72 rounds up to 128, leaving 96 slots. The old pointer must not be used after
  // success, so the result replaces it at once.
  d = ArrayData::reallocateUnaligned(d, 1, 40, ArrayData::RoundUp | ArrayData::KeepCapacity);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->alloc, 96u);
  EXPECT_TRUE(d->keepCapacity);
  EXPECT_EQ(d->size, 5);
  EXPECT_EQ(d->refCount(), 1);
  EXPECT_STREQ(static_cast<char*>(d->data()), "hello");
  ArrayData::deallocate(d, 1, 8);
}

}  // namespace
}  // namespace VKX

/*
 * Checks the memory rules of Plane: when it allocates, when it reuses what it has, and how it
 * moves between owned memory and a caller's buffer. Comparing buffer pointers before and after a
 * call shows whether memory was reused or exchanged, while sizes and strides show whether the
 * bookkeeping followed. Each test builds its own planes, so the tests share no state.
 */
#include "webrtc/common_video/plane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace webrtc {
namespace {

TEST(PlaneTest, NewPlaneIsEmptyAndOwning) {
  Plane p;
  EXPECT_EQ(0, p.allocated_size());
  EXPECT_EQ(0, p.stride());
  EXPECT_TRUE(p.IsZeroSize());
  EXPECT_TRUE(p.owns_memory());
  EXPECT_EQ(nullptr, p.buffer());
}

TEST(PlaneTest, CreateEmptyPlaneRejectsNonPositiveArguments) {
  Plane p;
  EXPECT_EQ(-1, p.CreateEmptyPlane(0, 10, 10));
  EXPECT_EQ(-1, p.CreateEmptyPlane(10, 0, 10));
  EXPECT_EQ(-1, p.CreateEmptyPlane(10, 10, 0));
  EXPECT_EQ(0, p.CreateEmptyPlane(100, 10, 100));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p.buffer()) % 64);
  EXPECT_EQ(-1, p.MaybeResize(0));
}

TEST(PlaneTest, GrowingKeepsThePictureAndFittingRequestsReuseMemory) {
  Plane p;
  std::vector<uint8_t> src(100);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(0, p.Copy(100, 10, src.data()));
  // 200 exceeds the 100 allocated, so Grow moves to a fresh block and carries over the first 100
  // bytes. The plane size stays 100, because MaybeResize changes only the capacity.
  ASSERT_EQ(0, p.MaybeResize(200));
  EXPECT_EQ(200, p.allocated_size());
  EXPECT_EQ(100, p.plane_size());
  EXPECT_EQ(0, memcmp(src.data(), p.buffer(), 100));
  const uint8_t* memory = p.buffer();
  // 150 fits in the 200 held, so nothing is allocated and allocated_size() does not drop to 150.
  EXPECT_EQ(0, p.CreateEmptyPlane(150, 15, 150));
  EXPECT_EQ(memory, p.buffer());
  EXPECT_EQ(200, p.allocated_size());
}

TEST(PlaneTest, WrapPresentsTheCallersBufferAndCopyReturnsToOwnMemory) {
  std::vector<uint8_t> outside(64, 7);
  Plane p;
  ASSERT_EQ(0, p.CreateEmptyPlane(32, 8, 32));
  uint8_t* own = p.buffer();
  EXPECT_EQ(0, p.CreatePlaneWithoutAlloc(64, 8, outside.data()));
  EXPECT_FALSE(p.owns_memory());
  EXPECT_EQ(outside.data(), static_cast<const Plane&>(p).buffer());
  EXPECT_EQ(64, p.allocated_size());
  // Writing must never go into the caller's buffer, even when the request
  // fits the wrapped size.
  std::vector<uint8_t> src(16, 9);
  // Grow drops the wrapped size of 64 and goes back to the owned capacity of 32; 16 fits there, so
  // the earlier pointer returns.
  ASSERT_EQ(0, p.Copy(16, 4, src.data()));
  EXPECT_TRUE(p.owns_memory());
  EXPECT_EQ(own, p.buffer());
  EXPECT_EQ(std::vector<uint8_t>(64, 7), outside);
}

TEST(PlaneTest, CopyOfAnotherPlane) {
  Plane a, b;
  // A plane that never had memory has an allocated size of 0, which Copy refuses as a source.
  EXPECT_EQ(-1, b.Copy(a));
  std::vector<uint8_t> src(40, 3);
  ASSERT_EQ(0, a.Copy(40, 8, src.data()));
  ASSERT_EQ(0, b.Copy(a));
  EXPECT_EQ(40, b.plane_size());
  EXPECT_EQ(8, b.stride());
  EXPECT_EQ(0, memcmp(src.data(), b.buffer(), 40));
}

TEST(PlaneTest, SwapOfOwningPlanesExchangesEverything) {
  Plane a, b;
  ASSERT_EQ(0, a.CreateEmptyPlane(100, 10, 100));
  ASSERT_EQ(0, b.CreateEmptyPlane(50, 5, 40));
  const uint8_t* mem_a = a.buffer();
  const uint8_t* mem_b = b.buffer();
  a.Swap(b);
  EXPECT_EQ(mem_b, a.buffer());
  EXPECT_EQ(50, a.allocated_size());
  EXPECT_EQ(40, a.plane_size());
  EXPECT_EQ(5, a.stride());
  EXPECT_EQ(mem_a, b.buffer());
  EXPECT_EQ(100, b.allocated_size());
}

TEST(PlaneTest, SwapWithAWrappingPlaneLeavesEachPlaneConsistent) {
  std::vector<uint8_t> outside(300, 1);
  Plane owner, wrapper;
  ASSERT_EQ(0, owner.CreateEmptyPlane(100, 10, 100));
  wrapper.CreatePlaneWithoutAlloc(300, 30, outside.data());
  // The 100 owned bytes cannot hold the wrapped 300, so Swap first grows owner to 300 and only
  // then exchanges the fields. Without that step wrapper would end up with only 100 bytes.
  owner.Swap(wrapper);
  // This plane now presents the wrapped picture.
  EXPECT_FALSE(owner.owns_memory());
  EXPECT_EQ(outside.data(), static_cast<const Plane&>(owner).buffer());
  EXPECT_EQ(300, owner.allocated_size());
  EXPECT_EQ(30, owner.stride());
  // The other presents memory at least as large as its recorded size.
  EXPECT_TRUE(wrapper.owns_memory());
  EXPECT_GE(wrapper.allocated_size(), 300);
  ASSERT_NE(nullptr, wrapper.buffer());
  memset(wrapper.buffer(), 0, static_cast<size_t>(wrapper.allocated_size()));  // ASan checks the extent
}

}  // namespace
}  // namespace webrtc

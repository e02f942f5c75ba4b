/*
 * Checks the capacity arithmetic, zero filling and copy-on-write of Vector through its public
 * methods, using the capacities to tell which path a reallocation took.
 */
#include "common/tools/vector.h"

#include "gtest/gtest.h"

namespace VKX {
namespace {

TEST(VectorTest, ReallocZeroFillsAndShrinksToNull) {
  Vector<int> v{1, 2, 3};
  v.reallocData(5, 8, ArrayData::AllocationOptions());
  ASSERT_EQ(v.size(), 5);
  EXPECT_EQ(v.at(3), 0);
  EXPECT_EQ(v.at(4), 0);
  EXPECT_EQ(v.at(2), 3);
  v.reallocData(0, 0, ArrayData::AllocationOptions());
  EXPECT_TRUE(v.isNull());
}

TEST(VectorTest, GrowthCapacities) {
  Vector<int> v;
  v.append(1);
  EXPECT_EQ(v.capacity(), 8);  // 4 + 32 -> 64
  // Seven appends fill the block of 8; the last makes 9 elements, 36 bytes, and forces growth.
  for (int i = 0; i < 8; ++i) v.append(i);
  EXPECT_EQ(v.capacity(), 24);  // 36 + 32 -> 128
  // 10 differs from the present capacity, so a new block is allocated and rounded to the same 24.
  v.reallocData(v.size(), 10, ArrayData::RoundUp);
  EXPECT_EQ(v.capacity(), 24);  // 40 + 32 -> 128
}

TEST(VectorTest, CopyOnWriteAndKeepCapacity) {
  Vector<long long> a{1, 2};
  Vector<long long> b = a;
  EXPECT_TRUE(a.isSharedWith(b));
  b[0] = 9;
  EXPECT_EQ(a.at(0), 1);
  EXPECT_EQ(b.at(0), 9);

  a.reserve(100);
  EXPECT_EQ(a.capacity(), 100);
  Vector<long long> c = a;
  c.append(3);  // the detaching copy keeps the reservation
  EXPECT_EQ(c.capacity(), 100);
  // The argument lives in the vector itself.
  a.append(a.at(1));
  EXPECT_EQ(a, (Vector<long long>{1, 2, 2}));
  a.remove(0, 2);
  EXPECT_EQ(a, (Vector<long long>{2}));
}

}  // namespace
}  // namespace VKX

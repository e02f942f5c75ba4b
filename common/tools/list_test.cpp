/*
 * Checks the slot engine on its own and then the typed list built on it. The fixture puts a block
 * into a chosen layout, so a test can state where begin, end and the values must lie after one
 * operation. The typed tests look at contents, capacity and sharing through the public calls, and
 * they cover elements kept in slots as well as elements kept as heap nodes.
 */
#include "common/tools/list.h"

#include <cstdint>
#include <string>

#include "common/tools/byte_array.h"

#include "gtest/gtest.h"

namespace VKX {
namespace {

// Slot layout checks run on the engine directly.
class ListDataTest : public testing::Test {
 protected:
  // A private block of `alloc` slots holding `count` values from slot `begin`.
  void SetUpBlock(ssize alloc, ssize begin, ssize count) {
    // The static empty block must never be resized or freed, so detach(0) first swaps in a private
    // block. The old block it returns is that static one, which is why the result is dropped.
    ListData::Data* shared = ListData::sharedNull();
    data_.d = shared;
    data_.detach(0);
    data_.realloc(alloc);
    data_.d->begin = begin;
    data_.d->end = begin + count;
    // Values start at 1, so no test value looks like an empty slot. They are plain numbers stored
    // as pointers and are never dereferenced.
    for (ssize i = 0; i < count; ++i) *data_.at(i) = reinterpret_cast<void*>(i + 1);
  }
  ~ListDataTest() override {
    // A test that never calls SetUpBlock would leave d null, so each test here sets up its block
    // first.
    if (data_.d != ListData::sharedNull()) ListData::dispose(data_.d);
  }
  intptr_t At(ssize i) const { return reinterpret_cast<intptr_t>(*data_.at(i)); }

  ListData data_{};
};

TEST(ListDataGrowTest, Capacities) {
  // Capacity plus the 32-byte header fills a power of two: 4 slots make 64 bytes, 12 make 128, 28
  // make 256. A request of 4 already fills 64 bytes and still moves on to 12, so some room is left
  // over.
  struct Case {
    ssize request, capacity;
  } cases[] = {{1, 4}, {4, 12}, {5, 12}, {12, 28}, {28, 60}, {0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ListData::grow(c.request), c.capacity);
  }
}

TEST_F(ListDataTest, PrependIntoFullFrontReallocatesAndCentres) {
  // Begin is 0, so there is no free slot in front. After growth the old value sits in slot 10 and
  // the new slot is 9, which leaves nine free slots before them and one after.
  SetUpBlock(4, 0, 1);
  void** slot = data_.prepend();
  EXPECT_EQ(data_.d->alloc, 12);
  EXPECT_EQ(data_.d->begin, 9);
  EXPECT_EQ(data_.d->end, 11);
  EXPECT_EQ(slot, data_.d->array + 9);
  EXPECT_EQ(data_.d->array[10], reinterpret_cast<void*>(1));
}

TEST_F(ListDataTest, AppendSlidesToFrontInsteadOfGrowing) {
  // The three values fill slots 9 to 11, so the end is full while nine slots are free in front.
  // Moving the values to slot 0 makes room at slot 3 without a larger block.
  SetUpBlock(12, 9, 3);
  void** slot = data_.append(1);
  EXPECT_EQ(data_.d->alloc, 12);
  EXPECT_EQ(data_.d->begin, 0);
  EXPECT_EQ(slot, data_.d->array + 3);
  EXPECT_EQ(At(0), 1);
  EXPECT_EQ(At(2), 3);
}

TEST_F(ListDataTest, InsertRemoveAndMoveKeepOrder) {
  SetUpBlock(12, 4, 4);  // 1 2 3 4 with room on both sides
  *data_.insert(1) = reinterpret_cast<void*>(9);  // front side moves left
  EXPECT_EQ(data_.d->begin, 3);
  *data_.insert(4) = reinterpret_cast<void*>(8);  // back side moves right
  std::string order;
  for (ssize i = 0; i < data_.size(); ++i) order += std::to_string(At(i));
  // The first insert gives 1 9 2 3 4, and the second puts 8 before the 4 at index 4.
  EXPECT_EQ(order, "192384");
  // Removing index 1 leaves 1 2 3 8 4, removing two from index 2 leaves 1 2 4, and moving index 0
  // to 1 gives 2 1 4.
  data_.remove(1);
  data_.remove(2, 2);
  data_.move(0, 1);
  order.clear();
  for (ssize i = 0; i < data_.size(); ++i) order += std::to_string(At(i));
  EXPECT_EQ(order, "214");
}

TEST(ListTest, AppendGrowsByPowerOfTwoWithoutCopying) {
  List<int> list;
  list.append(0);
  EXPECT_EQ(list.capacityForTesting(), 4);
  for (int i = 1; i < 5; ++i) list.append(i);
  EXPECT_EQ(list.capacityForTesting(), 12);
  EXPECT_EQ(list, (List<int>{0, 1, 2, 3, 4}));
}

TEST(ListTest, CopyOnWrite) {
  List<std::string> a{"x", "y"};  // heap nodes
  List<std::string> b = a;
  EXPECT_TRUE(a.isSharedWith(b));
  b.append("z");
  EXPECT_FALSE(a.isSharedWith(b));
  EXPECT_EQ(a.size(), 2);
  EXPECT_EQ(b.size(), 3);
  EXPECT_EQ(b.dataForTesting().d->begin, 0);  // free room at the end
  b.removeAt(0);
  EXPECT_EQ(a.at(0), "x");
  EXPECT_EQ(b.at(0), "y");

  List<int> c{1, 2, 3};
  List<int> d = c;
  // Writing through the non-const operator[] has to detach d first, or c would see the 7 as well.
  d[1] = 7;
  EXPECT_EQ(c.at(1), 2);
  EXPECT_EQ(d.at(1), 7);
}

TEST(ListTest, InsertAndRemoveEdges) {
  List<std::string> list{"b"};
  list.insert(0, "a");
  list.insert(list.size(), "c");
  // The argument refers to an element of the list being changed, so its value must survive the
  // shifting of the slots.
  list.insert(1, list.at(0));  // a value from the list itself
  EXPECT_EQ(list, (List<std::string>{"a", "a", "b", "c"}));
  // Indexes just outside the list, -1 and size(), are ignored and all four elements stay.
  list.removeAt(-1);
  list.removeAt(list.size());
  EXPECT_EQ(list.size(), 4);
  // The range is half open: indexes 1 and 2 go, and the result is the index where the removed
  // range began.
  EXPECT_EQ(list.erase(1, 3), 1);
  EXPECT_EQ(list, (List<std::string>{"a", "c"}));
  EXPECT_EQ(list.takeFirst(), "a");
  list.append(list.at(0));
  EXPECT_EQ(list, (List<std::string>{"c", "c"}));
}

TEST(ListTest, ManyPrependsAndAppendsStayOrdered) {
  List<intptr_t> list;
  for (intptr_t i = 1; i <= 200; ++i) {
    list.prepend(-i);
    list.append(i);
  }
  ASSERT_EQ(list.size(), 400);
  // The values run from -200 to -1 and then from 1 to 200. Zero is missing, so the offset changes
  // from 200 to 199 at index 200.
  for (ssize i = 0; i < 400; ++i) ASSERT_EQ(list.at(i), i < 200 ? i - 200 : i - 199);
}

// erase keeps to the list: the part of a range that lies outside it is cut
// off, for lists of elements in their slots and of elements on the heap, and
// for a list that shares its block with a copy.
TEST(ListTest, EraseClampsItsRangeToTheList) {
  // The result is `first` clamped to [0, 4]. An empty or reversed range such as (3, 1) removes
  // nothing and still returns 3.
  struct Case {
    ssize first, last, result;
    const char* left;
  } cases[] = {
      {2, 10, 2, "ab"},        {-3, 1, 0, "bcd"},        {-5, 10, 0, ""},       {4, 9, 4, "abcd"},
      {7, 9, 4, "abcd"},       {-9, -2, 0, "abcd"},      {3, 1, 3, "abcd"},      {INT64_MIN, INT64_MAX, 0, ""},
      {INT64_MAX, INT64_MAX, 4, "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "erase(" << c.first << ", " << c.last << ")");
    List<std::string> heap{"a", "b", "c", "d"};
    const List<std::string> copy = heap;
    EXPECT_EQ(heap.erase(c.first, c.last), c.result);
    std::string left;
    for (const std::string& e : heap) left += e;
    EXPECT_EQ(left, c.left);
    // The erase worked on a detached block, so the copy keeps all four elements.
    EXPECT_EQ(copy, (List<std::string>{"a", "b", "c", "d"}));

    List<ByteArray> slots{ByteArray("a"), ByteArray("b"), ByteArray("c"), ByteArray("d")};
    EXPECT_EQ(slots.erase(c.first, c.last), c.result);
    ByteArray joined;
    for (const ByteArray& e : slots) joined.append(e);
    EXPECT_EQ(joined, ByteArray(c.left));
  }
}

}  // namespace
}  // namespace VKX

/*
 * Checks the hash functions against values worked out by hand, then drives Hash through growth,
 * replacement, sharing, iteration and erasing. Since the seed can differ from one process to the
 * next, the table tests compare capacities, sizes and relative order and assume no fixed iteration
 * order.
 */
#include "common/text/hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/vkx/string_helpers.h"

namespace VKX {
namespace {

String L1(const char* s) { return String(0, UnicodeChar(' ')).append(Latin1String(s)); }

void fillKey(String* k, int i) {
  char buf[16];
  snprintf(buf, sizeof(buf), "key%d", i);
  *k = L1(buf);
}

TEST(HashFunctionTest, Values) {
  EXPECT_EQ(7u, jhash(String(), 7));
  EXPECT_EQ(97u, jhash(L1("a"), 0));
  EXPECT_EQ(3105u, jhash(L1("ab"), 0));
  EXPECT_EQ(3105u, jhash(ByteArray("ab"), 0));
  EXPECT_EQ(3105u, jhash(Latin1String("ab"), 0));
  const String s = L1("xaby");
  // Starts at unit 1 and takes two units, so a slice has to hash like a whole string "ab".
  EXPECT_EQ(3105u, jhash(StringRef(&s, 1, 2), 0));
  EXPECT_EQ(11u, jhash(0.0f, 11));
  EXPECT_EQ(11u, jhash(-0.0f, 11));
  EXPECT_EQ(11u, jhash(-0.0, 11));
  EXPECT_NE(jhash(1.0f, 11), jhash(2.0f, 11));
  EXPECT_NE(jhash(std::nanf(""), 0), 0u);
  EXPECT_EQ(97u, vk_hash(L1("a")));
  String longText;
  // Units run from 0xFFFF down to 0xFC18, large enough to reach the top bits that must be folded
  // away.
  for (int i = 0; i < 1000; ++i) longText.append(UnicodeChar(static_cast<unsigned short>(0xFFFF - i)));
  EXPECT_LE(vk_hash(longText), 0x0FFFFFFFu);
  EXPECT_EQ(vk_hash(StringRef(&longText)), vk_hash(longText));
}

TEST(HashTest, BucketsGrowThroughPrimes) {
  Hash<int, int> h;
  EXPECT_EQ(0, h.capacity());
  EXPECT_EQ(-1, h.dataForTesting()->ref.load());
  h.insert(0, 0);
  EXPECT_EQ(17, h.capacity());
  EXPECT_NE(-1, vk_hash_seed_for_testing());
  EXPECT_EQ(static_cast<unsigned>(vk_hash_seed_for_testing()), h.dataForTesting()->seed);
  for (int i = 1; i < 17; ++i) h.insert(i, i);
  EXPECT_EQ(17, h.capacity());
  // The 18th entry finds 17 entries in 17 buckets, so the table grows before the node is linked.
  h.insert(17, 17);
  EXPECT_EQ(37, h.capacity());
  for (int i = 18; i < 37; ++i) h.insert(i, i);
  EXPECT_EQ(37, h.capacity());
  h.insert(37, 37);
  EXPECT_EQ(67, h.capacity());
  for (int i = 0; i < 38; ++i) EXPECT_EQ(i, h.value(i, -1));
  for (int i = 0; i < 38; ++i) h.remove(i);
  EXPECT_EQ(67, h.capacity());  // never shrinks
  EXPECT_TRUE(h.isEmpty());

  Hash<int, int> r;
  r.reserve(100);
  // 67 buckets would be too few for 100 entries, so 7 bits are chosen.
  EXPECT_EQ(131, r.capacity());
  EXPECT_EQ(7, r.dataForTesting()->userNumBits);
}

TEST(HashTest, InsertReplacesAndLookups) {
  Hash<String, int> h;
  h.insert(L1("a"), 1);
  h.insert(L1("b"), 2);
  h.insert(L1("a"), 3);
  EXPECT_EQ(2, h.size());
  EXPECT_EQ(3, h.value(L1("a")));
  EXPECT_EQ(-1, h.value(L1("c"), -1));
  EXPECT_TRUE(h.contains(L1("b")));
  EXPECT_EQ(1, h.remove(L1("b")));
  EXPECT_EQ(0, h.remove(L1("b")));
  EXPECT_FALSE(h.contains(L1("b")));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_FALSE((Hash<String, int>().contains(L1("a"))));
  Hash<String, HashDummyValue> set;
  set.insert(L1("k"));
  set.insert(L1("k"));
  EXPECT_EQ(1, set.size());
  EXPECT_EQ(24u, sizeof(HashNode<String, HashDummyValue>));
}

TEST(HashTest, CopiesShareUntilWritten) {
  Hash<int, int> a;
  for (int i = 0; i < 10; ++i) a.insert(i, i * 10);
  Hash<int, int> b = a;
  EXPECT_TRUE(a.isSharedWith(b));
  // Replacing the value of an existing key must detach as well, or a would read 333.
  b.insert(3, 333);
  EXPECT_FALSE(a.isSharedWith(b));
  EXPECT_EQ(30, a.value(3));
  EXPECT_EQ(333, b.value(3));
}

TEST(HashTest, IterationAndEraseOnSharedTable) {
  Hash<int, int> a;
  for (int i = 0; i < 50; ++i) a.insert(i * 7, i);
  std::vector<int> order;
  for (auto it = a.begin(); it != a.end(); ++it) order.push_back(it.key());
  ASSERT_EQ(50u, order.size());
  // Backwards iteration visits the same keys in reverse.
  std::vector<int> back;
  auto it = a.end();
  // Starts at end(), so the first step back has to find the last filled bucket.
  do {
    --it;
    back.push_back(it.key());
  } while (it != a.begin());
  EXPECT_EQ(std::vector<int>(order.rbegin(), order.rend()), back);

  Hash<int, int> copy = a;
  // victim still points into the table shared with a, so erase() must find the same node again in
  // the private table of copy.
  auto victim = copy.begin();
  for (int i = 0; i < 10; ++i) ++victim;
  auto next = copy.erase(victim);
  EXPECT_FALSE(a.isSharedWith(copy));
  EXPECT_EQ(50, a.size());
  EXPECT_EQ(49, copy.size());
  EXPECT_EQ(order[11], next.key());
  EXPECT_FALSE(copy.contains(order[10]));
  EXPECT_TRUE(a.contains(order[10]));
  EXPECT_TRUE(copy.erase(copy.end()) == copy.end());
}

TEST(HashTest, EqualHashesKeepOrderAcrossRehash) {
  // "Aa" and "BB" hash alike under every seed (31 * 'A' + 'a' == 31 * 'B' + 'B').
  for (const char* first : {"Aa", "BB"}) {
    SCOPED_TRACE(first);
    // Both insertion orders are tried, so a rehash that reversed or sorted equal hashes would fail
    // one of them.
    const String a = L1(first), b = L1(first[0] == 'A' ? "BB" : "Aa");
    Hash<String, int> h;
    h.insert(a, 1);
    h.insert(b, 2);
    for (int i = 0; i < 200; ++i) {
      String k;
      fillKey(&k, i);
      h.insert(k, i);
    }
    // 202 entries take the table through 37, 67 and 131 buckets to 257, so the pair is moved
    // several times.
    EXPECT_GT(h.capacity(), 200);
    ssize posA = -1, posB = -1, pos = 0;
    for (auto it = h.begin(); it != h.end(); ++it, ++pos) {
      if (it.key() == a) posA = pos;
      if (it.key() == b) posB = pos;
    }
    EXPECT_EQ(posA + 1, posB);
  }
}

}  // namespace
}  // namespace VKX

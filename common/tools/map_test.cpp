/*
 * Checks the map against std::map and looks inside its tree. After a series of changes, the
 * helpers compare contents and order with the model and test parent links, colours, black heights
 * and the begin node. Further tests cover copy on write, node identity across removals and
 * non-trivial contents. The last two tests exercise the aligned storage functions, which share
 * nothing with the tree.
 */
#include "common/tools/map.h"

#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace VKX {
namespace {

using LLMap = Map<long long, long long>;
using LLNode = MapNode<long long, long long>;

// Checks the tree under `node`; returns its black height, or -1 on a fault.
int blackHeight(const MapNodeBase* node, const MapNodeBase* parent, std::string* fault) {
  // An empty child counts as one black leaf, so a node with one child is also held to equal black
  // heights.
  if (node == nullptr) return 1;
  // The walk goes on after a fault and a later message replaces an earlier one, so an empty string
  // at the end means none was found.
  if (node->parent() != parent) *fault = "parent link";
  if (node->color() == MapNodeBase::Red && ((node->left && node->left->color() == MapNodeBase::Red) ||
                                            (node->right && node->right->color() == MapNodeBase::Red))) {
    *fault = "red node with red child";
  }
  int l = blackHeight(node->left, node, fault);
  int r = blackHeight(node->right, node, fault);
  if (l != r) *fault = "black heights differ";
  return l + (node->color() == MapNodeBase::Black ? 1 : 0);
}

// Counts the nodes on the longest path down, so a single node has height 1.
int height(const MapNodeBase* node) {
  return node ? 1 + std::max(height(node->left), height(node->right)) : 0;
}

// Red-black invariants, order, size and the most-left node against a model.
void expectValid(const LLMap& map, const std::map<long long, long long>& model) {
  const MapDataBase* d = map.dataForTesting();
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_EQ(map.size(), static_cast<int>(model.size()));
  if (d->root()) {
    EXPECT_EQ(d->root()->color(), MapNodeBase::Black);
    EXPECT_EQ(d->mostLeftNode, map.begin().node());
    // begin() returns mostLeftNode itself, so an independent walk down the left links is needed to
    // prove it right.
    const MapNodeBase* leftmost = d->root();
    while (leftmost->left) leftmost = leftmost->left;
    EXPECT_EQ(d->mostLeftNode, leftmost);
  }
  std::string fault;
  // Passing the header as the root's parent checks that link as well.
  blackHeight(d->root(), &d->header, &fault);
  EXPECT_EQ(fault, "");
  auto it = model.begin();
  for (LLMap::const_iterator m = map.begin(); m != map.end(); ++m, ++it) {
    // Stops before the model's end is dereferenced if the map's links yield too many nodes.
    ASSERT_NE(it, model.end());
    EXPECT_EQ(m.key(), it->first);
    EXPECT_EQ(m.value(), it->second);
  }
  EXPECT_EQ(it, model.end());
}

TEST(MapTest, AscendingInsertsStayBalanced) {
  LLMap map;
  std::map<long long, long long> model;
  // Ascending keys would make a chain of 1000 nodes without rebalancing.
  for (long long k = 1; k <= 1000; ++k) {
    map.insert(k, k * 10);
    model[k] = k * 10;
  }
  expectValid(map, model);
  // A red-black tree of n nodes is at most 2 * log2(n + 1) high. For 1000 nodes that is about
  // 19.9, so 19 levels at most.
  EXPECT_LE(height(map.dataForTesting()->root()), 2 * std::log2(1001.0));
  const MapNodeBase* header = &map.dataForTesting()->header;
  const MapNodeBase* largest = header->previousNode();
  EXPECT_EQ(static_cast<const LLNode*>(largest)->key, 1000);
  // Stepping forward from the largest node must arrive at the header, which is the end position.
  EXPECT_EQ(largest->nextNode(), header);
  EXPECT_EQ(map.lastKey(), 1000);
  EXPECT_EQ(map.firstKey(), 1);
}

TEST(MapTest, RandomInsertsAndRemovesKeepInvariants) {
  // The fixed seed repeats the same sequence on each run.
  std::mt19937 rng(11);
  LLMap map;
  std::map<long long, long long> model;
  for (int step = 0; step < 4000; ++step) {
    // Only 300 keys over 4000 steps, so inserts often replace a value and removes meet both
    // present and absent keys.
    long long key = static_cast<long long>(rng() % 300);
    if (rng() % 3 == 0) {
      // Both calls return the number of removed entries, so a miss must give 0 in each.
      EXPECT_EQ(map.remove(key), static_cast<int>(model.erase(key)));
    } else {
      map.insert(key, step);
      model[key] = step;
    }
    // The full check walks the whole tree, so it runs at steps 0, 97, 194 and so on, and once more
    // after the loop.
    if (step % 97 == 0) {
      SCOPED_TRACE(step);
      expectValid(map, model);
    }
  }
  expectValid(map, model);
  while (!model.empty()) {  // drain from the smallest: the most-left node moves right or up
    EXPECT_EQ(map.firstKey(), model.begin()->first);
    map.remove(model.begin()->first);
    model.erase(model.begin());
    expectValid(map, model);
  }
  EXPECT_EQ(map.begin(), map.end());
}

TEST(MapTest, ReplaceKeepsSizeAndSmallestUpdatesBegin) {
  LLMap map;
  map.insert(5, 1);
  map.insert(5, 2);
  EXPECT_EQ(map.size(), 1);
  EXPECT_EQ(map.value(5), 2);
  map.insert(3, 0);
  EXPECT_EQ(map.begin().key(), 3);
  // Key 4 lies between the stored 3 and 5, so the search ends at a neighbour and must still report
  // a miss.
  EXPECT_EQ(map.value(4, -1), -1);
  EXPECT_TRUE(map.contains(3));
  EXPECT_EQ(map.find(7), map.end());
}

TEST(MapTest, CopyOnWriteKeepsShape) {
  LLMap a;
  // The eighth key, 25, forces a recolouring, so the tree to be copied has both colours below its
  // root.
  for (long long k : {50, 20, 80, 10, 30, 70, 90, 25}) a.insert(k, -k);
  LLMap b = a;
  EXPECT_TRUE(a.isSharedWith(b));
  // Called directly to copy the tree without changing it, so that the two shapes can be compared.
  b.detach_helper();
  EXPECT_FALSE(a.isSharedWith(b));
  // Equality looks at keys and values only, which is why the loop below compares colours and
  // children separately.
  EXPECT_EQ(a, b);
  // Same shape and colours, node by node in order.
  for (LLMap::const_iterator x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    const MapNodeBase* nx = x.node();
    const MapNodeBase* ny = y.node();
    EXPECT_EQ(nx->color(), ny->color());
    EXPECT_EQ(nx->left == nullptr, ny->left == nullptr);
    EXPECT_EQ(nx->right == nullptr, ny->right == nullptr);
  }
  b.insert(1, 1);
  EXPECT_EQ(a.size(), 8);
  EXPECT_EQ(b.size(), 9);
  LLMap c = a;
  // Removes the root's key from a shared tree. The removal must work on c's own copy and leave a's
  // node in place.
  c.remove(50);
  EXPECT_TRUE(a.contains(50));
}

TEST(MapTest, RemovingNodeWithTwoChildrenRelinksSuccessor) {
  LLMap map;
  for (long long k = 1; k <= 15; ++k) map.insert(k, k);
  // The map is not shared, so the removal makes no copy and the recorded addresses can be compared
  // afterwards.
  std::map<long long, const MapNodeBase*> addresses;
  for (LLMap::const_iterator it = map.begin(); it != map.end(); ++it) addresses[it.key()] = it.node();
  const MapNodeBase* root = map.dataForTesting()->root();
  long long rootKey = static_cast<const LLNode*>(root)->key;
  // The root must have two children, or the removal would not reach the successor case.
  ASSERT_TRUE(root->left && root->right);
  map.remove(rootKey);
  // The 14 remaining keys must still be in their old nodes. Copying the successor's contents into
  // the root's node would change one address.
  for (LLMap::const_iterator it = map.begin(); it != map.end(); ++it) EXPECT_EQ(addresses[it.key()], it.node());
}

TEST(MapTest, NonTrivialValues) {
  Map<std::string, std::string> map;
  // Strings of 40 characters are too long for the inline buffers of common library
  // implementations, so a missed or doubled destructor call affects real heap memory.
  for (int i = 0; i < 100; ++i) map.insert("key" + std::to_string(i), std::string(40, static_cast<char>('a' + i % 26)));
  Map<std::string, std::string> copy = map;
  copy.insert("key5", "changed");
  // Index 5 gives the letter 'a' + 5, which is 'f'. The original must not see the copy's new
  // value.
  EXPECT_EQ(map.value("key5"), std::string(40, 'f'));
  EXPECT_EQ(copy.value("key5"), "changed");
  for (int i = 0; i < 100; i += 2) copy.remove("key" + std::to_string(i));
  // Replacing key5 added no entry, so removing the 50 even keys from 100 leaves 50.
  EXPECT_EQ(copy.size(), 50);
}

TEST(ContiguousCacheDataTest, AlignedBlocks) {
  // 4 and 8 use the fixed 8-byte offset, and the larger values take the rounding path.
  for (int alignment : {4, 8, 16, 64, 256}) {
    SCOPED_TRACE(alignment);
    void* p = ContiguousCacheData::allocateData(100, alignment);
    ASSERT_NE(p, nullptr);
    // An alignment below 8 still gives an address that is a multiple of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(alignment < 8 ? 8 : alignment), 0u);
    // Filling all 100 bytes must leave the block address saved before p intact, since freeData
    // reads it next.
    memset(p, 0x5a, 100);
    ContiguousCacheData::freeData(p);
  }
  ContiguousCacheData::freeData(nullptr);
}

// Sizes and alignments no block can be made for give null, not a block too
// small for its own bookkeeping.
TEST(ContiguousCacheDataTest, RefusesNegativeSizesAndOddAlignments) {
  struct Case {
    int size;
    int alignment;
  };
  // The first five cases are refused for their size and the last two for their alignment. Added to
  // the extra room, -1 would wrap to 7 bytes, less than the saved address needs, and -8 with
  // alignment 64 would wrap to 56.
  const Case cases[] = {{-1, 8}, {-1, 4}, {-8, 64}, {INT_MIN, 8}, {INT_MIN, 16}, {100, 24}, {100, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", alignment " << c.alignment);
    EXPECT_EQ(ContiguousCacheData::allocateData(c.size, c.alignment), nullptr);
  }
  // Size 0 is valid: the block then holds only its saved address, and the result must still be
  // freed.
  void* empty = ContiguousCacheData::allocateData(0, 8);
  ASSERT_NE(empty, nullptr);
  ContiguousCacheData::freeData(empty);
}

}  // namespace
}  // namespace VKX

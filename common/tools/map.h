// VKX::Map<K, V>: implicitly shared ordered map on a red-black tree
// (engine: MapDataBase).
//
// Keys are unique and ordered by operator<. Copies share one tree until one
// of them changes (copy on write); the owner that drops the count to 0
// destroys the nodes. Copies may be read and released on different threads;
// one Map object belongs to one thread at a time. Node types must not be
// aligned above 16 (single nodes are freed as plain allocations).
#ifndef COMMON_TOOLS_MAP_H_
#define COMMON_TOOLS_MAP_H_

#include <new>
#include <utility>

#include "common/global/vk_assert.h"
#include "common/tools/map_data.h"

namespace VKX {

// Stores typed keys and values in the nodes of an untyped tree engine. Memory, links and colours
// belong to the engine, while key comparison and the construction and destruction of contents
// happen here. Lookups descend from the header's left link, and a change first detaches, then
// searches the private tree, then hands the node to the engine for balancing. The last owner
// destroys all contents before the nodes are freed, because both walks follow the same links.
template <typename K, typename V>
struct MapNode : public MapNodeBase {
  K key;
  V value;

  MapNode* leftNode() const { return static_cast<MapNode*>(left); }
  MapNode* rightNode() const { return static_cast<MapNode*>(right); }
  const MapNode* next() const { return static_cast<const MapNode*>(nextNode()); }

  // Duplicates this subtree into map object d (colours and shape kept).
  MapNode* copy(MapDataBase* d) const {
    // With a null parent createNode only allocates and counts the node, so nothing is rebalanced
    // and the new map's size adds up by itself. The caller must link the returned subtree root.
    MapNode* n = static_cast<MapNode*>(d->createNode(sizeof(MapNode), alignof(MapNode), nullptr, false));
    new (&n->key) K(key);
    new (&n->value) V(value);
    n->setColor(color());
    if (left) {
      n->left = leftNode()->copy(d);
      n->left->setParent(n);
    }
    if (right) {
      n->right = rightNode()->copy(d);
      n->right->setParent(n);
    }
    return n;
  }
  // Ends the lifetime of keys and values only. The links stay intact so that freeTree can walk the
  // same nodes afterwards.
  void destroySubTree() {
    key.~K();
    value.~V();
    if (left) leftNode()->destroySubTree();
    if (right) rightNode()->destroySubTree();
  }
};

template <typename K, typename V>
class Map {
  using Node = MapNode<K, V>;
  static_assert(alignof(Node) <= 16, "map nodes are freed as plain allocations");

 public:
  // Costs no allocation: empty maps share the static block until the first change.
  Map() noexcept : d_(MapDataBase::sharedNull()) {}
  Map(const Map& other) : d_(other.d_) {
    // A positive count is shared by adding an owner, 0 forces a deep copy, and -1 keeps the static
    // pointer uncounted. Relaxed order is enough because `other` keeps the block alive meanwhile.
    int64_t count = d_->ref.load(std::memory_order_relaxed);
    if (count > 0) {
      d_->ref.fetch_add(1, std::memory_order_relaxed);
    } else if (count == 0) {
      d_ = MapDataBase::sharedNull();
      copyFrom(other.d_);
    }
  }
  Map(Map&& other) noexcept : d_(other.d_) { other.d_ = MapDataBase::sharedNull(); }
  ~Map() { release(d_); }
  // The parameter is already a copy or a moved map, so swapping is enough. The old tree is
  // released when the parameter is destroyed, and self-assignment needs no special case.
  Map& operator=(Map other) noexcept {
    std::swap(d_, other.d_);
    return *this;
  }

  int size() const { return d_->size; }
  bool isEmpty() const { return d_->size == 0; }
  bool isSharedWith(const Map& other) const { return d_ == other.d_; }
  void clear() { *this = Map(); }

  // Inserts or replaces the value of `key`.
  void insert(const K& key, const V& value) {
    // Must come before the search, since detaching replaces the nodes and would leave found
    // pointers in the old tree.
    detach();
    Node* n = root();
    // y ends as the parent of the new node. Starting at the header with left set makes the first
    // node of an empty tree the root.
    MapNodeBase* y = &d_->header;
    Node* lastNode = nullptr;
    bool left = true;
    while (n) {
      y = n;
      // Equal keys go left, so one comparison per level is enough and lastNode ends as the
      // smallest key not less than `key`. With root 20 and right child 30, inserting 25 goes
      // right, then left, and links under 30 on its left.
      if (!(n->key < key)) {
        lastNode = n;
        left = true;
        n = n->leftNode();
      } else {
        left = false;
        n = n->rightNode();
      }
    }
    if (lastNode && !(key < lastNode->key)) {
      lastNode->value = value;
      return;
    }
    // Construct the contents before linking: rebalancing only moves pointers.
    Node* z = static_cast<Node*>(d_->createNode(sizeof(Node), alignof(Node), nullptr, false));
    new (&z->key) K(key);
    new (&z->value) V(value);
    // createNode has already counted the node and linkNode counts it again, so one count is taken
    // back here.
    --d_->size;
    linkNode(z, y, left);
  }

  // Removes `key`; returns the number of removed entries (0 or 1).
  int remove(const K& key) {
    // Searching before detaching keeps a miss from copying a shared tree.
    if (findNode(key) == nullptr) return 0;
    detach();
    // The detach may have replaced every node, so the key is looked up again in the private tree.
    Node* n = findNode(key);
    n->key.~K();
    n->value.~V();
    d_->freeNodeAndRebalance(n);
    return 1;
  }

  bool contains(const K& key) const { return findNode(key) != nullptr; }
  V value(const K& key, const V& fallback = V()) const {
    const Node* n = findNode(key);
    return n ? n->value : fallback;
  }
  const K& firstKey() const {
    VK_ASSERT_X(!isEmpty(), "Map<K, V>::firstKey", "empty map");
    return static_cast<const Node*>(d_->mostLeftNode)->key;
  }
  const K& lastKey() const {
    VK_ASSERT_X(!isEmpty(), "Map<K, V>::lastKey", "empty map");
    // Stepping back from the header enters the root and follows right links to the largest node.
    return static_cast<const Node*>(d_->header.previousNode())->key;
  }

  // In-order iteration; the end is the map object's header.
  class const_iterator {
   public:
    // Holds a bare node pointer and no share of the tree. It stays valid while other nodes are
    // removed, but not after its own node is freed. The end position has no key or value to read.
    explicit const_iterator(const MapNodeBase* n) : n_(n) {}
    const K& key() const { return static_cast<const Node*>(n_)->key; }
    const V& value() const { return static_cast<const Node*>(n_)->value; }
    const V& operator*() const { return value(); }
    const_iterator& operator++() {
      n_ = n_->nextNode();
      return *this;
    }
    const_iterator& operator--() {
      n_ = n_->previousNode();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return n_ == o.n_; }
    bool operator!=(const const_iterator& o) const { return n_ != o.n_; }
    const MapNodeBase* node() const { return n_; }

   private:
    const MapNodeBase* n_;
  };
  // The static empty block has a null mostLeftNode, so the root is tested to make begin() equal
  // end() there too.
  const_iterator begin() const { return const_iterator(root() ? d_->mostLeftNode : &d_->header); }
  const_iterator end() const { return const_iterator(&d_->header); }
  const_iterator find(const K& key) const {
    const Node* n = findNode(key);
    return n ? const_iterator(n) : end();
  }

  bool operator==(const Map& other) const {
    if (d_ == other.d_) return true;
    if (size() != other.size()) return false;
    // Equal sizes let one end test serve both iterators. Pairs are compared in key order, so trees
    // of different shape can be equal.
    for (const_iterator a = begin(), b = other.begin(); a != end(); ++a, ++b) {
      if (a.key() < b.key() || b.key() < a.key() || !(a.value() == b.value())) return false;
    }
    return true;
  }

  void detach() {
    // Counts 0 and 1 mean a sole owner. The static block's -1 also leads to a copy, which gives
    // the map a block it may write to.
    if (d_->ref.load(std::memory_order_relaxed) != 0 && d_->ref.load(std::memory_order_relaxed) != 1) detach_helper();
  }
  void detach_helper() {
    MapDataBase* x = MapDataBase::createData();
    if (d_->header.left) {
      Node* r = static_cast<Node*>(d_->header.left)->copy(x);
      x->header.left = r;
      // The parent link to the header is what lets in-order stepping stop at the end position.
      r->setParent(&x->header);
    }
    // Released only after copying, because this may drop the last count and free the source tree.
    release(d_);
    d_ = x;
    d_->recalcMostLeftNode();
  }

  const MapDataBase* dataForTesting() const { return d_; }

 private:
  Node* root() const { return static_cast<Node*>(d_->header.left); }
  const Node* findNode(const K& key) const {
    Node* n = root();
    Node* lastNode = nullptr;
    while (n) {
      if (!(n->key < key)) {
        lastNode = n;
        n = n->leftNode();
      } else {
        n = n->rightNode();
      }
    }
    return (lastNode && !(key < lastNode->key)) ? lastNode : nullptr;
  }
  Node* findNode(const K& key) { return const_cast<Node*>(static_cast<const Map*>(this)->findNode(key)); }
  void linkNode(Node* z, MapNodeBase* parent, bool left) {
    ++d_->size;
    if (left) {
      parent->left = z;
      // Also covers the first node: in an empty map mostLeftNode is the header, which is then the
      // parent.
      if (parent == d_->mostLeftNode) d_->mostLeftNode = z;
    } else {
      parent->right = z;
    }
    z->setParent(parent);
    d_->rebalance(z);
  }
  // Overwrites d_ without releasing it, so d_ must not own a block when this is called.
  void copyFrom(MapDataBase* other) {
    d_ = MapDataBase::createData();
    if (other->header.left) {
      Node* r = static_cast<Node*>(other->header.left)->copy(d_);
      d_->header.left = r;
      r->setParent(&d_->header);
    }
    d_->recalcMostLeftNode();
  }
  static void release(MapDataBase* d) {
    int64_t count = d->ref.load(std::memory_order_relaxed);
    if (count == -1) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last owner. The
    // acquire-release order makes the other owners' earlier accesses complete before the nodes are
    // destroyed. A count of 0 has one owner and skips the decrement.
    if (count != 0 && d->ref.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (d->header.left) {
      static_cast<Node*>(d->header.left)->destroySubTree();
      d->freeTree(d->header.left, alignof(Node));
    }
    MapDataBase::freeData(d);
  }

  MapDataBase* d_;
};

}  // namespace VKX

#endif  // COMMON_TOOLS_MAP_H_

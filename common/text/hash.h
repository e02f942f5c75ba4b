// VKX::Hash<K, V>: implicitly shared, chained hash table with a prime number
// of buckets (engine: HashData). Hash<K, HashDummyValue> is a set.
//
// Copies share one table (atomic count) until one of them changes; a change
// first gives the changing copy a private table. One Hash object belongs to
// one thread at a time. Every table hashes with the process-wide seed, read
// once from the random device (or a time/pid/address mix) by the first table
// that is written; a key hashes alike in every table of one process. Buckets
// grow (17, 37, 67, 131, ...) before the load passes one node per bucket and
// never shrink. Iteration runs bucket by bucket. No operation throws;
// exhausted memory ends the process.
#ifndef COMMON_TEXT_HASH_H_
#define COMMON_TEXT_HASH_H_

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "common/global/vk_assert.h"
#include "common/text/string.h"
#include "common/text/string_ref.h"
#include "common/tools/byte_array.h"
#include "common/tools/list.h"

namespace VKX {

// Seeded hashes: h = seed, then h = 31 h + each byte or unit.
unsigned int jhash(const ByteArray& key, unsigned int seed = 0) noexcept;
unsigned int jhash(const String& key, unsigned int seed = 0) noexcept;
unsigned int jhash(const StringRef& key, unsigned int seed = 0) noexcept;
unsigned int jhash(Latin1String key, unsigned int seed = 0) noexcept;
// Either zero gives the seed; other values (NaN included) hash their bytes.
unsigned int jhash(float key, unsigned int seed = 0) noexcept;
unsigned int jhash(double key, unsigned int seed = 0) noexcept;
// Folding in the upper bits keeps apart keys that differ only there: 1 << 32 gives 2 ^ seed, where
// plain truncation would give the seed alone.
inline unsigned int jhash(const volatile void* key, unsigned int seed = 0) noexcept {
  const uint64_t k = reinterpret_cast<uintptr_t>(key);
  return static_cast<unsigned int>((k >> 31) ^ k) ^ seed;
}
// Negative keys do not hash as their int form does: -1 gives the seed here, since the low 32 bits
// of both terms cancel, but seed ^ 0xFFFFFFFF as an int.
inline unsigned int jhash(long long key, unsigned int seed = 0) noexcept {
  const uint64_t k = static_cast<uint64_t>(key);
  return static_cast<unsigned int>((k >> 31) ^ k) ^ seed;
}
inline unsigned int jhash(unsigned long long key, unsigned int seed = 0) noexcept {
  return static_cast<unsigned int>((key >> 31) ^ key) ^ seed;
}
inline unsigned int jhash(long key, unsigned int seed = 0) noexcept { return jhash(static_cast<long long>(key), seed); }
inline unsigned int jhash(unsigned long key, unsigned int seed = 0) noexcept {
  return jhash(static_cast<unsigned long long>(key), seed);
}
inline unsigned int jhash(int key, unsigned int seed = 0) noexcept { return static_cast<unsigned int>(key) ^ seed; }
inline unsigned int jhash(unsigned int key, unsigned int seed = 0) noexcept { return key ^ seed; }

// Unseeded hash of UTF-16 units, at most 0x0FFFFFFF.
unsigned int vk_hash(const String& key) noexcept;
unsigned int vk_hash(const StringRef& key) noexcept;

// The process-wide seed: -1 until the first table is written.
int vk_hash_seed_for_testing() noexcept;

// Header of one table, also used as the end node of its own chains: seen as a Node, its fakeNext
// is read as next. fakeNext must therefore stay the first member.
struct HashData {
  // HashNode starts with the same two fields, and the engine reaches typed nodes through this
  // view, so the order must match in both.
  struct Node {
    Node* next;
    unsigned int h;
  };

  Node* fakeNext;  // always null: the table ends every chain
  Node** buckets;
  std::atomic<int64_t> ref;  // -1 static, 0 unshared, n owners
  int size;
  int nodeSize;
  int userNumBits;
  int numBits;
  int numBuckets;
  unsigned int seed;
  unsigned int sharable : 1;
  unsigned int strictAlignment : 1;
  unsigned int reserved : 30;

  void* allocateNode(int nodeAlign);
  void freeNode(void* node);
  HashData* detach_helper(void (*node_duplicate)(Node*, void*), void (*node_delete)(Node*), int nodeSize,
                          int nodeAlign);
  void free_helper(void (*node_delete)(Node*));
  void rehash(int hint);
  // Call this before linking a new node. With 17 entries in 17 buckets it moves to 37, and true
  // means that a link address found earlier may lie in the freed bucket array.
  bool willGrow() {
    if (size >= numBuckets) {
      rehash(numBits + 1);
      return true;
    }
    return false;
  }
  Node* firstNode();
  // The cast turns the static table's -1 into a huge number, so that table counts as shared too.
  bool isShared() const { return static_cast<uint64_t>(ref.load(std::memory_order_relaxed)) > 1; }

  static Node* nextNode(Node* node);
  static Node* previousNode(Node* node);
  static HashData* sharedNull() { return const_cast<HashData*>(&shared_null); }
  static const HashData shared_null;
};

// Value type of a set.
struct HashDummyValue {};

// next and h come first to match HashData::Node. The key is const because a changed key would no
// longer lie where its hash points.
template <typename K, typename V>
struct HashNode {
  HashNode* next;
  const unsigned int h;
  const K key;
  V value;
  HashNode(const K& k, const V& v, unsigned int hash, HashNode* n) : next(n), h(hash), key(k), value(v) {}
  bool same_key(unsigned int h0, const K& k) const { return h0 == h && k == key; }
};

template <typename K>
struct HashNode<K, HashDummyValue> {
  HashNode* next;
  const unsigned int h;
  const K key;
  HashNode(const K& k, const HashDummyValue&, unsigned int hash, HashNode* n) : next(n), h(hash), key(k) {}
  bool same_key(unsigned int h0, const K& k) const { return h0 == h && k == key; }
};

// insert and remove follow one path: detach() makes the table private, findNode() returns the
// address of the link that leads to the key or ends its chain, and the node is linked or unlinked
// through that address. The order matters, since a link found before detaching belongs to the old
// table.
template <typename K, typename V>
class Hash {
  using Node = HashNode<K, V>;

 public:
  // A bare node pointer that holds no reference to its table. begin() does not detach, so writing
  // through its iterators reaches every Hash sharing the table; find() gives an iterator into a
  // private one.
  class iterator {
   public:
    iterator() = default;
    explicit iterator(void* node) : i(reinterpret_cast<HashData::Node*>(node)) {}
    const K& key() const { return concrete()->key; }
    V& value() const { return concrete()->value; }
    V& operator*() const { return concrete()->value; }
    bool operator==(const iterator& o) const { return i == o.i; }
    bool operator!=(const iterator& o) const { return i != o.i; }
    iterator& operator++() {
      i = HashData::nextNode(i);
      return *this;
    }
    iterator& operator--() {
      i = HashData::previousNode(i);
      return *this;
    }
    Node* concrete() const { return reinterpret_cast<Node*>(i); }
    HashData::Node* i = nullptr;
  };
  using const_iterator = iterator;

  Hash() noexcept : d(HashData::sharedNull()) {}
  Hash(const Hash& other) : d(other.d) {
    if (d->ref.load(std::memory_order_relaxed) > 0) d->ref.fetch_add(1, std::memory_order_relaxed);
  }
  Hash(Hash&& other) noexcept : d(other.d) { other.d = HashData::sharedNull(); }
  ~Hash() { release(d); }
  Hash& operator=(const Hash& other) {
    Hash copy(other);
    std::swap(d, copy.d);
    return *this;
  }
  Hash& operator=(Hash&& other) noexcept {
    std::swap(d, other.d);
    return *this;
  }

  ssize size() const { return d->size; }
  ssize count() const { return d->size; }
  bool isEmpty() const { return d->size == 0; }
  int capacity() const { return d->numBuckets; }
  bool isSharedWith(const Hash& other) const { return d == other.d; }
  const HashData* dataForTesting() const { return d; }

  // Values below 1 become 1 because rehash takes only negative hints as reservations; 0 would be
  // read as a bit count.
  void reserve(ssize n) {
    detach();
    const ssize wanted = n < 1 ? 1 : (n > (1 << 30) ? (1 << 30) : n);  // bit counts above 30 are out of range
    d->rehash(-static_cast<int>(wanted));
  }
  void clear() { *this = Hash(); }

  iterator insert(const K& key, const V& value) {
    detach();
    unsigned int h;
    Node** node = findNode(key, &h);
    if (*node == e) {
      // Growing frees the bucket array the link may lie in, so the key is looked up again with the
      // hash already computed.
      if (d->willGrow()) node = findNode(key, h);
      return iterator(createNode(h, key, value, node));
    }
    assignValue(*node, value);
    return iterator(*node);
  }
  // Sets only: insert(key).
  iterator insert(const K& key) { return insert(key, V()); }

  // Detaches even when the key turns out to be missing, as the caller may write through the
  // result; constFind() leaves a shared table shared.
  iterator find(const K& key) {
    detach();
    return iterator(*findNode(key));
  }
  const_iterator constFind(const K& key) const { return iterator(*findNode(key)); }
  bool contains(const K& key) const { return *findNode(key) != e; }
  V value(const K& key, const V& fallback = V()) const {
    Node* n = *findNode(key);
    return n == e ? fallback : n->value;
  }
  ssize remove(const K& key) {
    if (isEmpty()) return 0;
    detach();
    Node** node = findNode(key);
    if (*node == e) return 0;
    Node* next = (*node)->next;
    // The link lies in the bucket array or in the node before, so it outlives the deleted node;
    // next has to be read first.
    deleteNode(*node);
    *node = next;
    --d->size;
    return 1;
  }
  List<K> keys() const {
    List<K> result;
    result.reserve(size());
    for (iterator it = begin(); it != end(); ++it) result.append(it.key());
    return result;
  }

  iterator begin() const { return iterator(d->firstNode()); }
  iterator end() const { return iterator(e); }

  iterator erase(iterator it) {
    if (it == end()) return it;
    // The iterator points into the shared table, so its place is noted as a bucket and the steps
    // from that chain's head. detach() preserves both: the third node of bucket 5 is found again
    // two steps into the copy's bucket 5.
    if (d->isShared()) {
      const int bucket = static_cast<int>(it.i->h % static_cast<unsigned>(d->numBuckets));
      iterator walk(d->buckets[bucket]);
      int steps = 0;
      while (walk != it) {
        ++steps;
        ++walk;
      }
      detach();
      it = iterator(d->buckets[bucket]);
      while (steps-- > 0) ++it;
    }
    iterator next = it;
    ++next;
    Node* node = it.concrete();
    Node** link = reinterpret_cast<Node**>(&d->buckets[node->h % static_cast<unsigned>(d->numBuckets)]);
    while (*link != node) link = &(*link)->next;
    *link = node->next;
    deleteNode(node);
    --d->size;
    return next;
  }

 private:
  static void assignValue(Node* n, const V& v) {
    if constexpr (!std::is_same<V, HashDummyValue>::value) n->value = v;
  }
  static void duplicateNode(HashData::Node* original, void* newNode) {
    Node* o = reinterpret_cast<Node*>(original);
    new (newNode) Node(o->key, valueOf(o), o->h, nullptr);
  }
  static V valueOf(Node* n) {
    if constexpr (std::is_same<V, HashDummyValue>::value) {
      return V();
    } else {
      return n->value;
    }
  }
  void deleteNode(Node* node) {
    node->~Node();
    d->freeNode(node);
  }
  static void release(HashData* x) {
    const int64_t count = x->ref.load(std::memory_order_relaxed);
    if (count == -1) return;
    // Acquire-release order makes the other owners' last accesses happen before the table is freed
    // by whoever drops the final reference.
    if (count == 0 || x->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) freeData(x);
  }
  static void freeData(HashData* x) {
    Node* end = reinterpret_cast<Node*>(x);
    for (int i = 0; i < x->numBuckets; ++i) {
      Node* cur = reinterpret_cast<Node*>(x->buckets[i]);
      while (cur != end) {
        Node* next = cur->next;
        cur->~Node();
        x->freeNode(cur);
        cur = next;
      }
    }
    x->free_helper(nullptr);
  }
  // Also copies the static table, whose count is -1. The old table is released only after the copy
  // has been made from it.
  void detach() {
    const int64_t count = d->ref.load(std::memory_order_relaxed);
    if (count == 0 || count == 1) return;
    HashData* x = d->detach_helper(duplicateNode, nullptr, static_cast<int>(sizeof(Node)), 8);
    release(d);
    d = x;
  }
  Node** findNode(const K& key, unsigned int* hp = nullptr) const {
    unsigned int h = 0;
    if (d->numBuckets || hp) {
      h = jhash(key, d->seed);
      if (hp) *hp = h;
    }
    return findNode(key, h);
  }
  Node** findNode(const K& key, unsigned int h) const {
    // The address of this object's own e reads as not found, but storing a node there would
    // replace d. insert avoids that because 0 >= 0 makes willGrow() build buckets before the link
    // is used.
    if (d->numBuckets == 0) return const_cast<Node**>(&e);
    Node** node = reinterpret_cast<Node**>(&d->buckets[h % static_cast<unsigned>(d->numBuckets)]);
    while (*node != e && !(*node)->same_key(h, key)) node = &(*node)->next;
    return node;
  }
  Node* createNode(unsigned int h, const K& key, const V& value, Node** link) {
    Node* node = new (d->allocateNode(8)) Node(key, value, h, *link);
    *link = node;
    ++d->size;
    return node;
  }

  // Both names hold one address, the header read as table and as end mark, so setting d moves the
  // end mark too.
  union {
    HashData* d;
    Node* e;
  };
};

}  // namespace VKX

#endif  // COMMON_TEXT_HASH_H_

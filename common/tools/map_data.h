// Untyped engine of VKX::Map: a red-black tree of nodes under a shared,
// counted map object (MapDataBase), plus the storage functions of the
// contiguous cache.
//
// A node starts with MapNodeBase {parent word with the colour in bit 0
// (1 black), left, right}; the typed node appends key and value. The map
// object's header node is the end position (its left field is the root) and
// `mostLeftNode` the begin position. Counts: -1 static, 0 unsharable, n >= 1
// owners. A map object is not safe for concurrent change; copies sharing one
// may be read on different threads. Exhausted memory ends the process.
#ifndef COMMON_TOOLS_MAP_DATA_H_
#define COMMON_TOOLS_MAP_DATA_H_

#include <atomic>
#include <cstdint>

namespace VKX {

struct MapNodeBase {
  enum Color { Red = 0, Black = 1 };

  uintptr_t p;  // parent address | colour (bit 0); bit 1 reserved
  MapNodeBase* left;
  MapNodeBase* right;

  Color color() const { return static_cast<Color>(p & 1); }
  void setColor(Color c) { p = (p & ~uintptr_t{1}) | static_cast<uintptr_t>(c); }
  MapNodeBase* parent() const { return reinterpret_cast<MapNodeBase*>(p & ~uintptr_t{3}); }
  void setParent(MapNodeBase* parent) { p = (p & 3) | reinterpret_cast<uintptr_t>(parent); }

  // In-order successor (the header after the largest node) and predecessor
  // (from the header, the largest node).
  const MapNodeBase* nextNode() const;
  MapNodeBase* nextNode() { return const_cast<MapNodeBase*>(static_cast<const MapNodeBase*>(this)->nextNode()); }
  const MapNodeBase* previousNode() const;
  MapNodeBase* previousNode() {
    return const_cast<MapNodeBase*>(static_cast<const MapNodeBase*>(this)->previousNode());
  }
};

struct MapDataBase {
  std::atomic<int64_t> ref;
  int size;
  MapNodeBase header;
  MapNodeBase* mostLeftNode;

  MapNodeBase* root() const { return header.left; }
  bool isShared() const { return static_cast<uint64_t>(ref.load(std::memory_order_relaxed)) > 1; }

  void rotateLeft(MapNodeBase* x);
  void rotateRight(MapNodeBase* x);
  // Restores the red-black invariants after `x` was linked in.
  void rebalance(MapNodeBase* x);
  // Unlinks z (relinking its successor when it has two children), restores
  // the invariants, frees z and decreases the size. z must come from a plain
  // allocation (alignment 16 or less); its key and value are destroyed first.
  void freeNodeAndRebalance(MapNodeBase* z);
  void recalcMostLeftNode();
  // Allocates a zero-filled node, size + 1, and links it under parent (when
  // not null) as its left or right child, then rebalances.
  MapNodeBase* createNode(int size, int alignment, MapNodeBase* parent, bool left);
  // Frees a whole subtree, children first (contents already destroyed).
  void freeTree(MapNodeBase* root, int alignment);

  static const MapDataBase shared_null;
  static MapDataBase* sharedNull() { return const_cast<MapDataBase*>(&shared_null); }
  static MapDataBase* createData();
  static void freeData(MapDataBase* d);
};

struct ContiguousCacheData {
  // Aligned block with the underlying allocation's address stored in the 8
  // bytes before the returned address; null when the heap refuses, when size
  // is negative, or when an alignment above 8 is not a power of two.
  static void* allocateData(int size, int alignment);
  static void freeData(void* data);
};

}  // namespace VKX

#endif  // COMMON_TOOLS_MAP_DATA_H_

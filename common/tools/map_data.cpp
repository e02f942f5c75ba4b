/*
 * Keeps the tree ordered and balanced by changing links and colours alone, without knowing keys.
 * The map picks the place of a new node, and destroys a node's contents before handing it over for
 * removal. The header stands in as the root's parent, so replacing the root or stepping past the
 * largest node needs no separate path. Insertion and removal both restore the colour rules while
 * climbing from the changed place, and mostLeftNode is kept up to date along the way. The cache
 * storage functions at the end are independent of the tree.
 */
#include "common/tools/map_data.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/global/vk_assert.h"

namespace VKX {

// mostLeftNode is null here, while a created empty map points it at its own header. Code that
// reads it must test the root first.
const MapDataBase MapDataBase::shared_null = {{-1}, 0, {0, nullptr, nullptr}, nullptr};

const MapNodeBase* MapNodeBase::nextNode() const {
  const MapNodeBase* n = this;
  if (n->right) {
    n = n->right;
    while (n->left) n = n->left;
    return n;
  }
  const MapNodeBase* y = n->parent();
  // Climbs while coming from a right child. The root is the header's left child, so the climb from
  // the largest node stops at the header. The null test matters when starting from the header
  // itself, which has no parent.
  while (y && n == y->right) {
    n = y;
    y = n->parent();
  }
  return y;
}

const MapNodeBase* MapNodeBase::previousNode() const {
  const MapNodeBase* n = this;
  if (n->left) {
    n = n->left;
    while (n->right) n = n->right;
    return n;
  }
  const MapNodeBase* y = n->parent();
  // Going back from the smallest node climbs through the header and returns null, so begin() must
  // not be decremented.
  while (y && n == y->left) {
    n = y;
    y = n->parent();
  }
  return y;
}

namespace {

// Replaces x by y in x's parent (the header when x is the root).
void replaceChild(MapNodeBase* parent, MapNodeBase* x, MapNodeBase* y) {
  // Works for the root as well, because the header's left link is the root.
  if (parent->left == x) {
    parent->left = y;
  } else {
    parent->right = y;
  }
}

// A child link: &MapNodeBase::left or &MapNodeBase::right. Each fix-up case
// is written once for a node on the `near` side and mirrored by swapping the
// two links.
using Side = MapNodeBase* MapNodeBase::*;

// Missing children count as black leaves, which the removal cases depend on.
bool isBlack(const MapNodeBase* n) { return n == nullptr || n->color() == MapNodeBase::Black; }

// Rotates x toward `near`: its `far` child y takes its place, x becomes y's
// `near` child, and y's old `near` subtree becomes x's `far` one.
void rotate(MapNodeBase* x, Side near, Side far) {
  // The `far` child must exist. The in-order sequence is unchanged, so mostLeftNode stays right,
  // and setParent keeps each node's colour.
  MapNodeBase* y = x->*far;
  x->*far = y->*near;
  if (y->*near) (y->*near)->setParent(x);
  y->setParent(x->parent());
  // Must run before x gets its new parent, since x->parent() still has to name the old one.
  replaceChild(x->parent(), x, y);
  y->*near = x;
  x->setParent(y);
}

}  // namespace

void MapDataBase::rotateLeft(MapNodeBase* x) { rotate(x, &MapNodeBase::left, &MapNodeBase::right); }

void MapDataBase::rotateRight(MapNodeBase* x) { rotate(x, &MapNodeBase::right, &MapNodeBase::left); }

void MapDataBase::rebalance(MapNodeBase* x) {
  // A red node adds no black to its path, so the only rule it can break is a red parent above it.
  x->setColor(MapNodeBase::Red);
  // The root test comes first because the header's colour bit is 0, which reads as red. A red
  // parent is never the root, so the grandparent is a real node.
  while (x != root() && x->parent()->color() == MapNodeBase::Red) {
    MapNodeBase* parent = x->parent();
    MapNodeBase* grand = parent->parent();
    // `near`: the parent's side under the grandparent.
    const bool parentLeft = parent == grand->left;
    const Side near = parentLeft ? &MapNodeBase::left : &MapNodeBase::right;
    const Side far = parentLeft ? &MapNodeBase::right : &MapNodeBase::left;
    MapNodeBase* uncle = grand->*far;
    // A red uncle lets the grandparent's black move down to both children. The grandparent turns
    // red and may now clash with its own parent, so the loop goes on two levels up.
    if (uncle && uncle->color() == MapNodeBase::Red) {
      parent->setColor(MapNodeBase::Black);
      uncle->setColor(MapNodeBase::Black);
      grand->setColor(MapNodeBase::Red);
      x = grand;
    } else {
      // An inner child is first rotated to the outside, since one rotation at the grandparent only
      // repairs the outer shape.
      if (x == parent->*far) {
        x = parent;
        rotate(x, near, far);
      }
      x->parent()->setColor(MapNodeBase::Black);
      x->parent()->parent()->setColor(MapNodeBase::Red);
      // Inserting 1, 2, 3 gets here with x = 3: 2 turns black, 1 turns red, and rotating 1 to the
      // left makes 2 the root. The new parent is black, so the loop ends.
      rotate(x->parent()->parent(), far, near);
    }
  }
  root()->setColor(MapNodeBase::Black);
}

void MapDataBase::freeNodeAndRebalance(MapNodeBase* z) {
  MapNodeBase* y = z;  // the node leaving its place in the structure
  MapNodeBase* x;      // the node taking y's place (may be null)
  MapNodeBase* xParent;
  if (y->left == nullptr) {
    x = y->right;
    // The smallest node has no left child, so only this branch can remove it. Its right child, if
    // present, is a single red leaf by the black-height rule and is therefore the next smallest;
    // otherwise the parent is, or the header when the tree becomes empty.
    if (y == mostLeftNode) mostLeftNode = x ? x : y->parent();
  } else if (y->right == nullptr) {
    x = y->left;
  } else {
    y = y->right;
    while (y->left) y = y->left;
    x = y->right;
  }

  if (y != z) {
    // Two children: relink the successor y into z's position.
    z->left->setParent(y);
    // The successor node itself moves into place instead of its contents, so pointers to the
    // remaining nodes stay valid.
    y->left = z->left;
    if (y != z->right) {
      xParent = y->parent();
      if (x) x->setParent(xParent);
      xParent->left = x;
      y->right = z->right;
      z->right->setParent(y);
    } else {
      // The successor is z's own right child and keeps its right subtree, so only xParent has to
      // be set.
      xParent = y;
    }
    replaceChild(z->parent(), z, y);
    y->setParent(z->parent());
    // y takes over z's colour so that its new place looks unchanged. The colour y had before is
    // the one missing further down.
    MapNodeBase::Color c = y->color();
    y->setColor(z->color());
    z->setColor(c);
    y = z;  // z's colour now tells what left the structure
  } else {
    xParent = y->parent();
    if (x) x->setParent(xParent);
    replaceChild(z->parent(), z, x);
  }

  // Losing a red node changes no black height. Losing a black one leaves x's side one black short.
  if (y->color() != MapNodeBase::Red) {
    // x may be null, so its parent is tracked in xParent. When the last node goes, x and the root
    // are both null and the loop does not run.
    while (x != root() && isBlack(x)) {
      // `near`: x's side under its parent; w is the sibling.
      const bool xLeft = x == xParent->left;
      const Side near = xLeft ? &MapNodeBase::left : &MapNodeBase::right;
      const Side far = xLeft ? &MapNodeBase::right : &MapNodeBase::left;
      // The sibling is never null: its side holds at least one more black node than x's side.
      MapNodeBase* w = xParent->*far;
      // A red sibling is rotated above the parent, which gives x a black sibling for the cases
      // below.
      if (w->color() == MapNodeBase::Red) {
        w->setColor(MapNodeBase::Black);
        xParent->setColor(MapNodeBase::Red);
        rotate(xParent, near, far);
        w = xParent->*far;
      }
      // Turning the sibling red makes both sides equally short, so the shortage moves up to the
      // parent.
      if (isBlack(w->*near) && isBlack(w->*far)) {
        w->setColor(MapNodeBase::Red);
        x = xParent;
        xParent = xParent->parent();
      } else {
        // Only the near nephew is red here. Rotating the sibling away from x puts a red node on
        // the far side, as the last step needs.
        if (isBlack(w->*far)) {
          if (w->*near) (w->*near)->setColor(MapNodeBase::Black);
          w->setColor(MapNodeBase::Red);
          rotate(w, far, near);
          w = xParent->*far;
        }
        // This rotation adds a black node on x's side and keeps the other side's count, so the
        // work is done.
        w->setColor(xParent->color());
        xParent->setColor(MapNodeBase::Black);
        if (w->*far) (w->*far)->setColor(MapNodeBase::Black);
        rotate(xParent, near, far);
        break;
      }
    }
    // A red x absorbs the missing black by turning black.
    if (x) x->setColor(MapNodeBase::Black);
  }
  free(z);
  --size;
}

void MapDataBase::recalcMostLeftNode() {
  // Starting at the header gives the end position for an empty tree.
  mostLeftNode = &header;
  while (mostLeftNode->left) mostLeftNode = mostLeftNode->left;
}

MapNodeBase* MapDataBase::createNode(int nodeSize, int alignment, MapNodeBase* parent, bool left) {
  MapNodeBase* node;
  if (alignment > 16) {
    char* block = static_cast<char*>(malloc(static_cast<size_t>(nodeSize) + static_cast<size_t>(alignment)));
    VK_CHECK_PTR(block);
    // The result lies above the block's start by at most `alignment` bytes, which leaves room for
    // the saved block address just below the node. A block at 0x1010 with alignment 64 gives a
    // node at 0x1040.
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(alignment)) &
                        ~(static_cast<uintptr_t>(alignment) - 1);
    node = reinterpret_cast<MapNodeBase*>(aligned);
    memcpy(reinterpret_cast<char*>(node) - sizeof(void*), &block, sizeof(void*));
    memset(static_cast<void*>(node), 0, static_cast<size_t>(nodeSize));
  } else {
    // Zero bytes mean a red node without parent or children, which callers that link the node
    // themselves depend on.
    node = static_cast<MapNodeBase*>(calloc(1, static_cast<size_t>(nodeSize)));
    VK_CHECK_PTR(node);
  }
  // Counted even when no parent is given, so a caller that counts on linking must correct the
  // size.
  ++size;
  if (parent) {
    if (left) {
      parent->left = node;
      if (parent == mostLeftNode) mostLeftNode = node;
    } else {
      parent->right = node;
    }
    node->setParent(parent);
    rebalance(node);
  }
  return node;
}

void MapDataBase::freeTree(MapNodeBase* root, int alignment) {
  if (root == nullptr) return;
  freeTree(root->left, alignment);
  freeTree(root->right, alignment);
  // The alignment must be the one given to createNode, since it decides whether a saved block
  // address exists.
  if (alignment > 16) {
    void* block;
    memcpy(&block, reinterpret_cast<char*>(root) - sizeof(void*), sizeof(void*));
    free(block);
  } else {
    free(root);
  }
}

MapDataBase* MapDataBase::createData() {
  MapDataBase* d = static_cast<MapDataBase*>(malloc(sizeof(MapDataBase)));
  VK_CHECK_PTR(d);
  // malloc gives raw memory, so the atomic is constructed in place. The count of 1 belongs to the
  // caller.
  new (&d->ref) std::atomic<int64_t>(1);
  d->size = 0;
  d->header.p = 0;
  d->header.left = nullptr;
  d->header.right = nullptr;
  d->mostLeftNode = &d->header;
  return d;
}

// Frees the map object alone; its nodes must be gone already.
void MapDataBase::freeData(MapDataBase* d) { free(d); }

void* ContiguousCacheData::allocateData(int size, int alignment) {
  // A negative size, or an alignment that is not a power of two (the data
  // would not lie inside the block), gets no block.
  if (size < 0) return nullptr;
  // A power of two shares no bit with the number below it. For 24, 24 & 23 is 16, so it is
  // refused.
  if (alignment > 8 && (alignment & (alignment - 1)) != 0) return nullptr;
  const size_t room = alignment > 8 ? static_cast<size_t>(alignment) : 8;
  // The extra room holds the saved address even for size 0. Failure is returned as null here,
  // unlike in createNode, which checks the pointer itself.
  char* block = static_cast<char*>(malloc(static_cast<size_t>(size) + room));
  if (block == nullptr) return nullptr;
  char* data = alignment > 8 ? reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + room) &
                                                       ~(static_cast<uintptr_t>(alignment) - 1))
                             : block + 8;
  memcpy(data - sizeof(void*), &block, sizeof(void*));
  return data;
}

void ContiguousCacheData::freeData(void* data) {
  if (data == nullptr) return;
  void* block;
  // The saved address is read from just before the data, so only pointers from allocateData may be
  // passed.
  memcpy(&block, static_cast<char*>(data) - sizeof(void*), sizeof(void*));
  free(block);
}

}  // namespace VKX

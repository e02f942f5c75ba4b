#include "common/tools/map_data.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/global/vk_assert.h"

namespace VKX {

const MapDataBase MapDataBase::shared_null = {{-1}, 0, {0, nullptr, nullptr}, nullptr};

const MapNodeBase* MapNodeBase::nextNode() const {
  const MapNodeBase* n = this;
  if (n->right) {
    n = n->right;
    while (n->left) n = n->left;
    return n;
  }
  const MapNodeBase* y = n->parent();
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
  while (y && n == y->left) {
    n = y;
    y = n->parent();
  }
  return y;
}

namespace {

// Replaces x by y in x's parent (the header when x is the root).
void replaceChild(MapNodeBase* parent, MapNodeBase* x, MapNodeBase* y) {
  if (parent->left == x) {
    parent->left = y;
  } else {
    parent->right = y;
  }
}

}  // namespace

void MapDataBase::rotateLeft(MapNodeBase* x) {
  MapNodeBase* y = x->right;
  x->right = y->left;
  if (y->left) y->left->setParent(x);
  y->setParent(x->parent());
  replaceChild(x->parent(), x, y);
  y->left = x;
  x->setParent(y);
}

void MapDataBase::rotateRight(MapNodeBase* x) {
  MapNodeBase* y = x->left;
  x->left = y->right;
  if (y->right) y->right->setParent(x);
  y->setParent(x->parent());
  replaceChild(x->parent(), x, y);
  y->right = x;
  x->setParent(y);
}

void MapDataBase::rebalance(MapNodeBase* x) {
  x->setColor(MapNodeBase::Red);
  while (x != root() && x->parent()->color() == MapNodeBase::Red) {
    MapNodeBase* parent = x->parent();
    MapNodeBase* grand = parent->parent();
    if (parent == grand->left) {
      MapNodeBase* uncle = grand->right;
      if (uncle && uncle->color() == MapNodeBase::Red) {
        parent->setColor(MapNodeBase::Black);
        uncle->setColor(MapNodeBase::Black);
        grand->setColor(MapNodeBase::Red);
        x = grand;
      } else {
        if (x == parent->right) {
          x = parent;
          rotateLeft(x);
        }
        x->parent()->setColor(MapNodeBase::Black);
        x->parent()->parent()->setColor(MapNodeBase::Red);
        rotateRight(x->parent()->parent());
      }
    } else {
      MapNodeBase* uncle = grand->left;
      if (uncle && uncle->color() == MapNodeBase::Red) {
        parent->setColor(MapNodeBase::Black);
        uncle->setColor(MapNodeBase::Black);
        grand->setColor(MapNodeBase::Red);
        x = grand;
      } else {
        if (x == parent->left) {
          x = parent;
          rotateRight(x);
        }
        x->parent()->setColor(MapNodeBase::Black);
        x->parent()->parent()->setColor(MapNodeBase::Red);
        rotateLeft(x->parent()->parent());
      }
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
    y->left = z->left;
    if (y != z->right) {
      xParent = y->parent();
      if (x) x->setParent(xParent);
      xParent->left = x;
      y->right = z->right;
      z->right->setParent(y);
    } else {
      xParent = y;
    }
    replaceChild(z->parent(), z, y);
    y->setParent(z->parent());
    MapNodeBase::Color c = y->color();
    y->setColor(z->color());
    z->setColor(c);
    y = z;  // z's colour now tells what left the structure
  } else {
    xParent = y->parent();
    if (x) x->setParent(xParent);
    replaceChild(z->parent(), z, x);
  }

  if (y->color() != MapNodeBase::Red) {
    while (x != root() && (x == nullptr || x->color() == MapNodeBase::Black)) {
      if (x == xParent->left) {
        MapNodeBase* w = xParent->right;
        if (w->color() == MapNodeBase::Red) {
          w->setColor(MapNodeBase::Black);
          xParent->setColor(MapNodeBase::Red);
          rotateLeft(xParent);
          w = xParent->right;
        }
        if ((w->left == nullptr || w->left->color() == MapNodeBase::Black) &&
            (w->right == nullptr || w->right->color() == MapNodeBase::Black)) {
          w->setColor(MapNodeBase::Red);
          x = xParent;
          xParent = xParent->parent();
        } else {
          if (w->right == nullptr || w->right->color() == MapNodeBase::Black) {
            if (w->left) w->left->setColor(MapNodeBase::Black);
            w->setColor(MapNodeBase::Red);
            rotateRight(w);
            w = xParent->right;
          }
          w->setColor(xParent->color());
          xParent->setColor(MapNodeBase::Black);
          if (w->right) w->right->setColor(MapNodeBase::Black);
          rotateLeft(xParent);
          break;
        }
      } else {
        MapNodeBase* w = xParent->left;
        if (w->color() == MapNodeBase::Red) {
          w->setColor(MapNodeBase::Black);
          xParent->setColor(MapNodeBase::Red);
          rotateRight(xParent);
          w = xParent->left;
        }
        if ((w->right == nullptr || w->right->color() == MapNodeBase::Black) &&
            (w->left == nullptr || w->left->color() == MapNodeBase::Black)) {
          w->setColor(MapNodeBase::Red);
          x = xParent;
          xParent = xParent->parent();
        } else {
          if (w->left == nullptr || w->left->color() == MapNodeBase::Black) {
            if (w->right) w->right->setColor(MapNodeBase::Black);
            w->setColor(MapNodeBase::Red);
            rotateLeft(w);
            w = xParent->left;
          }
          w->setColor(xParent->color());
          xParent->setColor(MapNodeBase::Black);
          if (w->left) w->left->setColor(MapNodeBase::Black);
          rotateRight(xParent);
          break;
        }
      }
    }
    if (x) x->setColor(MapNodeBase::Black);
  }
  free(z);
  --size;
}

void MapDataBase::recalcMostLeftNode() {
  mostLeftNode = &header;
  while (mostLeftNode->left) mostLeftNode = mostLeftNode->left;
}

MapNodeBase* MapDataBase::createNode(int nodeSize, int alignment, MapNodeBase* parent, bool left) {
  MapNodeBase* node;
  if (alignment > 16) {
    char* block = static_cast<char*>(malloc(static_cast<size_t>(nodeSize) + static_cast<size_t>(alignment)));
    VK_CHECK_PTR(block);
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(alignment)) &
                        ~(static_cast<uintptr_t>(alignment) - 1);
    node = reinterpret_cast<MapNodeBase*>(aligned);
    memcpy(reinterpret_cast<char*>(node) - sizeof(void*), &block, sizeof(void*));
    memset(static_cast<void*>(node), 0, static_cast<size_t>(nodeSize));
  } else {
    node = static_cast<MapNodeBase*>(calloc(1, static_cast<size_t>(nodeSize)));
    VK_CHECK_PTR(node);
  }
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
  new (&d->ref) std::atomic<int64_t>(1);
  d->size = 0;
  d->header.p = 0;
  d->header.left = nullptr;
  d->header.right = nullptr;
  d->mostLeftNode = &d->header;
  return d;
}

void MapDataBase::freeData(MapDataBase* d) { free(d); }

void* ContiguousCacheData::allocateData(int size, int alignment) {
  const size_t room = alignment > 8 ? static_cast<size_t>(alignment) : 8;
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
  memcpy(&block, static_cast<char*>(data) - sizeof(void*), sizeof(void*));
  free(block);
}

}  // namespace VKX

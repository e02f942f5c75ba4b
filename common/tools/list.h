// VKX::List<T>: implicitly shared list of pointer-sized slots with room at
// both ends (engine: ListData).
//
// A relocatable element no larger than a pointer (ByteArray, String, pointers,
// integers) lives in its slot; any other element lives in a heap object whose
// pointer the slot holds. Copies share one block; every change first detaches
// a shared block. Copies of one list may be read and released on different
// threads; one List object belongs to one thread at a time.
#ifndef COMMON_TOOLS_LIST_H_
#define COMMON_TOOLS_LIST_H_

#include <climits>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "common/global/global_types.h"
#include "common/global/vk_assert.h"
#include "common/tools/list_data.h"
#include "common/tools/type_info.h"

namespace VKX {

template <typename T>
class List {
 public:
  static constexpr bool kInSlot = TypeInfo<T>::isRelocatable && sizeof(T) <= sizeof(void*);

  List() noexcept { p_.d = ListData::sharedNull(); }
  List(std::initializer_list<T> items) : List() {
    reserve(static_cast<ssize>(items.size()));
    for (const T& t : items) append(t);
  }
  List(const List& other) : p_(other.p_) {
    if (p_.d->ref.load(std::memory_order_relaxed) == 0) {
      // An unsharable block is never shared: the copy takes the elements.
      p_.d = ListData::sharedNull();
      copyFrom(other);
    } else if (p_.d->ref.load(std::memory_order_relaxed) > 0) {
      p_.d->ref.fetch_add(1, std::memory_order_relaxed);
    }
  }
  List(List&& other) noexcept : p_(other.p_) { other.p_.d = ListData::sharedNull(); }
  ~List() { releaseBlock(p_.d); }

  List& operator=(const List& other) {
    if (this != &other) {
      List copy(other);
      swap(copy);
    }
    return *this;
  }
  List& operator=(List&& other) noexcept {
    List moved(std::move(other));
    swap(moved);
    return *this;
  }
  void swap(List& other) noexcept { std::swap(p_.d, other.p_.d); }

  ssize size() const { return p_.size(); }
  ssize count() const { return p_.size(); }
  bool isEmpty() const { return p_.isEmpty(); }
  ssize capacityForTesting() const { return p_.d->alloc; }
  bool isSharedWith(const List& other) const { return p_.d == other.p_.d; }
  bool isDetached() const { return !p_.d->isShared(); }

  const T& at(ssize i) const {
    VK_ASSERT_X(i >= 0 && i < size(), "List<T>::at", "index out of range");
    return nodeValue(p_.at(i));
  }
  const T& operator[](ssize i) const { return at(i); }
  T& operator[](ssize i) {
    VK_ASSERT_X(i >= 0 && i < size(), "List<T>::operator[]", "index out of range");
    detach();
    return nodeValue(p_.at(i));
  }
  const T& first() const { return at(0); }
  const T& last() const { return at(size() - 1); }
  T value(ssize i, const T& fallback = T()) const { return (i < 0 || i >= size()) ? fallback : at(i); }

  void reserve(ssize alloc) {
    if (p_.d->alloc >= alloc) return;
    if (p_.d->isShared()) {
      detach_helper(alloc);
    } else {
      p_.realloc(alloc);
    }
  }

  void append(const T& t) {
    if (p_.d->isShared()) {
      void** n = detach_helper_grow(INT_MAX, 1);
      construct(n, t);
    } else {
      // The slot array may move: take the value before growing.
      void* node;
      construct(&node, t);
      *p_.append(1) = node;
    }
  }
  void append(const List& other) {
    if (other.isEmpty()) return;
    if (isEmpty() && p_.d->ref.load(std::memory_order_relaxed) != 0) {
      *this = other;
      return;
    }
    List keep(other);  // other may be this list
    void** n = p_.d->isShared() ? detach_helper_grow(INT_MAX, keep.size()) : p_.append(keep.p_);
    for (ssize i = 0; i < keep.size(); ++i) construct(n + i, keep.at(i));
  }
  void prepend(const T& t) { insert(0, t); }
  void insert(ssize i, const T& t) {
    if (p_.d->isShared()) {
      construct(detach_helper_grow(i, 1), t);
      return;
    }
    // Take the value first: t may live in a slot that insert() moves.
    void* node;
    construct(&node, t);
    *p_.insert(i) = node;
  }

  void removeAt(ssize i) {
    if (i < 0 || i >= size()) return;
    detach();
    destroy(p_.at(i));
    p_.remove(i);
  }
  void removeFirst() { removeAt(0); }
  void removeLast() { removeAt(size() - 1); }
  T takeAt(ssize i) {
    VK_ASSERT_X(i >= 0 && i < size(), "List<T>::takeAt", "index out of range");
    T t = at(i);
    removeAt(i);
    return t;
  }
  T takeFirst() { return takeAt(0); }
  T takeLast() { return takeAt(size() - 1); }
  void move(ssize from, ssize to) {
    VK_ASSERT_X(from >= 0 && from < size() && to >= 0 && to < size(), "List<T>::move", "index out of range");
    detach();
    p_.move(from, to);
  }
  // Removes the elements of [first, last) that lie in the list (the range is
  // clamped to [0, size]); returns the clamped position of first.
  ssize erase(ssize first, ssize last) {
    if (first < 0) first = 0;
    if (first > size()) first = size();
    if (last > size()) last = size();
    if (first >= last) return first;
    detach();
    for (ssize i = first; i < last; ++i) destroy(p_.at(i));
    p_.remove(first, last - first);
    return first;
  }
  void clear() { *this = List(); }

  ssize indexOf(const T& t, ssize from = 0) const {
    if (from < 0) from = from + size() < 0 ? 0 : from + size();
    for (ssize i = from; i < size(); ++i) {
      if (at(i) == t) return i;
    }
    return -1;
  }
  bool contains(const T& t) const { return indexOf(t) != -1; }
  bool operator==(const List& other) const {
    if (p_.d == other.p_.d) return true;
    if (size() != other.size()) return false;
    for (ssize i = 0; i < size(); ++i) {
      if (!(at(i) == other.at(i))) return false;
    }
    return true;
  }
  bool operator!=(const List& other) const { return !(*this == other); }

  // Makes the block private (copy on write).
  void detach() {
    if (p_.d->isShared()) detach_helper(p_.d->alloc);
  }

  // Read-only iteration over the elements in order.
  class const_iterator {
   public:
    explicit const_iterator(void* const* slot) : slot_(slot) {}
    const T& operator*() const { return nodeValue(const_cast<void**>(slot_)); }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return slot_ != o.slot_; }
    bool operator==(const const_iterator& o) const { return slot_ == o.slot_; }

   private:
    void* const* slot_;
  };
  const_iterator begin() const { return const_iterator(p_.begin()); }
  const_iterator end() const { return const_iterator(p_.end()); }

  // Engine access for tests of the slot layout.
  const ListData& dataForTesting() const { return p_; }

  // The copy-on-write primitives: see ListData::detach_grow.
  void** detach_helper_grow(ssize i, ssize c) {
    ListData::Data* old = p_.d;
    ssize pos = i;
    p_.detach_grow(&pos, c);
    copyNodes(p_.begin(), p_.begin() + pos, old->array + old->begin);
    copyNodes(p_.begin() + pos + c, p_.end(), old->array + old->begin + pos);
    releaseBlock(old);
    return p_.begin() + pos;
  }
  void detach_helper(ssize alloc) {
    ListData::Data* old = p_.d;
    p_.detach(alloc);
    copyNodes(p_.begin(), p_.end(), old->array + old->begin);
    releaseBlock(old);
  }

 private:
  static T& nodeValue(void** slot) {
    if constexpr (kInSlot) {
      return *reinterpret_cast<T*>(slot);
    } else {
      return *static_cast<T*>(*slot);
    }
  }
  static void construct(void** slot, const T& t) {
    if constexpr (kInSlot) {
      new (slot) T(t);
    } else {
      *slot = new T(t);
    }
  }
  static void destroy(void** slot) {
    if constexpr (kInSlot) {
      reinterpret_cast<T*>(slot)->~T();
    } else {
      delete static_cast<T*>(*slot);
    }
  }
  static void copyNodes(void** to, void** toEnd, void** from) {
    for (; to != toEnd; ++to, ++from) construct(to, nodeValue(from));
  }
  static void releaseBlock(ListData::Data* block) {
    int64_t count = block->ref.load(std::memory_order_relaxed);
    if (count == -1) return;
    if (count != 0 && block->ref.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (ssize i = block->end; i-- > block->begin;) destroy(block->array + i);
    ListData::dispose(block);
  }
  void copyFrom(const List& other) {
    reserve(other.size());
    for (ssize i = 0; i < other.size(); ++i) append(other.at(i));
  }

  ListData p_;
};

}  // namespace VKX

#endif  // COMMON_TOOLS_LIST_H_

// VKX::Vector<T>: implicitly shared contiguous array over ArrayData.
//
// Elements are copied and moved byte for byte and need no destruction (the
// element types of this library are plain records, numbers and pointers), so
// T must be trivially destructible and copyable by its bytes. Copies share
// one block; every change first detaches a shared or static block. Copies
// may be read and released on different threads; one Vector object belongs
// to one thread at a time. Exhausted memory ends the process.
#ifndef COMMON_TOOLS_VECTOR_H_
#define COMMON_TOOLS_VECTOR_H_

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "common/global/global_types.h"
#include "common/global/vk_assert.h"
#include "common/tools/array_data.h"
#include "common/tools/type_info.h"

namespace VKX {

// An array whose d_ is never null: an empty vector points at the shared null block, so readers
// need no null check. Reading methods use the block as it stands, while changing ones first make
// sure no other vector sees the change. Every change of capacity goes through reallocData, which
// either adjusts the block in place or builds a new one and releases the old.
template <typename T>
class Vector {
  static_assert(std::is_trivially_destructible<T>::value && TypeInfo<T>::isRelocatable,
                "Vector elements are copied byte for byte");

 public:
  using Options = ArrayData::AllocationOptions;

  Vector() noexcept : d_(ArrayData::sharedNull()) {}
  explicit Vector(ssize size) : Vector() { resize(size); }
  Vector(ssize size, const T& t) : Vector() {
    resize(size);
    std::fill(data(), data() + size, t);
  }
  // The capacity is set once up front, so the appends fill one block without growing it.
  Vector(std::initializer_list<T> items) : Vector() {
    reallocData(0, static_cast<ssize>(items.size()), Options());
    for (const T& t : items) append(t);
  }
  Vector(const Vector& other) : d_(other.d_) {
    if (d_->isSharable()) {
      d_->takeRef();
    } else {
      // An unsharable block is never shared: the copy takes the elements.
      d_ = ArrayData::sharedNull();
      // rawData() can be written without a detach here because the block was just made for this
      // object.
      reallocData(other.size(), other.size(), Options());
      memcpy(static_cast<void*>(rawData()), other.constData(), sizeof(T) * static_cast<size_t>(other.size()));
    }
  }
  Vector(Vector&& other) noexcept : d_(other.d_) { other.d_ = ArrayData::sharedNull(); }
  ~Vector() { release(d_); }
  // The copy takes its hold on the elements before the old block is released, so assigning a
  // vector to itself works.
  Vector& operator=(const Vector& other) {
    Vector copy(other);
    swap(copy);
    return *this;
  }
  Vector& operator=(Vector&& other) noexcept {
    Vector moved(std::move(other));
    swap(moved);
    return *this;
  }
  void swap(Vector& other) noexcept { std::swap(d_, other.d_); }

  ssize size() const { return d_->size; }
  ssize count() const { return d_->size; }
  bool isEmpty() const { return d_->size == 0; }
  ssize capacity() const { return static_cast<ssize>(d_->alloc); }
  bool isNull() const { return d_ == ArrayData::sharedNull(); }
  // Two default-constructed vectors also count as shared, since both point at the null block.
  bool isSharedWith(const Vector& other) const { return d_ == other.d_; }
  bool isDetached() const { return !d_->isShared(); }

  const T* constData() const { return static_cast<const T*>(d_->data()); }
  const T* data() const { return constData(); }
  // Detaches even if the caller only reads; use constData() for that. A copy made later shares the
  // block again, so writes through a pointer kept from before would show in the copy.
  T* data() {
    detach();
    return rawData();
  }
  const T& at(ssize i) const {
    VK_ASSERT_X(i >= 0 && i < size(), "Vector<T>::at", "index out of range");
    return constData()[i];
  }
  const T& operator[](ssize i) const { return at(i); }
  // Chosen for any non-const vector, so even a read through it may copy a shared block; at() does
  // not.
  T& operator[](ssize i) {
    VK_ASSERT_X(i >= 0 && i < size(), "Vector<T>::operator[]", "index out of range");
    return data()[i];
  }
  const T& first() const { return at(0); }
  const T& last() const { return at(size() - 1); }
  const T* begin() const { return constData(); }
  const T* end() const { return constData() + size(); }

  // The new block keeps the capacity. With no capacity the result is the null block again, so
  // nothing is allocated and the vector may still count as shared.
  void detach() {
    if (d_->isShared()) {
      if (capacity() == 0) {
        reallocData(0, 0, Options());
      } else {
        reallocData(size(), capacity(), d_->detachFlags());
      }
    }
  }
  void reserve(ssize n) {
    if (n > capacity()) {
      reallocData(size(), n, d_->detachFlags());
    } else {
      detach();
    }
    // The null block has alloc 0 and serves all empty vectors, so the flag must not be written
    // there.
    if (d_->alloc != 0) d_->keepCapacity = 1;
  }
  // Never lowers the capacity: going from 5 elements to 2 in a block of 8 leaves room for 8. A
  // negative n counts as 0, and only growth asks for rounding up.
  void resize(ssize n) {
    if (n < 0) n = 0;
    bool grow = n > capacity();
    reallocData(n, grow ? n : capacity(), grow ? Options(ArrayData::RoundUp) | d_->detachFlags() : d_->detachFlags());
  }
  void squeeze() {
    if (size() < capacity()) reallocData(size(), size(), Options());
  }
  // Gives up the block together with any reserved capacity, unlike resize(0), which keeps the
  // room.
  void clear() { *this = Vector(); }

  void append(const T& t) {
    const T copy(t);  // t may live in this vector
    ssize n = size() + 1;
    // Growth asks for just one more element and leaves the spare room to RoundUp: a full block of
    // 8 ints asks for 9 and gets 24.
    if (d_->isShared() || n > capacity()) {
      reallocData(size(), n > capacity() ? n : capacity(),
                  n > capacity() ? Options(ArrayData::RoundUp) | d_->detachFlags() : d_->detachFlags());
    }
    rawData()[size()] = copy;
    ++d_->size;
  }
  void removeLast() {
    VK_ASSERT_X(!isEmpty(), "Vector<T>::removeLast", "empty vector");
    detach();
    --d_->size;
  }
  // Closes the gap by moving the tail down: with 5 elements, remove(1, 2) moves the 2 elements at
  // index 3 to index 1 and leaves size 3. Capacity stays, and n == 0 returns before the detach, so
  // sharing is kept.
  void remove(ssize i, ssize n = 1) {
    VK_ASSERT_X(i >= 0 && n >= 0 && i + n <= size(), "Vector<T>::remove", "index out of range");
    if (n == 0) return;
    detach();
    // Taken after detach(), which may have replaced the block. The ranges can overlap, hence
    // memmove.
    T* p = rawData();
    memmove(static_cast<void*>(p + i), p + i + n, sizeof(T) * static_cast<size_t>(size() - i - n));
    d_->size -= n;
  }
  // A negative from searches from the start; one at or past the end finds nothing and gives -1.
  ssize indexOf(const T& t, ssize from = 0) const {
    for (ssize i = std::max<ssize>(from, 0); i < size(); ++i) {
      if (constData()[i] == t) return i;
    }
    return -1;
  }
  bool contains(const T& t) const { return indexOf(t) != -1; }
  bool operator==(const Vector& other) const {
    if (d_ == other.d_) return true;
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }
  bool operator!=(const Vector& other) const { return !(*this == other); }

  // Sets the size to asize (new elements zero-filled) with room for aalloc
  // elements; options RoundUp and NoSharing as for ArrayData::allocate.
  void reallocData(ssize asize, ssize aalloc, Options options);

 private:
  // Skips the detach, so callers must already hold an unshared block before writing.
  T* rawData() { return static_cast<T*>(d_->data()); }
  static void release(ArrayData* d) {
    // Size and alignment must match those passed to allocate in reallocData.
    if (d->releaseRef()) ArrayData::deallocate(d, sizeof(T), alignof(T) < 8 ? 8 : alignof(T));
  }

  ArrayData* d_;
};

// Ends in one of three ways: the null block for no capacity, a change in place when the block is
// unshared and already has the wanted capacity, or a new block holding the first min(asize, old
// size) elements.
template <typename T>
void Vector<T>::reallocData(ssize asize, ssize aalloc, Options options) {
  VK_ASSERT_X(asize >= 0 && asize <= aalloc, "Vector<T>::reallocData", "size beyond capacity");
  ArrayData* x;
  if (aalloc == 0) {
    x = ArrayData::sharedNull();
  } else if (!d_->isShared() && !d_->isRaw() && capacity() == aalloc) {
    // Slots past the old size may still hold removed elements, so they are cleared before they
    // count again.
    if (asize > d_->size) {
      memset(static_cast<void*>(rawData() + d_->size), 0, sizeof(T) * static_cast<size_t>(asize - d_->size));
    }
    d_->size = asize;
    return;
  } else {
    // The reservation mark is carried over by hand, as KeepCapacity is masked out of the options
    // below.
    bool keep = d_->keepCapacity;
    x = ArrayData::allocate(sizeof(T), alignof(T) < 8 ? 8 : alignof(T), static_cast<size_t>(aalloc),
                            options & ~Options(ArrayData::KeepCapacity));
    VK_CHECK_PTR(x);
    ssize copied = std::min(asize, d_->size);
    if (copied > 0) memcpy(x->data(), d_->data(), sizeof(T) * static_cast<size_t>(copied));
    if (asize > copied) {
      memset(static_cast<char*>(x->data()) + sizeof(T) * static_cast<size_t>(copied), 0,
             sizeof(T) * static_cast<size_t>(asize - copied));
    }
    x->size = asize;
    x->keepCapacity = keep ? 1 : 0;
  }
  // The two are equal when an empty vector stays on the null block. Otherwise only this object's
  // reference is dropped; other holders keep the old block.
  if (x != d_) {
    ArrayData* old = d_;
    d_ = x;
    release(old);
  }
}

}  // namespace VKX

#endif  // COMMON_TOOLS_VECTOR_H_

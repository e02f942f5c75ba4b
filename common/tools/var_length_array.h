// VKX::VarLengthArray<T, Prealloc>: a growable array of trivially copyable
// elements with Prealloc elements of inline room; it moves to the heap,
// doubling its capacity, once it outgrows them. One owner, one thread.
#ifndef COMMON_TOOLS_VAR_LENGTH_ARRAY_H_
#define COMMON_TOOLS_VAR_LENGTH_ARRAY_H_

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/global/global_types.h"
#include "common/global/vk_assert.h"

namespace VKX {

template <typename T, int Prealloc>
class VarLengthArray {
  static_assert(std::is_trivially_copyable<T>::value, "elements are moved with memcpy");

 public:
  VarLengthArray() = default;
  VarLengthArray(const VarLengthArray&) = delete;
  VarLengthArray& operator=(const VarLengthArray&) = delete;
  ~VarLengthArray() {
    if (ptr_ != inline_) free(ptr_);
  }

  ssize size() const noexcept { return size_; }
  ssize capacity() const noexcept { return capacity_; }
  bool isEmpty() const noexcept { return size_ == 0; }
  bool isOnHeap() const noexcept { return ptr_ != inline_; }
  T* data() noexcept { return ptr_; }
  const T* data() const noexcept { return ptr_; }
  const T* constData() const noexcept { return ptr_; }
  T& operator[](ssize i) noexcept { return ptr_[i]; }
  const T& operator[](ssize i) const noexcept { return ptr_[i]; }

  void append(const T& t) {
    if (size_ == capacity_) reallocate(capacity_ * 2);
    ptr_[size_++] = t;
  }
  // n elements from p, which must not lie in this array.
  void append(const T* p, ssize n) {
    if (n <= 0) return;
    if (n > capacity_ - size_) reallocate(capacity_ * 2 > size_ + n ? capacity_ * 2 : size_ + n);
    memcpy(static_cast<void*>(ptr_ + size_), p, static_cast<size_t>(n) * sizeof(T));
    size_ += n;
  }
  void clear() noexcept { size_ = 0; }
  void reserve(ssize n) {
    if (n > capacity_) reallocate(n);
  }

 private:
  void reallocate(ssize n) {
    T* p = static_cast<T*>(malloc(static_cast<size_t>(n) * sizeof(T)));
    VK_CHECK_PTR(p);
    memcpy(static_cast<void*>(p), ptr_, static_cast<size_t>(size_) * sizeof(T));
    if (ptr_ != inline_) free(ptr_);
    ptr_ = p;
    capacity_ = n;
  }

  ssize size_ = 0;
  ssize capacity_ = Prealloc;
  T inline_[Prealloc];
  T* ptr_ = inline_;
};

}  // namespace VKX

#endif  // COMMON_TOOLS_VAR_LENGTH_ARRAY_H_

// Pointers to reference-counted private data of value classes.
//
// T derives from SharedData (an atomic count, 0 when made, never copied).
// ExplicitlySharedDataPointer<T> shares its object between copies and leaves
// detaching to the owner (detach() on request); SharedDataPointer<T> detaches
// itself before any non-const access. Both delete the object when the last
// pointer lets go. Counts change atomically, so copies may live on different
// threads; one pointer object belongs to one thread at a time. Detaching
// copies T with its copy constructor.
#ifndef COMMON_TOOLS_SHARED_DATA_POINTER_H_
#define COMMON_TOOLS_SHARED_DATA_POINTER_H_

#include <atomic>
#include <utility>

namespace VKX {

class SharedData {
 public:
  SharedData() noexcept : ref(0) {}
  SharedData(const SharedData&) noexcept : ref(0) {}
  SharedData& operator=(const SharedData&) = delete;

  mutable std::atomic<int> ref;
};

namespace privt {

template <typename T>
void sharedDataRef(T* d) noexcept {
  if (d) d->ref.fetch_add(1, std::memory_order_relaxed);
}
template <typename T>
void sharedDataDeref(T* d) noexcept {
  if (d && d->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete d;
}

}  // namespace privt

template <typename T>
class ExplicitlySharedDataPointer {
 public:
  ExplicitlySharedDataPointer() noexcept : d_(nullptr) {}
  explicit ExplicitlySharedDataPointer(T* data) noexcept : d_(data) { privt::sharedDataRef(d_); }
  ExplicitlySharedDataPointer(const ExplicitlySharedDataPointer& o) noexcept : d_(o.d_) { privt::sharedDataRef(d_); }
  ExplicitlySharedDataPointer(ExplicitlySharedDataPointer&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  ~ExplicitlySharedDataPointer() { privt::sharedDataDeref(d_); }
  ExplicitlySharedDataPointer& operator=(const ExplicitlySharedDataPointer& o) noexcept {
    reset(o.d_);
    return *this;
  }
  ExplicitlySharedDataPointer& operator=(ExplicitlySharedDataPointer&& o) noexcept {
    std::swap(d_, o.d_);
    return *this;
  }

  // Shares `data` (may be null) and lets go of the old object.
  void reset(T* data) noexcept {
    privt::sharedDataRef(data);
    T* old = d_;
    d_ = data;
    privt::sharedDataDeref(old);
  }
  // Replaces a shared object by a private copy.
  void detach() {
    if (d_ && d_->ref.load(std::memory_order_acquire) != 1) reset(new T(*d_));
  }

  T* data() const noexcept { return d_; }
  T* operator->() const noexcept { return d_; }
  T& operator*() const noexcept { return *d_; }
  bool operator==(const ExplicitlySharedDataPointer& o) const noexcept { return d_ == o.d_; }
  bool operator!=(const ExplicitlySharedDataPointer& o) const noexcept { return d_ != o.d_; }

 private:
  T* d_;
};

template <typename T>
class SharedDataPointer {
 public:
  SharedDataPointer() noexcept = default;
  explicit SharedDataPointer(T* data) noexcept : p_(data) {}

  void detach() { p_.detach(); }
  T* data() {
    detach();
    return p_.data();
  }
  const T* data() const noexcept { return p_.data(); }
  const T* constData() const noexcept { return p_.data(); }
  T* operator->() { return data(); }
  const T* operator->() const noexcept { return p_.data(); }
  T& operator*() { return *data(); }
  const T& operator*() const noexcept { return *p_.data(); }

 private:
  ExplicitlySharedDataPointer<T> p_;
};

}  // namespace VKX

#endif  // COMMON_TOOLS_SHARED_DATA_POINTER_H_

// VKX::NoDestructor<T>: a T that is constructed once and never destroyed,
// for static objects that other threads, and destructors of other static
// objects, may still use while the process exits.
//
//   NoDestructor<String> separatorText;   // constant-initialised, as T's
//   String& File::separatorString = *separatorText;  // constructor is constexpr
//
// The T lives in a union and the wrapper's own destructor does nothing, so
// nothing at exit destroys the T: it stays valid, and what it owns stays
// allocated (reachable from static storage, so the leak check does not count
// it), until the process has ended. Meant for objects of static storage
// duration; the T guards its own members against concurrent use as it would
// anywhere else.
#ifndef COMMON_GLOBAL_NO_DESTRUCTOR_H_
#define COMMON_GLOBAL_NO_DESTRUCTOR_H_

#include <utility>

namespace VKX {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  constexpr explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  // Leaves value_ as it is.
  ~NoDestructor() {}

  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  constexpr T& operator*() { return value_; }
  constexpr const T& operator*() const { return value_; }
  constexpr T* operator->() { return &value_; }
  constexpr const T* operator->() const { return &value_; }
  constexpr T* get() { return &value_; }
  constexpr const T* get() const { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace VKX

#endif  // COMMON_GLOBAL_NO_DESTRUCTOR_H_

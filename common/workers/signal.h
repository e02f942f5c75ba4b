// VKX::Delegate and VKX::Signal: small callbacks made of an object and one
// of its member functions, and a set of such callbacks called together.
//
// A Delegate does not own its object: the object must outlive every call.
// One made without an object or a member (default-constructed, or from a
// null pointer) is empty: calling it calls nothing and returns R().
// A Signal is a value (an implicitly shared set); one Signal object belongs to
// one thread at a time. Emission works on a copy of the set, so delegates
// added or removed by a callee take effect from the next emission. The order
// of calls is the set's and not part of the interface. connect() refuses an
// empty delegate with the warning "Signal::connect: empty delegate refused".
#ifndef COMMON_WORKERS_SIGNAL_H_
#define COMMON_WORKERS_SIGNAL_H_

#include <cstring>

#include "common/report/report.h"
#include "common/text/hash.h"

namespace VKX {

template <typename Signature>
class Delegate;

template <typename R, typename... Args>
class Delegate<R(Args...)> {
  struct Generic {};
  using GenericMethod = void (Generic::*)();

 public:
  Delegate() = default;
  template <typename T>
  Delegate(T* object, R (T::*method)(Args...)) {
    static_assert(sizeof(method) == sizeof(method_), "member pointers of one size");
    if (object == nullptr || method == nullptr) return;  // empty
    object_ = object;
    stub_ = &Call<T>;
    memcpy(method_, &method, sizeof(method_));
  }

  bool isEmpty() const { return stub_ == nullptr; }

  R operator()(Args... args) const {
    if (stub_ == nullptr) return R();
    return stub_(object_, method_, args...);
  }

  bool operator==(const Delegate& o) const {
    return object_ == o.object_ && stub_ == o.stub_ && memcmp(method_, o.method_, sizeof(method_)) == 0;
  }
  bool operator!=(const Delegate& o) const { return !(*this == o); }

  unsigned int hash(unsigned int seed) const {
    unsigned int h = jhash(object_, seed);
    for (unsigned char byte : method_) h = 31 * h + byte;
    return h;
  }

 private:
  using Stub = R (*)(void*, const unsigned char*, Args...);

  template <typename T>
  static R Call(void* object, const unsigned char* bytes, Args... args) {
    R (T::*method)(Args...);
    memcpy(&method, bytes, sizeof(method));
    return (static_cast<T*>(object)->*method)(args...);
  }

  void* object_ = nullptr;
  Stub stub_ = nullptr;
  unsigned char method_[sizeof(GenericMethod)] = {};
};

template <typename R>
using Delegate0 = Delegate<R()>;

template <typename Signature>
inline unsigned int jhash(const Delegate<Signature>& d, unsigned int seed = 0) {
  return d.hash(seed);
}

template <typename Signature>
class Signal;

template <>
class Signal<void()> {
 public:
  void connect(const Delegate0<void>& d) {
    if (d.isEmpty()) {
      VKX_REPORT(nullptr).warning("Signal::connect: empty delegate refused");
      return;
    }
    set_.insert(d);
  }
  void disconnect(const Delegate0<void>& d) { set_.remove(d); }
  ssize size() const { return set_.size(); }

  void operator()() const {
    const Hash<Delegate0<void>, HashDummyValue> copy = set_;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
      if (!it.key().isEmpty()) it.key()();
    }
  }

 private:
  Hash<Delegate0<void>, HashDummyValue> set_;
};

}  // namespace VKX

#endif  // COMMON_WORKERS_SIGNAL_H_

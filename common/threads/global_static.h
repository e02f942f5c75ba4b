// VKX::GlobalStatic: lazily created process-wide singletons.
//
//   VK_GLOBAL_STATIC(MessageQueueManager, messageQueueManager)
//   MessageQueueManager* m = messageQueueManager();  // null after exit clean-up
//
// Each singleton has a holder VK_QGS_<name> with a guard word: 0 not created,
// -1 alive, -2 destroyed. The first call creates the instance (default
// construction) under the holder's own lock, so concurrent first uses create
// one instance; later calls read the pointer without locking.
//
// Any thread may still use a singleton while the process exits, so no
// instance is ever deleted: a caller that fetched it before the exit clean-up
// keeps a live object for as long as it uses it. At exit VK_GLOBAL_STATIC
// marks the holder destroyed, after which the accessor returns null (and the
// caller does what it does without the object);
// VK_GLOBAL_STATIC_KEPT_AT_EXIT also runs a clean-up member of the instance
// then, which releases what must be released (closes a file, ends worker
// threads) and leaves the object usable; VK_GLOBAL_STATIC_NEVER_DESTROYED
// does nothing at exit, and its accessor never returns null.
//
// The creation lock is taken by try-and-yield on the lock word, never by the
// mutex's contended path: that path itself uses a singleton (the free list of
// wait structures), which would otherwise recurse into its own creation.
#ifndef COMMON_THREADS_GLOBAL_STATIC_H_
#define COMMON_THREADS_GLOBAL_STATIC_H_

#include <sched.h>

#include <atomic>

#include "common/threads/mutex.h"

namespace VKX {
namespace privt {

enum GlobalStaticGuard { kGuardDestroyed = -2, kGuardAlive = -1, kGuardUninitialized = 0 };

// Holds `mutex` for the lifetime of the object (creation of one singleton).
class GlobalStaticCreationLock {
 public:
  explicit GlobalStaticCreationLock(BasicMutex* mutex) : mutex_(mutex) {
    while (!mutex_->tryLockFast()) sched_yield();
  }
  ~GlobalStaticCreationLock() { mutex_->unlock(); }
  GlobalStaticCreationLock(const GlobalStaticCreationLock&) = delete;
  GlobalStaticCreationLock& operator=(const GlobalStaticCreationLock&) = delete;

 private:
  BasicMutex* mutex_;
};

}  // namespace privt

// Holder: a namespace-like struct with `Type`, `guard` and `innerFunction()`.
template <typename Holder>
class GlobalStatic {
 public:
  using Type = typename Holder::Type;

  bool isDestroyed() const { return Holder::guard.load(std::memory_order_acquire) <= privt::kGuardDestroyed; }
  bool exists() const { return Holder::guard.load(std::memory_order_acquire) == privt::kGuardAlive; }
  // The instance, created on first use; null once destroyed at exit.
  Type* operator()() const { return isDestroyed() ? nullptr : Holder::innerFunction(); }
  Type* operator->() const { return (*this)(); }
};

}  // namespace VKX

// The holder of NAME; AT_EXIT is the clean-up run at process exit, with `d`
// the instance.
#define VKX_GLOBAL_STATIC_HOLDER(TYPE, NAME, AT_EXIT)                                      \
  namespace {                                                                              \
  struct VK_QGS_##NAME {                                                                   \
    using Type = TYPE;                                                                     \
    static std::atomic<int> guard;                                                         \
    static Type* innerFunction() {                                                         \
      static Type* d = nullptr;                                                            \
      static ::VKX::BasicMutex mutex;                                                      \
      if (guard.load(std::memory_order_acquire) == ::VKX::privt::kGuardAlive) return d;    \
      ::VKX::privt::GlobalStaticCreationLock locker(&mutex);                               \
      if (guard.load(std::memory_order_relaxed) == ::VKX::privt::kGuardUninitialized) {    \
        d = new Type;                                                                      \
        struct Cleanup {                                                                   \
          ~Cleanup() { AT_EXIT }                                                           \
        };                                                                                 \
        static Cleanup cleanup;                                                            \
        guard.store(::VKX::privt::kGuardAlive, std::memory_order_release);                 \
      }                                                                                    \
      return guard.load(std::memory_order_relaxed) == ::VKX::privt::kGuardAlive ? d : nullptr; \
    }                                                                                      \
  };                                                                                       \
  std::atomic<int> VK_QGS_##NAME::guard{0};                                                \
  }                                                                                        \
  static const ::VKX::GlobalStatic<VK_QGS_##NAME> NAME;

#define VK_GLOBAL_STATIC(TYPE, NAME)                                                       \
  VKX_GLOBAL_STATIC_HOLDER(TYPE, NAME, guard.store(::VKX::privt::kGuardDestroyed, std::memory_order_release);)

// A singleton with a clean-up at exit: the accessor starts returning null
// and then d->AT_EXIT() runs (it releases what must be released, such as
// closing a file); a caller that fetched the instance earlier keeps a live
// object, on which AT_EXIT may run at the same time.
#define VK_GLOBAL_STATIC_KEPT_AT_EXIT(TYPE, NAME, AT_EXIT)                                 \
  VKX_GLOBAL_STATIC_HOLDER(TYPE, NAME,                                                     \
                           guard.store(::VKX::privt::kGuardDestroyed, std::memory_order_release); \
                           d->AT_EXIT();)

// A singleton that lives as long as the process: nothing is cleaned up at
// exit and the accessor never returns null (what other threads may still
// need while the process exits, down to the last lock they take).
#define VK_GLOBAL_STATIC_NEVER_DESTROYED(TYPE, NAME) VKX_GLOBAL_STATIC_HOLDER(TYPE, NAME, )

#endif  // COMMON_THREADS_GLOBAL_STATIC_H_

// VKX::Semaphore: a counting semaphore whose operations take or give several
// units at once.
//
// release() wakes every waiter; each re-checks under the lock, so units go to
// whichever waiter runs first, not in arrival order. Timeouts are
// milliseconds on the monotonic clock: negative waits without limit, 0 and
// above bound the whole call. Any thread.
#ifndef COMMON_THREADS_SEMAPHORE_H_
#define COMMON_THREADS_SEMAPHORE_H_

namespace VKX {

class SemaphorePrivate;

class Semaphore {
 public:
  explicit Semaphore(int n = 0);  // n >= 0
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void acquire(int n = 1);
  [[nodiscard]] bool tryAcquire(int n = 1);
  [[nodiscard]] bool tryAcquire(int n, int timeout);
  void release(int n = 1);
  int available() const;

 private:
  SemaphorePrivate* d;
};

}  // namespace VKX

#endif  // COMMON_THREADS_SEMAPHORE_H_

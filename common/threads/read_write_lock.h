// VKX::ReadWriteLock: many readers or one writer.
//
// Waiting writers are preferred: while one waits, lockForRead() and the timed
// tryLockForRead(timeout) wait too; only tryLockForRead() without a timeout
// ignores them. In Reentrant mode a thread may take the same kind of lock
// again (read counts are kept per thread) and must unlock as often; in
// NonReentrant mode a second lock by the holder may never return.
//
// Timeouts are milliseconds: negative waits without limit; 0 and above bound
// the whole call (one deadline). A writer that gives up wakes the readers it
// held back. Any thread may lock; unlock() releases one level of the caller's
// lock.
#ifndef COMMON_THREADS_READ_WRITE_LOCK_H_
#define COMMON_THREADS_READ_WRITE_LOCK_H_

namespace VKX {

class ReadWriteLockPrivate;

class ReadWriteLock {
 public:
  enum RecursionMode { NonReentrant = 0, Reentrant = 1 };

  explicit ReadWriteLock(RecursionMode mode = NonReentrant);
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void lockForRead();
  [[nodiscard]] bool tryLockForRead();
  [[nodiscard]] bool tryLockForRead(int timeout);
  void lockForWrite();
  [[nodiscard]] bool tryLockForWrite();
  [[nodiscard]] bool tryLockForWrite(int timeout);
  void unlock();

 private:
  friend class WaitCondition;
  ReadWriteLockPrivate* d;
};

}  // namespace VKX

#endif  // COMMON_THREADS_READ_WRITE_LOCK_H_

// Private part of VKX::ReadWriteLock.
//
// Reentrant mode: every field is guarded by `mutex` (holdCount counts read
// levels up and write levels down). NonReentrant mode adds a fast path:
// `readers` counts every read holder and carries kSlow while a writer holds
// the lock or waits for it; without kSlow a reader enters and leaves with one
// atomic operation, with it readers go through `mutex`. There holdCount is
// -1 while a writer holds the lock, else 0.
#ifndef COMMON_THREADS_READ_WRITE_LOCK_P_H_
#define COMMON_THREADS_READ_WRITE_LOCK_P_H_

#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "common/threads/mutex.h"
#include "common/threads/wait_condition.h"

namespace VKX {

class ReadWriteLockPrivate {
 public:
  explicit ReadWriteLockPrivate(bool isRecursive) : recursive(isRecursive) {}

  static constexpr uint32_t kSlow = 0x40000000u;

  // Levels the calling holder has: -1 write, n > 0 read levels of all
  // holders, less than -1 nested writes (Reentrant), 0 free.
  int holdCountForWait();

  Mutex mutex;
  WaitCondition readersCond;
  WaitCondition writersCond;
  int holdCount = 0;
  int queuedReaders = 0;
  int queuedWriters = 0;
  bool recursive;
  void* writerThread = nullptr;
  std::unordered_map<void*, int> readerCounts;  // Reentrant: read levels per thread
  std::atomic<uint32_t> readers{0};             // NonReentrant: holders | kSlow
};

}  // namespace VKX

#endif  // COMMON_THREADS_READ_WRITE_LOCK_P_H_

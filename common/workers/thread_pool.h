// VKX::ThreadPool: runs VKX::Runnable tasks on reusable worker threads.
//
// A task that finds no free worker waits in a queue, highest priority first
// (equal priorities in submission order). Workers that find no work wait for
// the expiry timeout (30 s by default; -1 without limit) and then end; an
// ended worker is started again for later work. At most maxThreadCount
// workers run at once (default: the number of processors), less the threads
// reserved with reserveThread().
//
// Tasks: a task that counts uses (autoDelete(), the default) is deleted by
// the pool after its last queued or running use; one with setAutoDelete(false)
// belongs to the caller, who keeps it alive until it has run (it may delete
// itself at the end of its run(): whether a task counts uses is read before
// it runs, and nothing of it after). A task's destructor must not call its
// pool, nor wait for another thread's call of it (a worker's included):
// clear() deletes the dropped tasks under the pool's lock. Any thread may
// use a pool; tasks run on the workers without the pool's lock.
// waitForDone() that succeeds ends every worker; waits on several threads at
// once each return once the pool is done. A task may wait for its own pool
// (or end the process, which closes it on the task's thread): it waits
// neither for itself nor for other tasks waiting so, and no wait ends their
// workers; other callers wait for those tasks to end. A wait without a time
// limit lends the task's place to the queued work meanwhile (else that work,
// and the wait, might never end); a timed one keeps it, so no more than
// maxThreadCount tasks run at once. A worker's thread-local clean-up, which
// runs after its last task, may call any operation of the pool. globalInstance() is a
// process-wide pool, null after the exit clean-up; that clean-up waits for
// the tasks started before it and ends the workers, and the pool, which a
// thread may still hold, drops the tasks started after it (a counted one is
// deleted) and refuses them in tryStart().
#ifndef COMMON_WORKERS_THREAD_POOL_H_
#define COMMON_WORKERS_THREAD_POOL_H_

#include <atomic>

namespace VKX {

class ThreadPoolPrivate;

class Runnable {
 public:
  Runnable() = default;
  virtual void run() = 0;
  virtual ~Runnable();
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  bool autoDelete() const { return refCount.load() != -1; }
  // Before the task is first handed to a pool.
  void setAutoDelete(bool autoDelete) { refCount.store(autoDelete ? 0 : -1); }

  // -1: never deleted by the pool; otherwise its queued and running uses.
  std::atomic<int> refCount{0};
};

class ThreadPool {
 public:
  ThreadPool();
  // Waits for every task, those started meanwhile by running tasks
  // included, ends the workers, and then drops work started later still (by
  // a worker's thread-local clean-up). A task of the pool, or a worker's
  // clean-up, may delete the pool: it then waits for every other task, and
  // its own worker ends detached once it returns.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  static ThreadPool* globalInstance();

  void start(Runnable* task, int priority = 0);
  [[nodiscard]] bool tryStart(Runnable* task);
  int expiryTimeout() const;
  void setExpiryTimeout(int ms);
  int maxThreadCount() const;
  void setMaxThreadCount(int n);
  int activeThreadCount() const;
  void reserveThread();
  void releaseThread();
  // Milliseconds, -1 without limit: true once the queue is empty and no
  // worker is active (the workers are then ended); false when the time ran
  // out first, or when a worker could not be started and none is active.
  // Work that threads taken with reserveThread() keep in the queue keeps
  // the pool from being done until releaseThread(): a wait without limit
  // waits that long.
  bool waitForDone(int ms = -1);
  // Drops the queued tasks (running ones go on). A dropped task is deleted
  // under the pool's lock, so a waitForDone() on another thread returns
  // only after its destructor (a timed one, late if need be).
  void clear();
  // Runs `task` on the calling thread when it is queued, taking it out of
  // the queue; nothing when it is not queued.
  void stealRunnable(Runnable* task);

  // Stack size of workers started from now on (0: the system's).
  void setStackSizeForTesting(unsigned int bytes);

 private:
  friend class GlobalThreadPool;
  ThreadPoolPrivate* d;
};

}  // namespace VKX

#endif  // COMMON_WORKERS_THREAD_POOL_H_

#include "common/workers/thread_pool.h"

#include <climits>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

#include "common/clock/monotonic_clock.h"
#include "common/text/hash.h"
#include "common/text/string.h"
#include "common/threads/global_static.h"
#include "common/threads/mutex.h"
#include "common/threads/wait_condition.h"
#include "common/tools/list.h"
#include "common/workers/thread.h"
#include "common/workers/thread_p.h"

namespace VKX {

class ThreadPoolThread;

class ThreadPoolPrivate {
 public:
  ThreadPoolPrivate() : maxThreadCount(std::abs(Thread::idealThreadCount())) {}

  // An idle worker chosen for the task is woken here, under `mutex`: once
  // it is left, a waitForDone() on another thread may end and delete the
  // worker.
  bool tryStart(Runnable* task);
  bool startThread(Runnable* task);
  // Runs `task` on an expired worker when there is one, else on a new one.
  bool startWorker(Runnable* task);
  void enqueueTask(Runnable* task, int priority);
  void tryToStartMoreThreads();
  bool tooManyThreadsActive() const;
  int activeThreadCount() const;
  // Ends and deletes every worker but those whose task waits for this pool
  // and, when the caller is a worker's clean-up, those whose clean-up waits
  // for it (its own among them: it never waits for itself). Each worker is
  // taken out of every list at once and told to end on its own, so
  // concurrent resets share the work and none undoes another's.
  void reset();
  // A worker's task that waits for its own pool does not wait for itself
  // nor for other tasks waiting so (CallerWaits below).
  bool waitForDone(int ms);
  void clear();
  void stealRunnable(Runnable* task);
  // From now on takes no work; lets what was started run to its end and
  // ends every worker.
  void close();

  // Hands `task` to `worker` and starts its thread; undoes everything when
  // the thread cannot start.
  bool launch(ThreadPoolThread* worker, Runnable* task, bool reused);
  void wakeFirstIdle();
  void workerLeft();  // activeCount - 1, waking waitForDone when it is done
  void removeFromLists(ThreadPoolThread* worker);
  static void countUse(Runnable* task) {
    if (task->refCount.load() != -1) task->refCount.fetch_add(1);
  }
  // Drops one use; true when the task is now to be deleted.
  static bool dropUse(Runnable* task) { return dropUse(task, task->refCount.load() != -1); }
  // The same for a task that has run: whether it counts uses was read before
  // it ran, since one that does not may have deleted itself.
  static bool dropUse(Runnable* task, bool counted) { return counted && task->refCount.fetch_sub(1) == 1; }

  Mutex mutex;
  Hash<ThreadPoolThread*, HashDummyValue> workers;
  List<ThreadPoolThread*> idleWorkers;
  List<ThreadPoolThread*> expiredWorkers;
  std::deque<std::pair<Runnable*, int>> taskQueue;  // highest priority first
  WaitCondition allIdle;
  bool closed = false;  // close() ran: start() drops tasks, tryStart() refuses them
  std::atomic<int> expiryTimeout{30000};
  std::atomic<int> maxThreadCount;
  int reservedCount = 0;
  int activeCount = 0;
  // Workers whose task waits for this pool; those still in `workers` lend
  // their place to other work meanwhile (`lentWorkers`).
  int waitingWorkers = 0;
  int lentWorkers = 0;
  // The last worker start failed and nothing runs: queued work would wait
  // for ever, so waitForDone gives up.
  bool startFailed = false;
  unsigned int stackSize = 0;
};

class ThreadPoolThread : public Thread {
 public:
  explicit ThreadPoolThread(ThreadPoolPrivate* owner) : Thread(Name()), pool(owner) {}
  // Called once the thread has finished. Its clean-up may still read the
  // fields below (a call into the pool): it is joined before they go.
  ~ThreadPoolThread() override { ThreadPrivate::getImplementation(this)->join(); }

  WaitCondition workAvailable;
  ThreadPoolPrivate* pool;
  Runnable* task = nullptr;
  // Under the pool's mutex. Taken by a reset: ends once its work is done.
  bool shuttingDown = false;
  // Its task waits for the pool; `lent`: its place is free for other work.
  bool waiting = false;
  bool lent = false;
  // Its thread has left run() and its clean-up waits for the pool (a reset,
  // waitForDone, the close): no other clean-up's reset joins it meanwhile.
  bool cleanUpWaits = false;
  // Its task deleted the pool (this thread only): the worker reads nothing
  // of it afterwards and deletes itself.
  bool poolGone = false;

 protected:
  void run() override;

 private:
  static String Name() {
    String name;
    name.append(Latin1String("Thread (pooled)"));
    return name;
  }
};

namespace {

// The worker whose task the calling thread runs; null on other threads.
thread_local ThreadPoolThread* currentWorker = nullptr;
// The worker a pool thread runs, kept through the thread's end (its clean-up
// may start work on the pool that still lists the worker as expired).
thread_local ThreadPoolThread* ownWorker = nullptr;

}  // namespace

// For the length of a wait for `p` (waitForDone, reset, the close at exit or
// in the destructor): when the caller is a task of `p`, its worker counts as
// waiting. Waits of tasks of the pool then ignore the waiting workers, and
// reset leaves them alone (joining one would wait for a task that waits for
// us, or for ourselves). A wait without a time limit (`lend`) also lends the
// worker's place, while it is still in the pool, to the queued work, which
// may be what it waits for and would otherwise never come; a timed wait
// keeps it, so no more than maxThreadCount tasks run at once.
//
// When the caller is the clean-up of the thread of a worker of `p`
// (thread-local values destroyed after its last task), that worker is no
// longer active and may be joined by any reset meanwhile. Its waits ignore
// the waiting tasks as a task's do (such a task's reset may be joining this
// thread), and its resets leave alone the other workers whose clean-up waits
// so (two ending workers must not join each other), and its own.
class CallerWaits {
 public:
  CallerWaits(ThreadPoolPrivate* p, bool lend) : p_(p) {
    ThreadPoolThread* own = ownWorker;
    if (own != nullptr && own != currentWorker && own->pool == p) {
      cleanUp_ = true;
      p->mutex.lock();
      if (!own->cleanUpWaits) {  // else an outer scope of this call set it
        ending_ = own;
        own->cleanUpWaits = true;
      }
      p->mutex.unlock();
      return;
    }
    ThreadPoolThread* worker = currentWorker;
    if (worker == nullptr || worker->pool != p) return;
    worker_ = worker;
    p->mutex.lock();
    if (!worker->waiting) {  // else an outer scope of this call counts it
      owner_ = true;
      worker->waiting = true;
      ++p->waitingWorkers;
      if (lend && p->workers.contains(worker)) {
        worker->lent = true;
        ++p->lentWorkers;
        p->tryToStartMoreThreads();
      }
      if (p->activeCount <= p->waitingWorkers) p->allIdle.wakeAll();
    }
    p->mutex.unlock();
  }
  ~CallerWaits() {
    if (ending_ != nullptr) {
      p_->mutex.lock();
      ending_->cleanUpWaits = false;
      p_->mutex.unlock();
    }
    if (!owner_) return;
    p_->mutex.lock();
    worker_->waiting = false;
    --p_->waitingWorkers;
    if (worker_->lent) {
      worker_->lent = false;
      --p_->lentWorkers;
    }
    p_->mutex.unlock();
  }
  CallerWaits(const CallerWaits&) = delete;
  CallerWaits& operator=(const CallerWaits&) = delete;

  // Under the mutex: the active workers the caller does not wait for.
  int ignored() const { return worker_ != nullptr || cleanUp_ ? p_->waitingWorkers : 0; }
  // Under the mutex: whether the caller's reset may take `worker`.
  bool mayEnd(const ThreadPoolThread* worker) const {
    return !worker->waiting && !(cleanUp_ && worker->cleanUpWaits);
  }

 private:
  ThreadPoolPrivate* p_;
  ThreadPoolThread* worker_ = nullptr;  // the caller's, when a task of p_
  bool owner_ = false;
  bool cleanUp_ = false;                // the caller is a clean-up of p_
  ThreadPoolThread* ending_ = nullptr;  // its worker, when this scope marked it
};

Runnable::~Runnable() = default;

void ThreadPoolThread::run() {
  ThreadPoolPrivate* p = pool;
  currentWorker = this;
  ownWorker = this;
  p->mutex.lock();
  for (;;) {
    Runnable* r = task;
    task = nullptr;
    do {
      if (r != nullptr) {
        const bool counted = r->autoDelete();
        p->mutex.unlock();
        r->run();
        // The count is atomic: the last use is deleted outside the lock.
        if (ThreadPoolPrivate::dropUse(r, counted)) delete r;
        if (poolGone) {
          currentWorker = nullptr;
          ownWorker = nullptr;
          delete this;  // on its own thread: it ends detached
          return;
        }
        p->mutex.lock();
      }
      if (p->tooManyThreadsActive()) break;
      r = nullptr;
      if (!p->taskQueue.empty()) {
        r = p->taskQueue.front().first;
        p->taskQueue.pop_front();
      }
    } while (r != nullptr);

    if (shuttingDown) {
      p->workerLeft();
      break;
    }
    bool expired = p->tooManyThreadsActive();
    if (!expired) {
      p->idleWorkers.append(this);
      p->workerLeft();
      // -1 waits without limit; other negative values expire at once.
      const int timeout = p->expiryTimeout.load();
      workAvailable.wait(&p->mutex, timeout == -1 ? ULONG_MAX : static_cast<unsigned long>(static_cast<long>(timeout)));
      ++p->activeCount;
      // A reset that took this worker took it off the list as well: it goes
      // round once more, running what was queued for it, and ends.
      const ssize i = p->idleWorkers.indexOf(this);
      if (i != -1) {  // nobody chose this worker
        p->idleWorkers.removeAt(i);
        expired = true;
      }
    }
    if (expired) {
      p->expiredWorkers.append(this);
      p->workerLeft();
      break;
    }
  }
  p->mutex.unlock();
  currentWorker = nullptr;
}

void ThreadPoolPrivate::workerLeft() {
  // At 0 for every waiter; at the waiting workers' count for their waits.
  if (--activeCount <= waitingWorkers) allIdle.wakeAll();
}

void ThreadPoolPrivate::removeFromLists(ThreadPoolThread* worker) {
  workers.remove(worker);
  ssize i = idleWorkers.indexOf(worker);
  if (i != -1) idleWorkers.removeAt(i);
  i = expiredWorkers.indexOf(worker);
  if (i != -1) expiredWorkers.removeAt(i);
}

int ThreadPoolPrivate::activeThreadCount() const {
  return static_cast<int>(workers.size() - idleWorkers.size() - expiredWorkers.size()) - lentWorkers +
         reservedCount;
}

bool ThreadPoolPrivate::tooManyThreadsActive() const {
  const int active = activeThreadCount();
  return active > maxThreadCount.load() && active - reservedCount > 1;
}

void ThreadPoolPrivate::wakeFirstIdle() {
  ThreadPoolThread* worker = idleWorkers.takeFirst();
  worker->workAvailable.wakeOne();
}

bool ThreadPoolPrivate::launch(ThreadPoolThread* worker, Runnable* task, bool reused) {
  ++activeCount;
  countUse(task);
  worker->task = task;
  worker->setStackSize(stackSize);
  // The worker's first step needs `mutex`, held here: it is running now
  // unless its thread could not be created.
  worker->start();
  if (worker->isRunning()) {
    startFailed = false;
    return true;
  }
  worker->task = nullptr;
  dropUse(task);  // the caller keeps (or queues) the task: never deleted here
  if (reused) {
    expiredWorkers.append(worker);
  } else {
    workers.remove(worker);
    delete worker;
  }
  startFailed = true;
  workerLeft();
  return false;
}

bool ThreadPoolPrivate::startThread(Runnable* task) {
  ThreadPoolThread* worker = new ThreadPoolThread(this);
  workers.insert(worker);
  return launch(worker, task, false);
}

bool ThreadPoolPrivate::tryStart(Runnable* task) {
  if (workers.isEmpty()) return startThread(task);
  if (activeThreadCount() >= maxThreadCount.load()) return false;
  if (!idleWorkers.isEmpty()) {
    enqueueTask(task, 0);
    wakeFirstIdle();
    return true;
  }
  return startWorker(task);
}

bool ThreadPoolPrivate::startWorker(Runnable* task) {
  // Only a worker whose thread has left its last line can start again: a
  // start waits for the previous thread to end. One still ending (finishing,
  // or past that in its thread-local clean-up) is left for later rather than
  // waited for: that clean-up may call into this pool and need `mutex`, held
  // here.
  for (ssize i = 0; i < expiredWorkers.size(); ++i) {
    ThreadPoolThread* worker = expiredWorkers[i];
    if (worker == ownWorker || !ThreadPrivate::getImplementation(worker)->hasEnded()) continue;
    expiredWorkers.removeAt(i);
    return launch(worker, task, true);
  }
  return startThread(task);
}

void ThreadPoolPrivate::enqueueTask(Runnable* task, int priority) {
  countUse(task);
  auto at = taskQueue.begin();
  // After every pair of the same or a higher priority (binary search).
  size_t lo = 0;
  size_t hi = taskQueue.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (taskQueue[mid].second >= priority) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  at += static_cast<std::ptrdiff_t>(lo);
  taskQueue.insert(at, std::make_pair(task, priority));
}

void ThreadPoolPrivate::tryToStartMoreThreads() {
  // An idle worker woken here takes its task from the front of the queue
  // itself; the task stays queued, so it is never started twice.
  size_t covered = 0;
  while (covered < taskQueue.size()) {
    if (!workers.isEmpty() && activeThreadCount() >= maxThreadCount.load()) break;
    if (!idleWorkers.isEmpty()) {
      wakeFirstIdle();
      ++covered;
      continue;
    }
    Runnable* task = taskQueue[covered].first;
    if (!startWorker(task)) break;
    taskQueue.erase(taskQueue.begin() + static_cast<std::ptrdiff_t>(covered));
    dropUse(task);  // the queue's use; the worker holds one of its own
  }
}

void ThreadPoolPrivate::reset() {
  CallerWaits caller(this, false);
  mutex.lock();
  for (;;) {
    // Once off every list, no other thread can choose, restart or take
    // these workers: they are ours to end and delete.
    List<ThreadPoolThread*> taken;
    const List<ThreadPoolThread*> all = workers.keys();
    for (ssize i = 0; i < all.size(); ++i) {
      ThreadPoolThread* worker = all.at(i);
      if (!caller.mayEnd(worker)) continue;
      removeFromLists(worker);
      worker->shuttingDown = true;
      taken.append(worker);
    }
    if (taken.isEmpty()) break;
    mutex.unlock();
    for (ssize i = 0; i < taken.size(); ++i) {
      ThreadPoolThread* worker = taken.at(i);
      worker->workAvailable.wakeAll();
      worker->wait();
      delete worker;
    }
    mutex.lock();
  }
  mutex.unlock();
}

bool ThreadPoolPrivate::waitForDone(int ms) {
  CallerWaits caller(this, ms < 0);
  mutex.lock();
  auto busy = [this, &caller] { return activeCount - caller.ignored(); };
  auto done = [this, &busy] { return taskQueue.empty() && busy() == 0; };
  auto stuck = [this, &busy] { return busy() == 0 && startFailed; };
  if (ms < 0) {
    while (!done() && !stuck()) allIdle.wait(&mutex);
  } else {
    const long long start = vk_monotonic_ms();
    while (!done() && !stuck()) {
      const long long remaining = ms - (vk_monotonic_ms() - start);
      if (remaining <= 0) break;
      allIdle.wait(&mutex, static_cast<unsigned long>(remaining));
    }
  }
  const bool result = done();
  mutex.unlock();
  return result;
}

void ThreadPoolPrivate::clear() {
  // Under the lock, so that a waitForDone() on another thread returns only
  // once the dropped tasks are gone.
  mutex.lock();
  for (const auto& pair : taskQueue) {
    if (dropUse(pair.first)) delete pair.first;
  }
  taskQueue.clear();
  mutex.unlock();
}

void ThreadPoolPrivate::stealRunnable(Runnable* task) {
  if (task == nullptr) return;
  mutex.lock();
  auto it = taskQueue.begin();
  while (it != taskQueue.end() && it->first != task) ++it;
  if (it == taskQueue.end()) {
    mutex.unlock();
    return;
  }
  taskQueue.erase(it);
  const bool counted = task->autoDelete();
  mutex.unlock();
  // The queue's use is held until the task has run: a worker ending another
  // use meanwhile cannot delete it under our feet.
  task->run();
  if (dropUse(task, counted)) delete task;
}

void ThreadPoolPrivate::close() {
  CallerWaits caller(this, true);
  mutex.lock();
  closed = true;
  mutex.unlock();
  waitForDone(-1);
  // Work that could never get a worker goes too, and every worker ends.
  clear();
  reset();
}

// The process-wide pool. Never deleted, since threads may still hold it
// while the process exits; at exit it is closed instead, as the destructor
// of a pool would end it, and later tasks are dropped.
class GlobalThreadPool : public ThreadPool {
 public:
  void closeAtExit() { d->close(); }
};

VK_GLOBAL_STATIC_KEPT_AT_EXIT(GlobalThreadPool, theGlobalThreadPool, closeAtExit)

ThreadPool::ThreadPool() : d(new ThreadPoolPrivate) {}

ThreadPool::~ThreadPool() {
  // Work started meanwhile, also by the running tasks, runs to its end and
  // the workers end. Then the pool takes no more work: what a worker's
  // clean-up started during that reset still runs, later work is dropped.
  if (d->waitForDone(-1)) d->reset();
  d->close();
  // Deleted by one of its tasks or by a worker's clean-up: the resets left
  // that worker alone (nothing waits for itself). It leaves the pool here;
  // in a task it deletes itself once the task returns, reading nothing of
  // the pool, and after its run() it goes now.
  ThreadPoolThread* own = ownWorker;
  if (own != nullptr && own->pool == d) {
    d->mutex.lock();
    d->removeFromLists(own);
    d->mutex.unlock();
    if (own == currentWorker) {
      own->poolGone = true;
    } else {
      ownWorker = nullptr;
      delete own;
    }
  }
  delete d;
}

ThreadPool* ThreadPool::globalInstance() { return theGlobalThreadPool(); }

void ThreadPool::start(Runnable* task, int priority) {
  if (task == nullptr) return;
  d->mutex.lock();
  if (d->closed) {
    d->mutex.unlock();
    // Never run: a counted task that nothing else uses goes.
    if (task->refCount.load() == 0) delete task;
    return;
  }
  if (!d->tryStart(task)) {
    d->enqueueTask(task, priority);
    if (!d->idleWorkers.isEmpty()) d->wakeFirstIdle();
  }
  d->mutex.unlock();
}

bool ThreadPool::tryStart(Runnable* task) {
  if (task == nullptr) return false;
  d->mutex.lock();
  bool started = false;
  if (!d->closed && (d->workers.isEmpty() || d->activeThreadCount() < d->maxThreadCount.load())) {
    started = d->tryStart(task);
  }
  d->mutex.unlock();
  return started;
}

int ThreadPool::expiryTimeout() const { return d->expiryTimeout.load(); }

void ThreadPool::setExpiryTimeout(int ms) { d->expiryTimeout.store(ms); }

int ThreadPool::maxThreadCount() const { return d->maxThreadCount.load(); }

void ThreadPool::setMaxThreadCount(int n) {
  d->mutex.lock();
  if (d->maxThreadCount.load() != n) {
    d->maxThreadCount.store(n);
    d->tryToStartMoreThreads();
  }
  d->mutex.unlock();
}

int ThreadPool::activeThreadCount() const {
  d->mutex.lock();
  const int n = d->activeThreadCount();
  d->mutex.unlock();
  return n;
}

void ThreadPool::reserveThread() {
  d->mutex.lock();
  ++d->reservedCount;
  d->mutex.unlock();
}

void ThreadPool::releaseThread() {
  d->mutex.lock();
  --d->reservedCount;
  d->tryToStartMoreThreads();
  d->mutex.unlock();
}

bool ThreadPool::waitForDone(int ms) {
  CallerWaits caller(d, ms < 0);
  const bool done = d->waitForDone(ms);
  if (done) d->reset();
  return done;
}

void ThreadPool::clear() { d->clear(); }

void ThreadPool::stealRunnable(Runnable* task) { d->stealRunnable(task); }

void ThreadPool::setStackSizeForTesting(unsigned int bytes) {
  d->mutex.lock();
  d->stackSize = bytes;
  d->mutex.unlock();
}

}  // namespace VKX

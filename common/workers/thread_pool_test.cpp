#include "common/workers/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/threads/semaphore.h"
#include "common/threads/thread_storage.h"
#include "common/workers/thread.h"
#include "testing/vkx/exit_while_busy.h"
#include "testing/vkx/report_collector.h"
#include "testing/watchdog/finish_within.h"
#include "testing/watchdog/flag.h"
#include "testing/watchdog/thread_state.h"

namespace VKX {
namespace {

// Runs `body`, counts itself in `deleted` when the pool deletes it.
class Task : public Runnable {
 public:
  Task(std::function<void()> body, std::atomic<int>* deleted = nullptr) : body_(std::move(body)), deleted_(deleted) {}
  ~Task() override {
    if (deleted_ != nullptr) deleted_->fetch_add(1);
  }
  void run() override { body_(); }

 private:
  std::function<void()> body_;
  std::atomic<int>* deleted_;
};

TEST(ThreadPoolTest, AtMostMaxThreadCountRunAtOnce) {
  ThreadPool pool;
  pool.setMaxThreadCount(2);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Semaphore release(0);
  Semaphore started(0);
  for (int i = 0; i < 3; ++i) {
    pool.start(new Task([&] {
      const int now = running.fetch_add(1) + 1;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      started.release();
      release.acquire();
      running.fetch_sub(1);
    }));
  }
  started.acquire(2);
  EXPECT_EQ(pool.activeThreadCount(), 2);
  EXPECT_FALSE(pool.waitForDone(0));
  release.release(3);
  EXPECT_TRUE(pool.waitForDone());
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(pool.activeThreadCount(), 0);
}

TEST(ThreadPoolTest, QueuedTasksRunByPriority) {
  ThreadPool pool;
  pool.setMaxThreadCount(1);
  Semaphore gate(0);
  std::mutex m;
  std::vector<int> order;
  pool.start(new Task([&] { gate.acquire(); }));  // holds the only worker
  const int priorities[] = {1, 5, 5, 3};
  for (int i = 0; i < 4; ++i) {
    const int tag = priorities[i] * 10 + i;
    pool.start(new Task([&, tag] {
                 std::lock_guard<std::mutex> lock(m);
                 order.push_back(tag);
               }),
               priorities[i]);
  }
  gate.release();
  EXPECT_TRUE(pool.waitForDone());
  const std::vector<int> expected = {51, 52, 33, 10};
  EXPECT_EQ(order, expected);
}

TEST(ThreadPoolTest, CountedTasksAreDeletedOthersKept) {
  ThreadPool pool;
  std::atomic<int> deleted{0};
  std::atomic<int> runs{0};
  Task* kept = new Task([&] { runs.fetch_add(1); }, &deleted);
  kept->setAutoDelete(false);
  pool.start(kept);
  pool.start(kept);
  pool.start(new Task([&] { runs.fetch_add(1); }, &deleted));
  EXPECT_TRUE(pool.waitForDone());
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_FALSE(kept->autoDelete());
  delete kept;
}

// Workers that expire are started again for new work, also while they are
// still ending.
TEST(ThreadPoolTest, ExpiredWorkersTakeNewWork) {
  ThreadPool pool;
  pool.setMaxThreadCount(1);
  pool.setExpiryTimeout(0);
  std::atomic<int> runs{0};
  for (int i = 0; i < 200; ++i) {
    pool.start(new Task([&] { runs.fetch_add(1); }));
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(pool.waitForDone(10000));
  EXPECT_EQ(runs.load(), 200);

  pool.setExpiryTimeout(50);
  pool.start(new Task([&] { runs.fetch_add(1); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));  // the worker expires
  pool.start(new Task([&] { runs.fetch_add(1); }));
  EXPECT_TRUE(pool.waitForDone(10000));
  EXPECT_EQ(runs.load(), 202);
}

// A worker's end runs its thread's clean-up (the values of its thread
// storage), which may start work on the pool while the worker is already
// listed as expired. A start on another thread meanwhile does not wait for
// that worker under the pool's lock: the two would wait for each other.
TEST(ThreadPoolTest, StartDoesNotWaitForAnEndingWorkerUnderTheLock) {
  struct StartsAtThreadEnd {
    ThreadPool* pool;
    Semaphore* ending;
    Runnable* task;
    ~StartsAtThreadEnd() {
      ending->release();
      // Long enough for the other start to reach this ending worker.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pool->start(task);
    }
  };
  ThreadStorage<StartsAtThreadEnd*> storage;
  Semaphore ending;
  Semaphore ran;
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "a start beside a worker that starts work as it ends", [&] {
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.setExpiryTimeout(0);  // the worker ends right after its task
    Runnable* at_end = new Task([&] { ran.release(); });
    pool.start(new Task([&] { storage.setLocalData(new StartsAtThreadEnd{&pool, &ending, at_end}); }));
    ending.acquire();
    pool.start(new Task([&] { ran.release(); }));
    ran.acquire(2);  // both the start here and the one at the worker's end
    EXPECT_TRUE(pool.waitForDone(-1));
  });
}

// A thread-local value of a task whose destructor calls the pool: it runs
// once the worker's thread has left its finish sequence, with the worker
// already listed as expired and its thread still ending.
struct CallsThePoolAtThreadEnd {
  ThreadPool* pool = nullptr;
  Semaphore* ending = nullptr;
  std::function<void(ThreadPool*)> call;
  ~CallsThePoolAtThreadEnd() {
    if (pool == nullptr) return;
    ending->release();
    // Long enough for the next start to reach this ending worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    call(pool);
  }
};
thread_local CallsThePoolAtThreadEnd poolAtThreadEnd;

// Another thread starts task after task while the workers that ran the
// earlier ones end: a start never joins an ending worker under the pool's
// lock, so the ending thread's clean-up may call any operation of the pool.
// A clean-up that waits for the pool may end the next worker, whose own
// clean-up waits for the pool in turn (and must not end the first: the two
// would join each other); such a chain lasts while the tasks keep coming,
// hence fewer rounds there.
TEST(ThreadPoolTest, ThreadLocalCleanUpOfAWorkerMayCallThePool) {
  std::atomic<int> startedAtThreadEnd{0};
  constexpr int kRounds = kUnderSanitizer ? 400 : 1500;
  struct Case {
    const char* name;
    std::function<void(ThreadPool*)> call;
    int rounds;
    bool starts;  // a task from every clean-up
  } cases[] = {
      {"activeThreadCount", [](ThreadPool* pool) { (void)pool->activeThreadCount(); }, kRounds, false},
      {"start", [&](ThreadPool* pool) { pool->start(new Task([&] { startedAtThreadEnd.fetch_add(1); })); }, kRounds,
       true},
      {"waitForDone", [](ThreadPool* pool) { (void)pool->waitForDone(-1); }, 100, false},
  };
  for (const Case& c : cases) {
    startedAtThreadEnd.store(0);
    testing_watchdog::FinishWithin(std::chrono::seconds(120), c.name, [&] {
      SCOPED_TRACE(c.name);  // on the watchdog's thread
      Semaphore ending(0);
      std::atomic<int> runs{0};
      ThreadPool pool;
      pool.setMaxThreadCount(1);
      pool.setExpiryTimeout(2);
      std::thread producer([&] {
        for (int i = 0; i < c.rounds; ++i) {
          pool.start(new Task([&] {
            runs.fetch_add(1);
            poolAtThreadEnd.pool = &pool;
            poolAtThreadEnd.ending = &ending;
            poolAtThreadEnd.call = c.call;
          }));
          ending.acquire();  // that task's worker ends
        }
      });
      producer.join();
      // Ends every worker: each clean-up has run, and the tasks it started.
      EXPECT_TRUE(pool.waitForDone(-1));
      EXPECT_EQ(runs.load(), c.rounds);
      EXPECT_EQ(startedAtThreadEnd.load(), c.starts ? c.rounds : 0);
    });
  }
}

// A task of the pool, or a worker's clean-up, may delete the pool: the other
// tasks run to their end, that worker ends without reading the pool again
// (it read the deleted pool when the task returned) and nothing is left.
TEST(ThreadPoolTest, DeletedByItsOwnTaskOrAWorkersCleanUp) {
  struct Case {
    const char* name;
    bool atThreadEnd;
  } cases[] = {{"in a task", false}, {"in a worker's clean-up", true}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&] {
      SCOPED_TRACE(c.name);  // on the watchdog's thread
      ThreadPool* pool = new ThreadPool;
      pool->setMaxThreadCount(2);
      pool->setExpiryTimeout(0);  // a worker ends right after its task
      Semaphore ending(0);
      Semaphore otherRunning(0);
      std::atomic<bool> otherEnded{false};
      std::atomic<pid_t> deleter{0};
      pool->start(new Task([&] {
        otherRunning.release();
        // Long enough to be still running when the pool is deleted; it
        // runs to its end all the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        otherEnded.store(true);
      }));
      otherRunning.acquire();
      pool->start(new Task([&] {
        deleter.store(static_cast<pid_t>(syscall(SYS_gettid)));
        if (c.atThreadEnd) {
          poolAtThreadEnd.pool = pool;
          poolAtThreadEnd.ending = &ending;
          poolAtThreadEnd.call = [](ThreadPool* gone) { delete gone; };
        } else {
          delete pool;
          ending.release();
        }
      }));
      ending.acquire();
      // The deleting worker's thread ends on its own.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      char path[64];
      snprintf(path, sizeof(path), "/proc/self/task/%d", static_cast<int>(deleter.load()));
      while (access(path, F_OK) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_NE(access(path, F_OK), 0);
      EXPECT_TRUE(otherEnded.load());
    });
  }
}

// A task that waits for its own pool for a limited time keeps its place: the
// work it queued starts only once it has ended, so no more than
// maxThreadCount tasks run at once, and the wait times out.
TEST(ThreadPoolTest, TimedWaitOfATaskKeepsItsPlace) {
  ThreadPool pool;
  pool.setMaxThreadCount(1);
  std::atomic<bool> firstEnded{false};
  std::atomic<bool> queuedRan{false};
  std::atomic<bool> queuedRanEarly{false};
  bool waited = true;
  pool.start(new Task([&] {
    pool.start(new Task([&] {
      queuedRanEarly.store(!firstEnded.load());
      queuedRan.store(true);
    }));
    waited = pool.waitForDone(200);
    firstEnded.store(true);
  }));
  EXPECT_TRUE(pool.waitForDone(-1));
  EXPECT_FALSE(waited);
  EXPECT_TRUE(queuedRan.load());
  EXPECT_FALSE(queuedRanEarly.load());
}

TEST(ThreadPoolTest, StealRunnableRunsAQueuedTaskHere) {
  ThreadPool pool;
  pool.setMaxThreadCount(1);
  Semaphore gate(0);
  std::atomic<int> deleted{0};
  std::thread::id ranOn;
  pool.start(new Task([&] { gate.acquire(); }));
  Task* queued = new Task([&] { ranOn = std::this_thread::get_id(); }, &deleted);
  pool.start(queued);
  pool.stealRunnable(queued);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(deleted.load(), 1);
  Task notQueued([] {});
  pool.stealRunnable(&notQueued);  // nothing happens
  pool.stealRunnable(nullptr);
  gate.release();
  EXPECT_TRUE(pool.waitForDone());
}

// A task the pool does not own, deleting itself at the end of its run: the
// pool reads nothing of it afterwards, whether a worker or a thread stealing
// it from the queue ran it.
class DeletesItselfTask : public Runnable {
 public:
  explicit DeletesItselfTask(Semaphore* ran) : ran_(ran) { setAutoDelete(false); }
  void run() override {
    Semaphore* ran = ran_;
    delete this;
    ran->release();
  }

 private:
  Semaphore* ran_;
};

TEST(ThreadPoolTest, TaskNotOwnedByThePoolMayDeleteItselfInItsRun) {
  ThreadPool pool;
  pool.setMaxThreadCount(1);
  Semaphore ran(0);
  pool.start(new DeletesItselfTask(&ran));  // on a worker
  ran.acquire();
  EXPECT_TRUE(pool.waitForDone());

  Semaphore gate(0);
  pool.start(new Task([&] { gate.acquire(); }));  // the one worker busy
  DeletesItselfTask* queued = new DeletesItselfTask(&ran);
  pool.start(queued);
  pool.stealRunnable(queued);  // runs here
  EXPECT_TRUE(ran.tryAcquire(1, 0));
  gate.release();
  EXPECT_TRUE(pool.waitForDone());
}

// The state letter of thread `tid` of this process (R, S, D, ...).
char ThreadState(pid_t tid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/task/%d/stat", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return '?';
  char buf[512];
  const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* close = strrchr(buf, ')');  // the name may hold spaces
  return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

// The destructor waits for the pool's work, as waitForDone(-1) does, before
// it ends the workers: a task that a running task starts meanwhile runs too.
TEST(ThreadPoolTest, DestructorRunsTheTaskARunningTaskStarts) {
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "the pool's destruction", [] {
    ThreadPool* pool = new ThreadPool;
    std::atomic<pid_t> deleting{0};
    std::atomic<bool> lateRan{false};
    std::atomic<int> deleted{0};
    std::atomic<bool> destructorSeenWaiting{false};
    pool->start(new Task([&] {
      // Until the destructor waits for this task.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (std::chrono::steady_clock::now() < deadline) {
        const pid_t tid = deleting.load();
        if (tid != 0 && ThreadState(tid) == 'S') {
          destructorSeenWaiting.store(true);
          break;
        }
        std::this_thread::yield();
      }
      pool->start(new Task([&] { lateRan.store(true); }, &deleted));
    }));
    std::thread deleter([&] {
      deleting.store(static_cast<pid_t>(syscall(SYS_gettid)));
      delete pool;
    });
    deleter.join();
    EXPECT_TRUE(destructorSeenWaiting.load());
    EXPECT_TRUE(lateRan.load());
    EXPECT_EQ(deleted.load(), 1);
  });
}

TEST(ThreadPoolTest, ReservedThreadsLeaveRoom) {
  ThreadPool pool;
  pool.setMaxThreadCount(2);
  Semaphore gate(0);
  Semaphore ran(0);
  pool.start(new Task([&] { gate.acquire(); }));  // one worker busy
  pool.reserveThread();
  EXPECT_EQ(pool.activeThreadCount(), 2);
  pool.start(new Task([&] { ran.release(); }));  // no room: queued
  EXPECT_FALSE(ran.tryAcquire(1, 30));
  pool.releaseThread();  // room again: the queued task starts
  ran.acquire();
  gate.release();
  EXPECT_TRUE(pool.waitForDone());
}

TEST(ThreadPoolTest, ClearDropsQueuedTasks) {
  ThreadPool pool;
  pool.setMaxThreadCount(1);
  Semaphore gate(0);
  std::atomic<int> deleted{0};
  std::atomic<int> runs{0};
  pool.start(new Task([&] { gate.acquire(); }));
  for (int i = 0; i < 3; ++i) pool.start(new Task([&] { runs.fetch_add(1); }, &deleted));
  pool.clear();
  EXPECT_EQ(deleted.load(), 3);
  gate.release();
  EXPECT_TRUE(pool.waitForDone());
  EXPECT_EQ(runs.load(), 0);
}

// A task dropped by clear() is deleted under the pool's lock: a
// waitForDone() on another thread returns only after its destructor, so the
// waiter may then free what that destructor uses. It used to return while
// the destructor still ran, and the destructor then used freed memory.
TEST(ThreadPoolTest, WaitForDoneReturnsOnlyAfterTheTasksAClearDrops) {
  struct Shared {
    std::atomic<int> deletions{0};
  };
  struct Timing {
    Semaphore gate{0};
    testing_watchdog::Flag running;  // the first task runs (its worker is past the pool's lock)
    std::atomic<pid_t> worker{0};
    std::atomic<bool> ranOut{false};  // the running task's run() is over
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> waitReturned{false};
    std::atomic<int> sawWaitReturned{-1};
  };
  // Lets the running task end, then holds until the waiter's waitForDone()
  // has returned, or until the waiter and that task's worker stay asleep
  // (for 1000 looks in a row, not a passing moment): on the pool's lock,
  // which the clear deleting this task holds.
  class HoldsWhenDropped : public Runnable {
   public:
    HoldsWhenDropped(Timing* timing, Shared* shared) : timing_(timing), shared_(shared) {}
    ~HoldsWhenDropped() override {
      timing_->gate.release();
      auto asleep = [](pid_t tid) {
        const char state = testing_watchdog::TaskState(tid);
        return state == 'S' || state == 'D';
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int asleepInARow = 0;
      while (!timing_->waitReturned.load() && asleepInARow < 1000 && std::chrono::steady_clock::now() < deadline) {
        const bool both = timing_->ranOut.load() && asleep(timing_->worker.load()) && asleep(timing_->waiter.load());
        asleepInARow = both ? asleepInARow + 1 : 0;
      }
      timing_->sawWaitReturned.store(timing_->waitReturned.load() ? 1 : 0);
      shared_->deletions.fetch_add(1);
    }
    void run() override {}

   private:
    Timing* timing_;
    Shared* shared_;
  };
  testing_watchdog::FinishWithin(std::chrono::seconds(120), "clear beside waitForDone", [] {
    Timing timing;
    ThreadPool pool;
    pool.setMaxThreadCount(1);
    pool.start(new Task([&] {
      timing.worker.store(testing_watchdog::ThisTask());
      timing.running.Set();
      timing.gate.acquire();
      timing.ranOut.store(true);
    }));
    auto* shared = new Shared;
    pool.start(new HoldsWhenDropped(&timing, shared));  // queued behind the first
    std::thread waiter([&] {
      timing.waiter.store(testing_watchdog::ThisTask());
      EXPECT_TRUE(pool.waitForDone());
      EXPECT_EQ(shared->deletions.load(), 1);
      delete shared;  // the owner frees what the dropped task uses
      timing.waitReturned.store(true);
    });
    EXPECT_TRUE(timing.running.Wait());
    while (timing.waiter.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(testing_watchdog::WaitUntilAsleepOrGone(timing.waiter.load()));  // in its wait
    pool.clear();
    waiter.join();
    EXPECT_EQ(timing.sawWaitReturned.load(), 0);
  });
}

// A worker whose thread cannot start puts its task back; waiting ends.
TEST(ThreadPoolTest, FailedWorkerStartDoesNotHang) {
  ReportCollector log;
  ThreadPool pool;
  pool.setStackSizeForTesting(1);  // refused by the system
  std::atomic<int> runs{0};
  std::atomic<int> deleted{0};
  pool.start(new Task([&] { runs.fetch_add(1); }, &deleted));
  EXPECT_FALSE(pool.waitForDone());
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(deleted.load(), 0);  // still queued
  EXPECT_EQ(pool.activeThreadCount(), 0);
  pool.setStackSizeForTesting(0);
  pool.setMaxThreadCount(pool.maxThreadCount() + 1);  // tries the queue again
  EXPECT_TRUE(pool.waitForDone());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(deleted.load(), 1);
}

// Several producers, workers that expire almost at once: every task runs
// once and is deleted once.
TEST(ThreadPoolTest, ManyProducersLoseNothing) {
  ThreadPool pool;
  pool.setMaxThreadCount(3);
  pool.setExpiryTimeout(1);
  std::atomic<int> runs{0};
  std::atomic<int> deleted{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) {
        pool.start(new Task([&] { runs.fetch_add(1); }, &deleted), i % 3);
        if (i % 100 == p) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (std::thread& t : producers) t.join();
  EXPECT_TRUE(pool.waitForDone(60000));
  EXPECT_EQ(runs.load(), 2000);
  EXPECT_EQ(deleted.load(), 2000);
}

// Starts `n` tasks that each hold a worker of their own until all have
// started, and waits until every one of those workers is idle again.
void MakeIdleWorkers(ThreadPool* pool, int n) {
  Semaphore started(0);
  Semaphore gate(0);
  for (int i = 0; i < n; ++i) {
    pool->start(new Task([&] {
      started.release();
      gate.acquire();
    }));
  }
  started.acquire(n);
  gate.release(n);
  while (pool->activeThreadCount() != 0) std::this_thread::yield();
}

// Two threads that wait for an idle pool at the same moment both return at
// once, whatever the expiry timeout: neither waits for the workers to expire
// after the other's wait ended them.
TEST(ThreadPoolTest, ConcurrentWaitsForAnIdlePoolBothReturn) {
  ThreadPool pool;
  pool.setMaxThreadCount(16);
  ASSERT_EQ(pool.expiryTimeout(), 30000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testing_watchdog::FinishWithin(std::chrono::seconds(120), "making 16 idle workers", [&] { MakeIdleWorkers(&pool, 16); });
    // Far below the 30 s a worker waits for work before it ends.
    testing_watchdog::FinishWithin(std::chrono::seconds(15), "two waits on an idle pool", [&] {
      std::atomic<int> ready{0};
      bool done[2] = {false, false};
      std::vector<std::thread> waiters;
      for (int w = 0; w < 2; ++w) {
        waiters.emplace_back([&, w] {
          ready.fetch_add(1);
          while (ready.load() < 2) std::this_thread::yield();
          done[w] = pool.waitForDone(-1);
        });
      }
      for (std::thread& t : waiters) t.join();
      EXPECT_TRUE(done[0]);
      EXPECT_TRUE(done[1]);
    });
    EXPECT_EQ(pool.activeThreadCount(), 0);
  }
}

// Threads that start tasks and wait for the pool over and over, on workers
// that expire at once, soon or never: every task runs once and is deleted
// once, and every wait returns.
TEST(ThreadPoolTest, StartsAndWaitsOnManyThreads) {
  struct Case {
    const char* name;
    int expiryTimeout;
    int maxThreadCount;
  };
  const Case cases[] = {
      {"workers expire at once", 0, 4},
      {"one worker, the rest queued", 1, 1},
      {"workers wait for work without limit", -1, 4},
  };
  constexpr int kThreads = 4;
  constexpr int kRounds = kUnderSanitizer ? 300 : 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool;
    pool.setExpiryTimeout(c.expiryTimeout);
    pool.setMaxThreadCount(c.maxThreadCount);
    std::atomic<int> runs{0};
    std::atomic<int> deleted{0};
    std::atomic<int> waitsDone{0};
    testing_watchdog::FinishWithin(std::chrono::seconds(120), c.name, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kRounds; ++i) {
            for (int k = 0; k <= (i + t) % 3; ++k) pool.start(new Task([&] { runs.fetch_add(1); }, &deleted));
            if (pool.waitForDone(-1)) waitsDone.fetch_add(1);
          }
        });
      }
      for (std::thread& t : threads) t.join();
    });
    int expected = 0;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kRounds; ++i) expected += (i + t) % 3 + 1;
    }
    EXPECT_EQ(runs.load(), expected);
    EXPECT_EQ(deleted.load(), expected);
    EXPECT_EQ(waitsDone.load(), kThreads * kRounds);
    EXPECT_EQ(pool.activeThreadCount(), 0);
  }
}

// A task that waits for its own pool does not wait for itself, nor for
// another task waiting the same way; the queued work behind them still gets
// a worker and runs.
TEST(ThreadPoolTest, TasksWaitingForTheirOwnPoolReturn) {
  ThreadPool pool;
  pool.setMaxThreadCount(2);
  std::atomic<int> waitsDone{0};
  std::atomic<bool> queuedRan{false};
  Semaphore bothStarted(0);
  testing_watchdog::FinishWithin(std::chrono::seconds(60), "tasks waiting for their own pool", [&] {
    for (int i = 0; i < 2; ++i) {
      pool.start(new Task([&] {
        bothStarted.release();
        bothStarted.acquire(2);
        bothStarted.release(2);
        if (pool.waitForDone(-1)) waitsDone.fetch_add(1);
      }));
    }
    pool.start(new Task([&] { queuedRan.store(true); }));  // no free worker: queued
    EXPECT_TRUE(pool.waitForDone(-1));
  });
  EXPECT_EQ(waitsDone.load(), 2);
  EXPECT_TRUE(queuedRan.load());
  EXPECT_EQ(pool.activeThreadCount(), 0);
}

// A task that ends the process: the pool's exit clean-up (the global pool's,
// or the destructor of a program's own static pool, both running on the
// task's worker) lets the process end with the task's status. Another task
// queued behind it, which only its worker's place can take, still runs.
ThreadPool* OwnStaticPool() {
  static ThreadPool pool;
  return &pool;
}

struct ExitCase {
  const char* name;
  ThreadPool* (*pool)();
};

class ThreadPoolExitTest : public testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ThreadPoolExitTest, ATaskCallingExitEndsTheProcessWithItsStatus) {
  ThreadPool* (*const getPool)() = GetParam().pool;
  EXPECT_EXIT(
      {
        alarm(120);  // a hang ends the child with SIGALRM
        ThreadPool* pool = getPool();
        pool->setMaxThreadCount(1);
        static std::atomic<bool> queued{false};
        pool->start(new Task([] {
          while (!queued.load()) std::this_thread::yield();
          exit(3);
        }));
        pool->start(new Task([] { fprintf(stderr, "queued task ran\n"); }));
        queued.store(true);
        for (;;) pause();
      },
      testing::ExitedWithCode(3), "queued task ran");
}

INSTANTIATE_TEST_SUITE_P(Pools, ThreadPoolExitTest,
                         testing::Values(ExitCase{"GlobalInstance", &ThreadPool::globalInstance},
                                         ExitCase{"OwnStaticPool", &OwnStaticPool}),
                         [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Threads that start tasks on the global pool and wait for it while the
// main thread exits: the process ends with the main thread's status.
std::atomic<long long> waitRounds{0};

void WaitForTheGlobalPool() {
  for (;;) {
    ThreadPool* pool = ThreadPool::globalInstance();
    if (pool == nullptr) {
      for (;;) pause();
    }
    pool->start(new Task([] {}));
    (void)pool->waitForDone(-1);
    waitRounds.fetch_add(1);
  }
}

TEST(ThreadPoolTest, ThreadsWaitingForTheGlobalPoolLetTheProcessExit) {
  ExpectCleanExitsWhileBusy(
      kUnderSanitizer ? 3 : 10, {1, 20, 200}, "rounds",
      [] {
        // Idle workers wait for work until they are ended.
        ThreadPool::globalInstance()->setExpiryTimeout(-1);
        for (int i = 0; i < 3; ++i) std::thread(&WaitForTheGlobalPool).detach();
      },
      [](long long rounds) { return waitRounds.load() >= rounds; });
}

// The process-wide pool at exit: the tasks started before its clean-up run
// to their end before the workers end; a thread that still holds the pool
// afterwards has its tasks dropped (a counted one deleted, never run) and
// refused by tryStart.
std::atomic<bool> exitBegun{false};
std::atomic<bool> earlyTaskEnded{false};
std::atomic<int> lateRuns{0};
std::atomic<int> lateDeleted{0};
ThreadPool* poolBeforeExit = nullptr;

void markExitBegun() { exitBegun.store(true); }

void startLateTasks() {
  poolBeforeExit->start(new Task([] { lateRuns.fetch_add(1); }, &lateDeleted));
  Task kept([] { lateRuns.fetch_add(1); });
  kept.setAutoDelete(false);
  const bool started = poolBeforeExit->tryStart(&kept);
  fprintf(stderr, "after exit: %s, early task ended %d, late runs %d, deleted %d, tryStart %s\n",
          ThreadPool::globalInstance() == nullptr ? "null" : "alive", earlyTaskEnded.load() ? 1 : 0, lateRuns.load(),
          lateDeleted.load(), started ? "started" : "refused");
}

TEST(ThreadPoolTest, GlobalInstanceAtExitEndsItsWorkThenTakesNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120);
        atexit(startLateTasks);  // runs after the pool's clean-up
        poolBeforeExit = ThreadPool::globalInstance();
        poolBeforeExit->start(new Task([] {
          while (!exitBegun.load()) std::this_thread::yield();
          earlyTaskEnded.store(true);
        }));
        atexit(markExitBegun);  // runs before it
        exit(0);
      },
      testing::ExitedWithCode(0), "after exit: null, early task ended 1, late runs 0, deleted 1, tryStart refused");
}

TEST(ThreadPoolTest, GlobalInstanceRuns) {
  ThreadPool* pool = ThreadPool::globalInstance();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool, ThreadPool::globalInstance());
  EXPECT_GE(pool->maxThreadCount(), 1);
  std::atomic<int> runs{0};
  pool->start(new Task([&] { runs.fetch_add(1); }));
  // Ends (and joins) its workers before this test's objects go.
  EXPECT_TRUE(pool->waitForDone());
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace VKX


#include "common/workers/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threads/semaphore.h"
#include "testing/vkx/report_collector.h"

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

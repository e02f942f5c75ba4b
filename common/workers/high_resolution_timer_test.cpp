#include "common/workers/high_resolution_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threads/semaphore.h"
#include "testing/watchdog/finish_within.h"

namespace VKX {
namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Notes the time and thread of every callback and runs an optional step.
class RecordingTimer : public HighResolutionTimer {
 public:
  ~RecordingTimer() override { stopTimer(); }
  void timerCallback() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      times_.push_back(NowMs());
      threads_.push_back(pthread_self());
    }
    if (step) step(this);
    ticks.release();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size();
  }
  std::vector<long long> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  std::vector<pthread_t> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

  std::function<void(RecordingTimer*)> step;
  Semaphore ticks;

 private:
  std::mutex mutex_;
  std::vector<long long> times_;
  std::vector<pthread_t> threads_;
};

// After a stop has returned: the timer is not running and no callback comes.
void ExpectStopped(RecordingTimer& timer) {
  EXPECT_FALSE(timer.isTimerRunning());
  const size_t seen = timer.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(timer.count(), seen);
}

TEST(HighResolutionTimerTest, PeriodsAndOneThread) {
  RecordingTimer timer;
  EXPECT_FALSE(timer.isTimerRunning());
  EXPECT_EQ(timer.getTimerInterval(), 0);
  for (int asked : {0, -5}) {
    SCOPED_TRACE(asked);
    timer.startTimer(asked);
    EXPECT_EQ(timer.getTimerInterval(), 1);
    EXPECT_TRUE(timer.isTimerRunning());
    timer.ticks.acquire(3);
    timer.stopTimer();
    EXPECT_FALSE(timer.isTimerRunning());
  }
  RecordingTimer same;
  same.startTimer(10);
  same.ticks.acquire(2);
  same.startTimer(10);  // already at 10 ms: the same thread goes on
  same.ticks.acquire(2);
  same.stopTimer();
  const std::vector<pthread_t> threads = same.threads();
  for (pthread_t t : threads) EXPECT_TRUE(pthread_equal(t, threads.front()));
}

TEST(HighResolutionTimerTest, NoCallbackAfterStopAndStopIsPrompt) {
  RecordingTimer timer;
  timer.startTimer(5000);
  const long long before = NowMs();
  timer.stopTimer();
  EXPECT_LT(NowMs() - before, 4000);  // not a whole period
  EXPECT_EQ(timer.count(), 0u);
  EXPECT_FALSE(timer.isTimerRunning());

  timer.startTimer(1);
  timer.ticks.acquire(5);
  timer.stopTimer();
  ExpectStopped(timer);
}

TEST(HighResolutionTimerTest, StopAndRestartFromInsideTheCallback) {
  RecordingTimer timer;
  std::atomic<bool> stopReturned{false};
  timer.step = [&](RecordingTimer* self) {
    if (self->count() == 3) {
      self->stopTimer();  // returns at once on the timer thread
      stopReturned.store(true);
    }
  };
  timer.startTimer(2);
  timer.ticks.acquire(3);
  while (timer.isTimerRunning()) std::this_thread::yield();
  EXPECT_TRUE(stopReturned.load());
  EXPECT_EQ(timer.count(), 3u);

  RecordingTimer switching;
  switching.step = [](RecordingTimer* self) {
    if (self->count() == 2) self->startTimer(20);
  };
  switching.startTimer(10);
  switching.ticks.acquire(4);
  EXPECT_EQ(switching.getTimerInterval(), 20);
  switching.stopTimer();
  const std::vector<long long> times = switching.times();
  // Counted from the switch: the next tick comes a full new period later.
  EXPECT_GE(times[2] - times[1], 20);
}

// A stop from another thread holds even when the callback running at that
// moment restarts the timer: stopTimer() returns once that callback is done,
// and nothing ticks afterwards.
TEST(HighResolutionTimerTest, AStopFromAnotherThreadOutlastsARestartInTheCallback) {
  RecordingTimer timer;
  Semaphore inCallback;
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> giveUp{false};
  timer.step = [&](RecordingTimer* self) {
    if (giveUp.load()) {
      self->stopTimer();  // only to end a test that has failed already
      return;
    }
    if (self->count() == 1) {
      inCallback.release();
      while (!stopAsked.load()) std::this_thread::yield();
      // Give the stopping thread time to ask while this callback still runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    self->startTimer(self->getTimerInterval() == 2 ? 3 : 2);
  };
  timer.startTimer(2);
  inCallback.acquire();
  Semaphore stopped;
  std::thread stopper([&] {
    stopAsked.store(true);
    timer.stopTimer();
    stopped.release();
  });
  // A bound only against a hang: a stop that never returns fails here.
  const bool returned = stopped.tryAcquire(1, 10000);
  EXPECT_TRUE(returned) << "stopTimer() did not return";
  if (!returned) {
    giveUp.store(true);
    stopped.acquire();
  }
  stopper.join();
  ExpectStopped(timer);
}

// A thread-local value of the timer thread whose destructor calls the timer:
// it runs after the loop has ended, while a stop from another thread waits
// for that thread.
struct CallsTheTimerAtThreadEnd {
  std::function<void()> call;
  ~CallsTheTimerAtThreadEnd() {
    if (call) call();
  }
};
thread_local CallsTheTimerAtThreadEnd timerAtThreadEnd;

// The stop joins the ended thread without holding the timer's locks, so that
// thread's clean-up may stop the timer, or start it again (which a later
// stop ends).
TEST(HighResolutionTimerTest, ThreadLocalCleanUpOfTheTimerThreadMayCallTheTimer) {
  struct Case {
    const char* name;
    bool restarts;
  } cases[] = {{"stop", false}, {"start", true}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(60), c.name, [&] {
      SCOPED_TRACE(c.name);  // on the watchdog's thread
      RecordingTimer timer;
      std::atomic<bool> armed{true};
      std::atomic<int> cleanUps{0};
      timer.step = [&](RecordingTimer* self) {
        if (!armed.exchange(false)) return;
        timerAtThreadEnd.call = [&, self] {
          if (c.restarts) {
            self->startTimer(3);
          } else {
            self->stopTimer();
          }
          cleanUps.fetch_add(1);
        };
      };
      timer.startTimer(1);
      timer.ticks.acquire(1);
      timer.stopTimer();  // returns once the thread, its clean-up included, has ended
      EXPECT_EQ(cleanUps.load(), 1);
      EXPECT_EQ(timer.isTimerRunning(), c.restarts);
      timer.stopTimer();
      ExpectStopped(timer);
    });
  }
}

// A field of /proc/self/status ("Threads:", or "VmSize:" in KiB); -1 when
// absent.
long ProcStatus(const char* field) {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, field, n) == 0) {
      value = strtol(line + n, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

// Waits up to 30 s for the process's thread count to come down to `count`
// (a detached thread ends on its own, a little after its last call).
bool ThreadCountBackTo(long count) {
  const long long deadline = NowMs() + 30000;
  while (ProcStatus("Threads:") > count) {
    if (NowMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// On its first tick it either deletes itself there, or stops itself and has
// the clean-up of its thread restart, stop or delete it. `done` is released
// once that is over.
class SelfEndingTimer : public HighResolutionTimer {
 public:
  enum Action { kRestartAtThreadEnd, kStopAtThreadEnd, kDeleteAtThreadEnd, kDeleteInCallback };
  SelfEndingTimer(Action action, Semaphore* done) : action_(action), done_(done) {}
  ~SelfEndingTimer() override { stopTimer(); }
  void timerCallback() override {
    if (ticked_.exchange(true)) return;
    Semaphore* done = done_;
    if (action_ == kDeleteInCallback) {
      delete this;  // nothing of the timer is read from here on
      done->release();
      return;
    }
    stopTimer();  // the loop ends when this returns
    const Action action = action_;
    timerAtThreadEnd.call = [this, action, done] {
      if (action == kRestartAtThreadEnd) startTimer(1);
      if (action == kStopAtThreadEnd) stopTimer();
      if (action == kDeleteAtThreadEnd) delete this;
      done->release();
    };
  }

 private:
  const Action action_;
  Semaphore* const done_;
  std::atomic<bool> ticked_{false};
};

// A timer thread's clean-up cannot join its own thread: a start, stop or
// deletion of the timer from there leaves it to end on its own, 100 times
// in a row, and the threads, their stacks included, are all gone
// afterwards (each one left unjoined kept its 8 MiB stack mapped).
TEST(HighResolutionTimerTest, CleanUpOfItsOwnThreadMayRestartStopOrDeleteTheTimer) {
  struct Case {
    const char* name;
    SelfEndingTimer::Action action;
  } cases[] = {{"restart", SelfEndingTimer::kRestartAtThreadEnd},
               {"stop", SelfEndingTimer::kStopAtThreadEnd},
               {"delete", SelfEndingTimer::kDeleteAtThreadEnd},
               {"delete in the callback", SelfEndingTimer::kDeleteInCallback}};
  for (const Case& c : cases) {
    testing_watchdog::FinishWithin(std::chrono::seconds(120), c.name, [&] {
      SCOPED_TRACE(c.name);  // on the watchdog's thread
      const long threads = ProcStatus("Threads:");
      const long addressSpaceKiB = ProcStatus("VmSize:");
      Semaphore done;
      for (int round = 0; round < 100; ++round) {
        SelfEndingTimer* timer = new SelfEndingTimer(c.action, &done);
        timer->startTimer(1);
        ASSERT_TRUE(done.tryAcquire(1, 30000)) << "round " << round;
        // A restarted timer runs on a new thread, which this joins.
        if (c.action == SelfEndingTimer::kRestartAtThreadEnd || c.action == SelfEndingTimer::kStopAtThreadEnd) {
          delete timer;
        }
      }
      EXPECT_TRUE(ThreadCountBackTo(threads));
      // Ended threads' stacks are cached for reuse up to a bound, far below
      // 100 stacks.
      EXPECT_LT(ProcStatus("VmSize:") - addressSpaceKiB, 200 * 1024L);
    });
  }
}

// Starts from two threads at once, each with its own period, while the timer
// runs: afterwards one thread ticks, and a stop ends it.
TEST(HighResolutionTimerTest, ConcurrentStartsLeaveOneTimerThread) {
  RecordingTimer timer;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    timer.startTimer(1);
    timer.ticks.acquire(1);
    std::atomic<int> ready{0};
    auto starter = [&](int ms) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      timer.startTimer(ms);
    };
    std::thread a(starter, 2);
    std::thread b(starter, 3);
    a.join();
    b.join();
    const size_t mark = timer.count();
    while (timer.count() < mark + 5) timer.ticks.acquire(1);
    const std::vector<pthread_t> threads = timer.threads();
    for (size_t i = mark + 1; i < threads.size(); ++i) {
      ASSERT_TRUE(pthread_equal(threads[i], threads[mark])) << "a second timer thread ticks";
    }
    timer.stopTimer();
    ExpectStopped(timer);
  }
}

// A callback that takes most of the period does not stretch it: deadlines
// are counted from the start, not from each callback's end.
TEST(HighResolutionTimerTest, SlowCallbacksDoNotDrift) {
  RecordingTimer timer;
  timer.step = [](RecordingTimer*) { std::this_thread::sleep_for(std::chrono::milliseconds(6)); };
  timer.startTimer(10);
  timer.ticks.acquire(61);
  timer.stopTimer();
  const std::vector<long long> times = timer.times();
  const long long span = times[60] - times[0];
  // Drifting by the callback's 6 ms would take 960 ms.
  EXPECT_LT(span, 850);
}

}  // namespace
}  // namespace VKX

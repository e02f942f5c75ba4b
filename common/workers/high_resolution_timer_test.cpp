#include "common/workers/high_resolution_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threads/semaphore.h"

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
  const size_t seen = timer.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(timer.count(), seen);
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

// Test-only: a meeting point of threads inside calls that must overlap. Each
// arriving thread waits until `expected` threads have arrived, for at most
// `limit`; a meeting that never completes is noted in missed() rather than
// waited for, so the case goes on (and fails on it) instead of hanging.
#ifndef TESTING_WATCHDOG_MEETING_H_
#define TESTING_WATCHDOG_MEETING_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_watchdog {

class Meeting {
 public:
  explicit Meeting(int expected = 2, std::chrono::seconds limit = std::chrono::seconds(30))
      : expected_(expected), limit_(limit) {}

  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, limit_, [this] { return arrived_ >= expected_; })) missed_ = true;
  }
  bool missed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return missed_;
  }

 private:
  const int expected_;
  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool missed_ = false;
};

}  // namespace testing_watchdog

#endif  // TESTING_WATCHDOG_MEETING_H_

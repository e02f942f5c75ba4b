// Test-only: a flag that threads set once and wait for. Each wait is bounded
// (false: the flag never came), so a missed flag fails the case instead of
// hanging it.
#ifndef TESTING_WATCHDOG_FLAG_H_
#define TESTING_WATCHDOG_FLAG_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_watchdog {

class Flag {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool IsSet() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace testing_watchdog

#endif  // TESTING_WATCHDOG_FLAG_H_

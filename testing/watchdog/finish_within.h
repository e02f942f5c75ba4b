// Test-only: bounds a test's wait for work that may deadlock. FinishWithin
// runs `work` on a thread of its own and waits for it up to `limit`. Threads
// stuck on each other's locks can be neither joined nor unwound, so when the
// work has not finished by then the case fails with `what` and the process
// ends at once (no destructor runs under the stuck threads' feet).
#ifndef TESTING_WATCHDOG_FINISH_WITHIN_H_
#define TESTING_WATCHDOG_FINISH_WITHIN_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace testing_watchdog {

inline void FinishWithin(std::chrono::seconds limit, const char* what, std::function<void()> work) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread runner([state, work] {
    work();
    std::lock_guard<std::mutex> lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  bool finished;
  {
    std::unique_lock<std::mutex> lock(state->mu);
    finished = state->cv.wait_for(lock, limit, [&] { return state->done; });
  }
  if (!finished) {
    ADD_FAILURE() << what << " did not finish within " << limit.count() << " s (deadlock)";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  runner.join();
}

}  // namespace testing_watchdog

#endif  // TESTING_WATCHDOG_FINISH_WITHIN_H_

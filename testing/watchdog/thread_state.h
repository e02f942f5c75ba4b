// Test-only: forced timing on what a thread of this process is doing. A test
// that needs another thread to be blocked (on a lock, a join or an event)
// before it goes on waits, up to a deadline, until the kernel reports that
// thread asleep, or gone.
#ifndef TESTING_WATCHDOG_THREAD_STATE_H_
#define TESTING_WATCHDOG_THREAD_STATE_H_

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace testing_watchdog {

// The kernel id of the calling thread.
inline pid_t ThisTask() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The scheduler state of thread `tid` of this process ('R' running, 'S' or
// 'D' asleep), or 0 once it has ended.
inline char TaskState(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  char line[512] = {};
  const size_t n = std::fread(line, 1, sizeof(line) - 1, f);
  std::fclose(f);
  const std::string stat(line, n);
  const size_t close = stat.rfind(')');  // the thread name may hold spaces and parentheses
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// True once thread `tid` is asleep or has ended; false after `limit`.
inline bool WaitUntilAsleepOrGone(pid_t tid, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const char state = TaskState(tid);
    if (state == 0 || state == 'S' || state == 'D') return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

}  // namespace testing_watchdog

#endif  // TESTING_WATCHDOG_THREAD_STATE_H_

// Test-only: forced timing on what a thread of this process is doing. A test
// that needs another thread to be blocked (on a lock, a join or an event)
// before it goes on waits, up to a deadline, until the kernel reports that
// thread asleep, or gone. LiveThreadsNamed counts the threads of one name
// that have not begun to end.
#ifndef TESTING_WATCHDOG_THREAD_STATE_H_
#define TESTING_WATCHDOG_THREAD_STATE_H_

#include <sys/syscall.h>
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The threads of this process named `name` (the kernel keeps at most 15
// characters of a name) that have not begun to end. A thread counts as ended
// from the start of its exit (PF_EXITING, 0x4, in the flags of its stat
// line), which comes before its joiner is woken: a thread joined before this
// call is never counted, though the kernel may list it a little longer.
inline int LiveThreadsNamed(const std::string& name) {
  constexpr unsigned long kExiting = 0x4;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int live = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) continue;  // gone meanwhile
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof(line) - 1, f);
    std::fclose(f);
    const std::string stat(line, n);
    const size_t name_begin = stat.find('(');
    const size_t close = stat.rfind(')');  // the name may hold spaces and parentheses
    if (name_begin == std::string::npos || close == std::string::npos || close < name_begin) continue;
    if (stat.compare(name_begin + 1, close - name_begin - 1, name) != 0) continue;
    // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
    const char* field = stat.c_str() + close + 1;
    for (int skip = 0; skip < 6 && *field != '\0'; ++skip) {
      while (*field == ' ') ++field;
      while (*field != ' ' && *field != '\0') ++field;
    }
    char* end = nullptr;
    const unsigned long flags = std::strtoul(field, &end, 10);
    if (end == field) continue;
    if ((flags & kExiting) == 0) ++live;
  }
  closedir(dir);
  return live;
}

}  // namespace testing_watchdog

#endif  // TESTING_WATCHDOG_THREAD_STATE_H_

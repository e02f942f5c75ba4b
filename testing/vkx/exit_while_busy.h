// Test-only: the statement of a death test that ends its process with exit()
// while threads of its own are still busy with the library, for the tests
// that the library's singletons survive use during exit.
//
//   EXPECT_EXIT(ExitWhileBusy(startThreads, [] { return rounds.load() >= 1000; }),
//               testing::ExitedWithCode(0), "");
//
// ExpectCleanExitsWhileBusy runs that death test at several points of the
// threads' work, several times each.
//
// kUnderSanitizer tells such tests to run fewer rounds in the sanitizer
// trees, where every process is slow to start and to end.
#ifndef TESTING_VKX_EXIT_WHILE_BUSY_H_
#define TESTING_VKX_EXIT_WHILE_BUSY_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

// clang says so through __has_feature, GCC through __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KZP_UNDER_SANITIZER 1
#endif
#endif
#if !defined(KZP_UNDER_SANITIZER) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define KZP_UNDER_SANITIZER 1
#endif
#ifndef KZP_UNDER_SANITIZER
#define KZP_UNDER_SANITIZER 0
#endif

namespace VKX {

constexpr bool kUnderSanitizer = KZP_UNDER_SANITIZER != 0;

// Arms an alarm (an exit that hangs ends the process with SIGALRM, so the
// death test fails rather than waits), runs `startThreads`, waits until
// `far` says the threads got far enough (at most 60 s, else _exit(2)) and
// calls exit(0) with the threads still running.
[[noreturn]] inline void ExitWhileBusy(const std::function<void()>& startThreads, const std::function<bool()>& far) {
  alarm(120);
  startThreads();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!far()) {
    if (std::chrono::steady_clock::now() > deadline) _exit(2);
    std::this_thread::yield();
  }
  exit(0);
}

// `runs` times over the counts in `exitAfter` (counted in `unit`): a death
// test (in the threadsafe style, a child started afresh) that starts the
// threads with `startThreads` and calls exit() once `got(count)`; every
// child must end with status 0.
inline void ExpectCleanExitsWhileBusy(int runs, std::initializer_list<long long> exitAfter, const char* unit,
                                      const std::function<void()>& startThreads,
                                      const std::function<bool(long long)>& got) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int run = 0; run < runs; ++run) {
    for (const long long count : exitAfter) {
      SCOPED_TRACE("run " + std::to_string(run) + ", exit after " + std::to_string(count) + " " + unit);
      EXPECT_EXIT(ExitWhileBusy(startThreads, [&got, count] { return got(count); }), testing::ExitedWithCode(0), "");
    }
  }
}

}  // namespace VKX

#endif  // TESTING_VKX_EXIT_WHILE_BUSY_H_

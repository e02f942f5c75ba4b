// The quit deadline, each case in a process of its own (the deadline lives
// until the process ends, which it brings about): a UI thread that never
// gets there does not keep the process from ending with the given status,
// and who shuts down is decided once.
#include "app/main/quit_deadline.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kStatus = 7;  // not one the test process ends with otherwise
constexpr int kWrong = 9;   // a child that saw what it should not
constexpr int kGraceMs = 200;

std::chrono::steady_clock::time_point g_armed_at;
pthread_t g_main_thread;
std::atomic<bool> g_step_started{false};
std::atomic<bool> g_main_looked{false};

// What a frozen UI thread does. A deadline that never comes ends the child
// by SIGALRM, which the death test reads as a failure.
[[noreturn]] void Freeze() {
  alarm(60);
  for (;;) pause();
}

// The last step's time in the case that runs: the whole of what it gave,
// or half when the UI thread took the shutdown.
int g_step_ms = 0;

// Tells how the last step ran: whether the UI thread had taken the
// shutdown, whether the grace had passed, whether it ran off the main
// thread, and whether the end it was told lies at the end of its time (a
// second's slack for a busy machine).
void TellStep(bool shutdown_taken, std::chrono::steady_clock::time_point ends_at) {
  const auto now = std::chrono::steady_clock::now();
  const auto waited = now - g_armed_at;
  const auto left = ends_at - now;
  const bool ends_in_time =
      left <= std::chrono::milliseconds(g_step_ms) && left > std::chrono::milliseconds(g_step_ms - 1000);
  std::fprintf(stderr, "last step: taken %d, after the grace %d, off the main thread %d, ends in its time %d\n",
               shutdown_taken ? 1 : 0, waited >= std::chrono::milliseconds(kGraceMs) ? 1 : 0,
               pthread_equal(pthread_self(), g_main_thread) ? 0 : 1, ends_in_time ? 1 : 0);
}

class QuitDeadlineDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitDeadlineDeathTest, AFrozenUiThreadDoesNotKeepTheProcess) {
  EXPECT_EXIT(
      {
        g_main_thread = pthread_self();
        g_step_ms = 5000;
        ASSERT_TRUE(QuitDeadline::Start(kGraceMs, 5000, TellStep, kStatus));
        g_armed_at = std::chrono::steady_clock::now();
        QuitDeadline::Arm();
        Freeze();
      },
      ::testing::ExitedWithCode(kStatus), "last step: taken 0, after the grace 1, off the main thread 1, ends in its time 1\n");
}

// The UI thread took the shutdown first: the last step is told, and the
// process still ends when that thread gets no further.
TEST_F(QuitDeadlineDeathTest, AShutdownTakenByTheUiThreadIsToldToTheLastStep) {
  EXPECT_EXIT(
      {
        g_main_thread = pthread_self();
        g_step_ms = 2500;
        ASSERT_TRUE(QuitDeadline::Start(kGraceMs, 5000, TellStep, kStatus));
        g_armed_at = std::chrono::steady_clock::now();
        QuitDeadline::Arm();
        if (!QuitDeadline::TakeShutdown() || !QuitDeadline::TakeShutdown()) _exit(kWrong);
        Freeze();
      },
      ::testing::ExitedWithCode(kStatus), "last step: taken 1, after the grace 1, off the main thread 1, ends in its time 1\n");
}

// A UI thread that took the shutdown before the grace ended finishes its own
// way out (the window's history, its session) past the grace: the deadline
// leaves it half the last step's time, and the process ends as that thread
// ends it. The deadline cut it at the grace, history write or not.
TEST_F(QuitDeadlineDeathTest, AShutdownTakenInTimeIsNotCutAtTheGrace) {
  EXPECT_EXIT(
      {
        ASSERT_TRUE(QuitDeadline::Start(kGraceMs, 8000, TellStep, kStatus));
        g_armed_at = std::chrono::steady_clock::now();
        QuitDeadline::Arm();
        if (!QuitDeadline::TakeShutdown()) _exit(kWrong);
        std::this_thread::sleep_until(g_armed_at + std::chrono::milliseconds(kGraceMs + 1000));
        std::fprintf(stderr, "own way out done\n");
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "own way out done\n");
}

// Past the deadline the UI thread can no longer take the shutdown, also while
// the last step runs.
TEST_F(QuitDeadlineDeathTest, PastTheDeadlineTheShutdownIsTheDeadlines) {
  EXPECT_EXIT(
      {
        g_main_thread = pthread_self();
        g_step_ms = 30000;
        ASSERT_TRUE(QuitDeadline::Start(kGraceMs, 30000,
                                        [](bool taken, std::chrono::steady_clock::time_point ends_at) {
                                          g_step_started = true;
                                          while (!g_main_looked) usleep(1000);
                                          TellStep(taken, ends_at);
                                        },
                                        kStatus));
        g_armed_at = std::chrono::steady_clock::now();
        QuitDeadline::Arm();
        while (!g_step_started) usleep(1000);
        std::fprintf(stderr, "taken by the UI thread %d\n", QuitDeadline::TakeShutdown() ? 1 : 0);
        g_main_looked = true;
        Freeze();
      },
      ::testing::ExitedWithCode(kStatus), "taken by the UI thread 0\nlast step: taken 0, after the grace 1, off the main thread 1, ends in its time 1\n");
}

// A last step that never returns gets its time, then the process ends.
TEST_F(QuitDeadlineDeathTest, ALastStepThatHangsHasItsTime) {
  EXPECT_EXIT(
      {
        ASSERT_TRUE(QuitDeadline::Start(kGraceMs, 300, [](bool, std::chrono::steady_clock::time_point) { Freeze(); }, kStatus));
        QuitDeadline::Arm();
        Freeze();
      },
      ::testing::ExitedWithCode(kStatus), "");
}

// Armed before it started (a signal during the start-up): the count starts
// with the start; arming it again and again changes nothing.
TEST_F(QuitDeadlineDeathTest, ArmedBeforeTheStartOrAgainAndAgain) {
  EXPECT_EXIT(
      {
        g_main_thread = pthread_self();
        g_armed_at = std::chrono::steady_clock::now();
        g_step_ms = 5000;
        QuitDeadline::Arm();
        ASSERT_TRUE(QuitDeadline::Start(kGraceMs, 5000, TellStep, kStatus));
        ASSERT_FALSE(QuitDeadline::Start(kGraceMs, 5000, TellStep, kStatus));
        for (int i = 0; i < 100; ++i) std::thread(QuitDeadline::Arm).join();
        Freeze();
      },
      ::testing::ExitedWithCode(kStatus), "last step: taken 0, after the grace 1, off the main thread 1, ends in its time 1\n");
}

// Never armed: no last step, and the process ends as it would.
TEST_F(QuitDeadlineDeathTest, NotArmedNothingHappens) {
  EXPECT_EXIT(
      {
        ASSERT_TRUE(QuitDeadline::Start(10, 5000, TellStep, kStatus));
        usleep(500 * 1000);
        _exit(QuitDeadline::TakeShutdown() ? 3 : kWrong);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace

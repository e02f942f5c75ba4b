#include "common/platform/safe_select.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

#include "gtest/gtest.h"

namespace VKX {
namespace {

class SafeSelectTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2];
};

TEST_F(SafeSelectTest, ReadyAndTimedOut) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fds_[0], &set);
  timespec zero = {0, 0};
  EXPECT_EQ(vk_safe_select(fds_[0] + 1, &set, nullptr, nullptr, &zero), 0);

  ASSERT_EQ(write(fds_[1], "x", 1), 1);
  FD_ZERO(&set);
  FD_SET(fds_[0], &set);
  EXPECT_EQ(vk_safe_select(fds_[0] + 1, &set, nullptr, nullptr, &zero), 1);
  FD_ZERO(&set);
  FD_SET(fds_[0], &set);
  EXPECT_EQ(vk_safe_select(fds_[0] + 1, &set, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(FD_ISSET(fds_[0], &set));
  EXPECT_EQ(vk_safe_select(-1, nullptr, nullptr, nullptr, &zero), -1);
}

void ignoreSignal(int) {}

// With a timeout the call keeps waiting through signals until data arrives.
TEST_F(SafeSelectTest, WaitsThroughSignals) {
  struct sigaction action = {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: select fails with EINTR
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  std::thread helper([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      usleep(2000);
      pthread_kill(waiter, SIGUSR1);
    }
    if (write(fds_[1], "x", 1) != 1) abort();
  });
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fds_[0], &set);
  timespec generous = {60, 0};
  int ret = vk_safe_select(fds_[0] + 1, &set, nullptr, nullptr, &generous);
  done = true;
  helper.join();
  EXPECT_EQ(ret, 1);
  EXPECT_TRUE(FD_ISSET(fds_[0], &set));
  sigaction(SIGUSR1, &previous, nullptr);
}

// Timeouts too long for a nanosecond count wait (for the byte written a
// little later) instead of giving up at once.
TEST_F(SafeSelectTest, HugeTimeoutsWaitForData) {
  const timespec timeouts[] = {
      {std::numeric_limits<time_t>::max(), 999999999},
      {std::numeric_limits<time_t>::max() / 1000000000 + 1, 0},
      {9300000000, 0},  // about 9.3e9 s, just past what 64-bit nanoseconds count
  };
  for (const timespec& timeout : timeouts) {
    SCOPED_TRACE(static_cast<long long>(timeout.tv_sec));
    std::thread writer([this] {
      usleep(20000);  // let the select start first; the result is the same either way
      if (write(fds_[1], "x", 1) != 1) abort();
    });
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds_[0], &set);
    const int ret = vk_safe_select(fds_[0] + 1, &set, nullptr, nullptr, &timeout);
    writer.join();
    EXPECT_EQ(ret, 1);
    EXPECT_TRUE(FD_ISSET(fds_[0], &set));
    char byte;
    ASSERT_EQ(read(fds_[0], &byte, 1), 1);
  }
}

}  // namespace
}  // namespace VKX

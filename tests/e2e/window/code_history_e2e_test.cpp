// The code history with its folder locked and on a slow disk, in the real
// client (window_lab.h): another process of the user holds the history
// folder's lock from before the client starts until a second after the
// quit signal, or each of the client's syncs takes a second more
// (testing/slow_sync preloaded); SIGTERM comes a second after the box's
// answer. The window shows the projection as soon as the box has answered,
// the box gets its stop request soon after SIGTERM, the client ends with status 0 once the lock is free or the syncs are
// done, and the history then holds the box's code, with nothing of a write
// left beside it. The window's thread waited 5 s for the lock (then gave
// the write up) or 4 s for the syncs right after the accept, and the quit's
// stop request came from the deadline, 3 s after the signal.
//
// The two figures are bounded loosely here, for a busy machine; the exact
// rule behind them, that the window's thread takes no lock and makes no
// sync at the accept or the quit, is FlowTest.TheHistoryNeverHoldsTheWindowsThread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::BoxCode;
using window_lab::DrivenClient;
using window_lab::HistoryCodes;
using window_lab::HistoryLeftovers;
using window_lab::kBoxIp;
using window_lab::kRecvEvent;
using window_lab::MonotonicSeconds;
using window_lab::NumberAfter;
using window_lab::Recv;

// Far above what a free window's thread shows on a busy machine (tens of
// milliseconds, a few hundred beside busy loops), far below the old waits
// (4 to 5 s).
constexpr long kLoosePauseMs = 2000;
// Likewise for the stop request after the signal (the old one came after 3 s).
constexpr double kLooseStopSeconds = 2.0;

struct HistoryCase {
  const char* name;
  bool locked;        // another process holds the folder's lock until 1 s after the signal
  int sync_delay_ms;  // added to each of the client's syncs
};

std::string CaseName(const testing::TestParamInfo<HistoryCase>& info) { return info.param.name; }
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

// The number after `mark` in `text`, -1 when there is none.
class CodeHistoryE2ETest : public window_lab::LabFixture<testing::TestWithParam<HistoryCase>> {};

TEST_P(CodeHistoryE2ETest, TheQuitKeepsTheCodeWithoutWaitingForTheHistory) {
  const HistoryCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  std::vector<std::string> env;
  if (c.sync_delay_ms > 0) {
    env = {"LD_PRELOAD=" KZP_SLOW_SYNC_PRELOAD, "KZP_SYNC_DELAY_MS=" + std::to_string(c.sync_delay_ms)};
  }
  int folder = -1;
  DrivenClient client(std::string(), env, [&](const std::string& home) {
    const std::string shared = home + "/shared";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    if (!c.locked) return;
    folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(0, flock(folder, LOCK_EX));
  });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(client.started());

  // SIGTERM a second after the box's answer (as a logout may come), while
  // the history's write waits for the lock or the disk.
  const std::vector<std::string> answer = {"\"event\": \"sent\"", Recv(2323)};
  ASSERT_TRUE(box.WaitFor(answer, 1, 60000)) << box.Dump() << client.Output();
  const double answered = NumberAfter(box.Lines(answer)[0], "\"t\": ");
  ASSERT_GT(answered, 0) << box.Dump();
  std::this_thread::sleep_for(std::chrono::duration<double>(answered + 1.0 - MonotonicSeconds()));
  const double signalled = MonotonicSeconds();
  client.process().Signal(SIGTERM);
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 10000)) << box.Dump() << client.Output();
  const std::vector<std::string> stops = box.Lines({kRecvEvent, Recv(2324)});
  const double stop_after = NumberAfter(stops[0], "\"t\": ") - signalled;
  if (c.locked) {
    std::this_thread::sleep_for(std::chrono::duration<double>(signalled + 1.0 - MonotonicSeconds()));
    ASSERT_EQ(0, flock(folder, LOCK_UN));
    close(folder);
  }
  int exit_status = 0;
  ASSERT_TRUE(client.process().WaitExit(30000, &exit_status)) << "still running\n" << client.Output();
  const double ended_after = MonotonicSeconds() - signalled;
  std::string button, status;
  EXPECT_TRUE(client.WaitStartShown(&button, &status, 0)) << client.Output();
  EXPECT_EQ("Disconnect", button) << client.Output();
  const double pause_ms = NumberAfter(client.Output(), "window driver: longest pause during the start ");
  std::printf("[ figures  ] %s: longest pause of the window's thread during the start %.0f ms, stop request "
              "%.0f ms after SIGTERM, exit %.0f ms after it\n",
              c.name, pause_ms, stop_after * 1000, ended_after * 1000);
  EXPECT_GE(pause_ms, 0) << client.Output();
  EXPECT_LT(pause_ms, kLoosePauseMs) << client.Output();
  EXPECT_LT(stop_after, kLooseStopSeconds) << box.Dump();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  EXPECT_EQ(std::vector<std::string>{BoxCode(kBoxIp)}, HistoryCodes(client.Shared())) << client.Output();
  EXPECT_EQ("", HistoryLeftovers(client.Shared()));
}

INSTANTIATE_TEST_SUITE_P(History, CodeHistoryE2ETest,
                         testing::Values(HistoryCase{"FolderLockedByAnotherClient", true, 0},
                                         HistoryCase{"SyncsASecondSlower", false, 1000}),
                         CaseName);

}  // namespace

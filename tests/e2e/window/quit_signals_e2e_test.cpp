// The real client executable quits on the desktop's signals the way its
// window's close does, and a signal that comes again while it quits changes
// nothing: SIGTERM (logout, kill), SIGINT (Ctrl+C) and SIGHUP, sent again and
// again until the client has exited, bring the box exactly one stop request
// and end the client with status 0, both while it projects and while its
// start still waits for the box's answer. When the window's thread is held
// past the quit's deadline, the deadline ends the process, also once that
// thread is let go.
//
// The client runs on a private Xvfb screen inside the client namespace of a
// private network-namespace lab (window_lab.h), so it announces the lab's
// address and reaches the box by the box's projection code; nothing leaves
// the lab. A Qt generic plugin of this folder, loaded into the client
// process, types the code and presses the desktop projection button.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/doc_services_lab.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::kDisconnectEvent;
using window_lab::kRecvEvent;
using window_lab::Recv;

struct QuitCase {
  int signal_number;
  const char* name;
  // The box's answer to the start request comes this many seconds after it
  // read the request ("0": at once).
  const char* answer_delay;
};

std::string CaseName(const testing::TestParamInfo<QuitCase>& info) { return info.param.name; }

// Signals until the client has exited; expects status 0 and, at the box,
// exactly one stop request and the connection closed.
void QuitAndCheck(DrivenClient* client, SimBoxProcess* box, int signal_number) {
  int status = 0;
  ASSERT_TRUE(client->process().SignalUntilExit(signal_number, 30000, &status)) << client->Output();
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                 << client->Output();
  if (WIFEXITED(status)) {
    EXPECT_EQ(0, WEXITSTATUS(status)) << client->Output();
  }
  EXPECT_TRUE(box->WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box->Dump();
  EXPECT_TRUE(box->WaitFor({kDisconnectEvent}, 1, 5000)) << box->Dump();
  EXPECT_EQ(1, box->Count({kRecvEvent, Recv(2324)})) << box->Dump();
}

class QuitSignalsE2ETest : public window_lab::LabFixture<testing::TestWithParam<QuitCase>> {};

TEST_P(QuitSignalsE2ETest, StopsTheProjectionAndExitsZero) {
  const QuitCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  DrivenClient client;
  ASSERT_TRUE(client.started());

  // Projecting: the box accepted and the client's heartbeats come.
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << client.Output();
  ASSERT_TRUE(client.process().Running()) << client.Output();
  EXPECT_EQ(0, box.Count({kRecvEvent, Recv(2324)}));

  QuitAndCheck(&client, &box, c.signal_number);
}

INSTANTIATE_TEST_SUITE_P(DesktopQuitSignals, QuitSignalsE2ETest,
                         testing::Values(QuitCase{SIGTERM, "Term", "0"}, QuitCase{SIGINT, "Int", "0"},
                                         QuitCase{SIGHUP, "Hup", "0"}),
                         CaseName);

// The signals start as soon as the box has read the start request, while the
// window waits for the answer: with the accept at once the signal and the
// accept meet; later, the window gives the start up before the accept comes.
// Either way the box is told to stop once.
class QuitDuringTheAnswerWaitE2ETest : public QuitSignalsE2ETest {};

TEST_P(QuitDuringTheAnswerWaitE2ETest, TellsTheBoxToStopAndExitsZero) {
  const QuitCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {"--answer-delay", c.answer_delay}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  DrivenClient client;
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();

  QuitAndCheck(&client, &box, c.signal_number);
}

INSTANTIATE_TEST_SUITE_P(DesktopQuitSignals, QuitDuringTheAnswerWaitE2ETest,
                         testing::Values(QuitCase{SIGTERM, "TermAcceptAtOnce", "0"},
                                         QuitCase{SIGINT, "IntAcceptAfter100ms", "0.1"},
                                         QuitCase{SIGHUP, "HupAcceptAfter400ms", "0.4"}),
                         CaseName);

// SIGTERM while the window's thread is held (inside the start's wait for
// the box's answer, as a long call into a library holds it) and the
// history's write of the accepted code is under way, on a disk whose syncs
// take 8 s: 3 s later the deadline takes the shutdown, tells the box to
// stop, and gives the write until its own end, when it cuts it and removes
// its new file. The window's thread, let go once the deadline has begun,
// leaves the process's end to the deadline, and with it the write's: status
// 0, one stop request, nothing left beside the history.
class QuitDeadlineE2ETest : public window_lab::DocServicesFixture<testing::Test> {};

TEST_F(QuitDeadlineE2ETest, AWindowThreadBackAfterTheDeadlineLeavesTheEndToIt) {
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {"--answer-delay", "3"}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  ASSERT_TRUE(docs_.ok());
  const std::string doc = Document(1000);
  // The start is sent, the window's thread held in its wait for the answer;
  // the box accepts, and the history's write of its code makes its new file.
  std::unique_ptr<DrivenClient> held =
      StartHeldUntilTheAccept(&box, doc, {"LD_PRELOAD=" KZP_SLOW_SYNC_PRELOAD, "KZP_SYNC_DELAY_MS=8000"});
  ASSERT_NE(nullptr, held);
  DrivenClient& client = *held;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (window_lab::HistoryLeftovers(client.Shared()).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE("", window_lab::HistoryLeftovers(client.Shared())) << "no history write under way";

  client.process().Signal(SIGTERM);
  ASSERT_TRUE(client.WaitAppLog("quit not done in time: the projection is given up"))
      << client.AppLog() << client.Output();
  std::ofstream(doc + ".release") << "go";

  int status = 0;
  ASSERT_TRUE(client.process().WaitExit(30000, &status)) << client.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << client.Output();
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  EXPECT_EQ("", window_lab::HistoryLeftovers(client.Shared())) << client.AppLog();
}

}  // namespace

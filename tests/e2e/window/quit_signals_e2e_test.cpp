// The real client executable quits on the desktop's signals the way its
// window's close does, and a signal that comes again while it quits changes
// nothing: SIGTERM (logout, kill), SIGINT (Ctrl+C) and SIGHUP, sent again and
// again until the client has exited, bring the box exactly one stop request
// and end the client with status 0, both while it projects and while its
// start still waits for the box's answer.
//
// The client runs on a private Xvfb screen inside the client namespace of a
// private network-namespace lab (window_lab.h), so it announces the lab's
// address and reaches the box by the box's projection code; nothing leaves
// the lab. A Qt generic plugin of this folder, loaded into the client
// process, types the code and presses the desktop projection button.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "testing/sim_box/sim_box_process.h"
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

}  // namespace

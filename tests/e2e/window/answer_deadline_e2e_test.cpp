// A box whose accept comes near the end of the window's 4 s wait for the
// answer: either the projection runs and the window shows it, or the window
// shows "No TV found!", the box gets its stop request and no video comes
// after it. The box sends its accept a set time after it read the start
// request, before, at and after the window's deadline; which of the two
// outcomes a run gets does not matter, a third one fails.
//
// The real client runs against the simulated box (with its media receiver)
// in a private network-namespace lab, driven by this folder's plugin
// (window_lab.h); the driver reports what the window shows once the start
// has run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "testing/sim_box/sim_box_process.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::kRecvEvent;
using window_lab::Recv;

struct DeadlineCase {
  const char* name;
  const char* answer_delay;  // seconds after the box read the start request
};

class AnswerDeadlineE2ETest : public window_lab::LabFixture<testing::TestWithParam<DeadlineCase>> {
 protected:
  // The RTP packets the box has received (a "stats" event, taken after it
  // read every datagram waiting); -1 when the box does not answer.
  static int RtpCount(SimBoxProcess* box) {
    const int before = box->Count({"\"event\": \"stats\""});
    if (!box->Command("stats") || !box->WaitFor({"\"event\": \"stats\""}, before + 1, 20000)) return -1;
    const std::string line = box->Lines({"\"event\": \"stats\""}).back();
    const std::string key = "\"rtp\": ";
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size());
  }
};

TEST_P(AnswerDeadlineE2ETest, EitherProjectsOrTheBoxIsToldToStop) {
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {"--media", "--answer-delay", GetParam().answer_delay},
                    window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  DrivenClient client;
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();

  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  ASSERT_TRUE(client.process().Running()) << client.Output();
  std::printf("the window after the start: button \"%s\", status \"%s\"\n", button.c_str(), status.c_str());
  if (button == "Disconnect") {
    SCOPED_TRACE("projecting");
    // The box accepted in time: the window shows the projection, the box
    // was not told to stop, and the video reaches it.
    EXPECT_EQ("", status);
    EXPECT_EQ(0, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int rtp = 0;
    while ((rtp = RtpCount(&box)) <= 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(rtp, 0) << box.Dump() << client.Output();
  } else {
    SCOPED_TRACE("given up");
    // The window gave up: it says so, the box is told to stop, and a capture
    // the accept may have started meanwhile ends.
    EXPECT_EQ("Desktop Projection", button);
    EXPECT_EQ("No TV found!", status);
    EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 20000)) << box.Dump() << client.Output();
    const size_t started = client.Output().find("startDesktopCapture enter");
    if (started != std::string::npos) {
      EXPECT_NE(std::string::npos, client.WaitOutput("stopDesktopCapture leave", started)) << client.Output();
    }
    // Every packet sent before the stop has been read; none may follow.
    const int after_stop = RtpCount(&box);
    ASSERT_GE(after_stop, 0) << box.Dump();
    if (started == std::string::npos) {
      EXPECT_EQ(0, after_stop);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(after_stop, RtpCount(&box)) << "video still arrives after the stop request\n" << client.Output();
    EXPECT_TRUE(client.process().Running()) << client.Output();
  }

  // The client quits as the desktop asks it to; the box has had one stop request.
  int exit_status = 0;
  ASSERT_TRUE(client.process().SignalUntilExit(SIGTERM, 30000, &exit_status)) << client.Output();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status << "\n" << client.Output();
  EXPECT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 5000)) << box.Dump();
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
}

// The window's wait starts a moment before the box reads the request, so an
// accept 4.0 s after that comes about at the deadline.
INSTANTIATE_TEST_SUITE_P(AcceptNearTheDeadline, AnswerDeadlineE2ETest,
                         testing::Values(DeadlineCase{"After3500ms", "3.5"}, DeadlineCase{"After3900ms", "3.9"},
                                         DeadlineCase{"After4000ms", "4.0"}, DeadlineCase{"After4100ms", "4.1"},
                                         DeadlineCase{"After4500ms", "4.5"}),
                         [](const testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

}  // namespace

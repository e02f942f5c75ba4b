// The path between the client and the box goes down while the client
// projects, right after a heartbeat of the box; half a second later the user
// presses Disconnect, closes the window, or the desktop sends SIGTERM; the
// path is back 3 s after it went: the box gets exactly one stop request,
// after the return. Meanwhile the box's next heartbeat still reaches the
// client (only what the client sends is lost: a blackhole route to the box
// in the client's namespace), which is what made a socket closed at once
// answer with a reset and throw the unsent stop request away. The half
// second puts the client's first retry of the
// stop request (3.0 s after it was written) after the return, as a longer
// outage would; the next comes only 6.2 s after it.
//
// The lab is window_lab.h's. The driver plugin presses Disconnect or closes
// the window when the test's trigger file appears.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/sim_box/sim_box_process.h"
#include "testing/temp_dir/temp_dir.h"
#include "tests/e2e/window/window_lab.h"

namespace {

using window_lab::DrivenClient;
using window_lab::kBoxIp;
using window_lab::kDisconnectEvent;
using window_lab::kRecvEvent;
using window_lab::MonotonicSeconds;
using window_lab::NumberAfter;
using window_lab::Recv;

enum class How { kDisconnect, kCloseWindow, kSigterm };

struct LinkCase {
  How how;
  const char* name;
};

std::string CaseName(const testing::TestParamInfo<LinkCase>& info) { return info.param.name; }

// What the client sends to the box is dropped while `down`.
bool SetPathToTheBox(bool down) {
  const std::string cmd = "ip -n " + window_lab::Ns("client") + " route " + (down ? "add" : "del") +
                          " blackhole " + kBoxIp + "/32";
  return system(cmd.c_str()) == 0;
}

class LinkDownE2ETest : public window_lab::LabFixture<testing::TestWithParam<LinkCase>> {
 protected:
  void TearDown() override { SetPathToTheBox(false); }
};

TEST_P(LinkDownE2ETest, TheBoxGetsOneStopRequestOnceThePathIsBack) {
  const LinkCase& c = GetParam();
  SimBoxProcess box(std::string(kBoxIp) + ":11222", {}, window_lab::Ns("box1"));
  ASSERT_TRUE(box.WaitReady()) << box.Dump();
  testing_temp::TempDir trigger_dir("kzp_link_down_");
  ASSERT_TRUE(trigger_dir.ok());
  const std::string trigger = trigger_dir.Join("go");
  std::string driver = std::string("beamoradriver:") + window_lab::BoxCode(kBoxIp);
  if (c.how == How::kDisconnect) driver += ";disconnect;" + trigger;
  if (c.how == How::kCloseWindow) driver += ";close;" + trigger;
  DrivenClient client(driver);
  ASSERT_TRUE(client.started());

  // Projecting: the box accepted and the client's heartbeats come.
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2322)}, 1, 30000)) << box.Dump() << client.Output();
  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2325)}, 1, 30000)) << box.Dump() << client.Output();
  std::string button, status;
  ASSERT_TRUE(client.WaitStartShown(&button, &status)) << client.Output();
  ASSERT_EQ("Disconnect", button) << client.Output();

  // Right after a heartbeat of the box, so that its next one (2 s later)
  // reaches the client only after the client closed the connection.
  const std::vector<std::string> sent_beat = {"\"event\": \"sent\"", Recv(2325)};
  const int beats = box.Count(sent_beat);
  ASSERT_TRUE(box.WaitFor(sent_beat, beats + 1, 10000)) << box.Dump();
  const double beat_at = NumberAfter(box.Lines(sent_beat)[beats], "\"t\": ");
  std::this_thread::sleep_for(std::chrono::duration<double>(beat_at + 0.2 - MonotonicSeconds()));
  ASSERT_TRUE(SetPathToTheBox(true));
  const double down_at = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(down_at + 0.5 - MonotonicSeconds()));
  if (c.how == How::kSigterm) {
    client.process().Signal(SIGTERM);
  } else {
    std::ofstream(trigger) << "go";
    const char* said =
        c.how == How::kDisconnect ? "window driver: pressed disconnect" : "window driver: closed the window";
    ASSERT_NE(std::string::npos, client.WaitOutput(said)) << client.Output();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(down_at + 3.0 - MonotonicSeconds()));
  EXPECT_EQ(0, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  ASSERT_TRUE(SetPathToTheBox(false));
  const double up_at = MonotonicSeconds();

  ASSERT_TRUE(box.WaitFor({kRecvEvent, Recv(2324)}, 1, 20000)) << box.Dump() << client.Output();
  EXPECT_TRUE(box.WaitFor({kDisconnectEvent}, 1, 20000)) << box.Dump();
  const double stop_after = NumberAfter(box.Lines({kRecvEvent, Recv(2324)})[0], "\"t\": ") - up_at;
  if (c.how != How::kDisconnect) {
    int exit_status = 0;
    ASSERT_TRUE(client.process().WaitExit(30000, &exit_status)) << "still running\n" << client.Output();
    EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << client.Output();
  } else {
    EXPECT_TRUE(client.process().Running()) << client.Output();
  }
  const double ended_after = MonotonicSeconds() - down_at;
  EXPECT_EQ(1, box.Count({kRecvEvent, Recv(2324)})) << box.Dump();
  std::printf("[ figures  ] %s: stop request %.0f ms after the path's return; %.0f ms from its loss to here\n",
              c.name, stop_after * 1000, ended_after * 1000);
}

INSTANTIATE_TEST_SUITE_P(PathDown3s, LinkDownE2ETest,
                         testing::Values(LinkCase{How::kDisconnect, "Disconnect"},
                                         LinkCase{How::kCloseWindow, "CloseTheWindow"},
                                         LinkCase{How::kSigterm, "Sigterm"}),
                         CaseName);

}  // namespace
